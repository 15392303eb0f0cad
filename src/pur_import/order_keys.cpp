/*
 * Computes the next base-62 order key by adding one to the last digit and carrying leftward into
 * the head letter, which also governs how many digits follow. The cursor keeps the next key ready
 * and returns the one before it.
 */
#include "pur_import/order_keys.hpp"

#include <utility>

namespace lumora::pur_import {

namespace {

constexpr std::string_view DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

}  // namespace

Result<std::string, std::string> fractional_key_after(std::string_view key) {
  if (key.empty()) return err(std::string(KEY_SPACE_EXHAUSTED));
  char head = key[0];
  std::string digits(key.substr(1));
  for (std::size_t i = digits.size(); i-- > 0;) {
    const std::size_t pos = DIGITS.find(digits[i]);
    if (pos == std::string_view::npos) return err(std::string(KEY_SPACE_EXHAUSTED));
    if (digits[i] != 'z') {
      digits[i] = DIGITS[pos + 1];
      return std::string(1, head) + digits;
    }
    digits[i] = '0';
  }
  if (head == 'Z') return std::string("a0");
  if (head == 'z') return err(std::string(KEY_SPACE_EXHAUSTED));
  head = static_cast<char>(head + 1);
  // A head past 'a' gains a digit and a lower one loses a digit: "az" becomes "b00", "Yzz" becomes
  // "Z0".
  if (head > 'a') {
    digits += '0';
  } else if (!digits.empty()) {
    digits.pop_back();
  }
  return std::string(1, head) + digits;
}

Result<std::string, std::string> OrderKeyCursor::take() {
  auto after = fractional_key_after(next_);
  if (!after) return Err{std::move(after).error()};
  std::string key = std::exchange(next_, std::move(after).value());
  return key;
}

}  // namespace lumora::pur_import
