/*
 * Checks the millisecond clock and its UTC text form, first with fixed instants, then with the
 * current time.
 */
#include "base/time.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace lumora::time {
namespace {

TEST(IsoFromMs, FormatsFixedInstantsInUtc) {
  struct Case {
    std::uint64_t ms;
    const char* text;
  };
  // The last three digits become the fraction: 1700000000123 is second 1700000000 plus .123.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1, "1970-01-01T00:00:00.001Z"},
      {999, "1970-01-01T00:00:00.999Z"},
      {1700000000123, "2023-11-14T22:13:20.123Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},  // leap day
      {253402300799999, "9999-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(iso_from_ms(c.ms), c.text) << c.ms;
}

TEST(NowMs, IsAfter2023AndAgreesWithNowIso) {
  const auto before = now_ms();
  const auto iso = now_iso();
  const auto after = now_ms();
  EXPECT_GT(before, 1700000000000u);
  EXPECT_LE(before, after);
  EXPECT_TRUE(std::regex_match(iso, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)"))) << iso;
  // The text lies between the two readings (same second at least).
  EXPECT_GE(iso.substr(0, 19), iso_from_ms(before).substr(0, 19));
  // The first 19 characters run from year to second at fixed width, so comparing them as strings
  // compares the times.
  EXPECT_LE(iso.substr(0, 19), iso_from_ms(after).substr(0, 19));
}

}  // namespace
}  // namespace lumora::time
