// The request reader that refuses repeated keys, against the general parser
// on any bytes: where no key repeats, both read the same value or both
// refuse the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_unique_keys.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ours = lumora::parse_refusing_repeated_keys(text);
  if (ours.repeated_key) return 0;
  const auto general = nlohmann::json::parse(text, nullptr, false);
  if (ours.value.is_discarded() != general.is_discarded()) std::abort();
  if (!general.is_discarded() && ours.value != general) std::abort();
  return 0;
}
