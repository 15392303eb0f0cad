/*
 * Checks how the order keys of a board follow one another: single successors from a table, then
 * 5000 keys drawn from one cursor, which must ascend as plain strings.
 */
#include "pur_import/order_keys.hpp"

#include <gtest/gtest.h>

namespace lumora::pur_import {
namespace {

TEST(BoardOrderKeys, Successors) {
  const std::pair<std::string, std::string> cases[] = {
      {"a0", "a1"}, {"a9", "aA"}, {"aZ", "aa"}, {"az", "b00"}, {"b0z", "b10"}, {"bzz", "c000"},
      {"Zz", "a0"}, {"Yzz", "Z0"}, {"a-1", "a-2"},
  };
  for (const auto& [key, next] : cases) EXPECT_EQ(fractional_key_after(key).value(), next) << key;
  for (const std::string& bad : std::vector<std::string>{"a-", "", "z" + std::string(26, 'z')}) {
    auto r = fractional_key_after(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), KEY_SPACE_EXHAUSTED);
  }
}

TEST(BoardOrderKeys, CursorKeysSortInByteOrder) {
  OrderKeyCursor cursor;
  std::vector<std::string> keys;
  for (int i = 0; i < 5000; ++i) keys.push_back(cursor.take().value());
  EXPECT_EQ(keys[0], "a0");
  EXPECT_EQ(keys[1], "a1");
  EXPECT_EQ(keys[9], "a9");
  EXPECT_EQ(keys[10], "aA");
  // The one-digit keys run through 0-9, A-Z and a-z, 10 + 26 + 26 = 62 of them, so index 62 is the
  // first key with two digits.
  EXPECT_EQ(keys[62], "b00");
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LT(keys[i - 1], keys[i]);
}

}  // namespace
}  // namespace lumora::pur_import
