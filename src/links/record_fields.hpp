// Field readers for the link argument records (object or array form).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "base/json_strict.hpp"

namespace lumora::links::detail {

inline json_strict::Status read_string_list(json_strict::Cursor& c, std::vector<std::string>& out) {
  out.clear();
  return json_strict::read_sequence(c, [&](json_strict::Cursor& e) {
    std::string s;
    if (auto r = json_strict::read_string(e, s); !r) return r;
    out.push_back(std::move(s));
    return json_strict::Status{};
  });
}

// null leaves the list absent.
inline json_strict::Status read_optional_string_list(json_strict::Cursor& c,
                                                     std::optional<std::vector<std::string>>& out) {
  auto k = c.peek();
  if (!k) return err(k.error());
  if (*k == json_strict::Kind::Null) {
    c.take_null();
    out.reset();
    return {};
  }
  out.emplace();
  return read_string_list(c, *out);
}

}  // namespace lumora::links::detail
