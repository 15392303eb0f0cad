// Request text read as one generic value, refusing a key repeated within one
// object at any depth. The general value type keeps the last of repeated
// keys, so two readers of one request (a log line, a check, the handler)
// could otherwise disagree about what was asked.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumora {

struct UniqueKeysValue {
  // Discarded when the text is not JSON or a key repeats.
  nlohmann::json value;
  // The first key met a second time in its object, as decoded (so "a" and
  // "\u0061" are one key).
  std::optional<std::string> repeated_key;
};

// One pass, building the value as the general parser does (same syntax,
// same numbers): the check costs one look-up per key, which the insert
// needs anyway.
UniqueKeysValue parse_refusing_repeated_keys(std::string_view text);

}  // namespace lumora
