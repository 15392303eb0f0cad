// Order keys for the layers and elements of a built canvas: base-62
// fractional keys in the interface's form ("a0", "a1", ..., "az", "b00"),
// which sort in byte order as they are handed out.
#pragma once
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace lumora::pur_import {

inline constexpr std::string_view KEY_SPACE_EXHAUSTED = "fractional key space exhausted";

// The key right after `key` in that order.
Result<std::string, std::string> fractional_key_after(std::string_view key);

// Hands out "a0", then each successor in turn.
class OrderKeyCursor {
 public:
  Result<std::string, std::string> take();

 private:
  std::string next_ = "a0";
};

}  // namespace lumora::pur_import
