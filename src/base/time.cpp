/*
 * Reads the system clock as milliseconds and formats such counts as UTC text; now_iso chains the
 * two.
 */
#include "base/time.hpp"

#include <time.h>

#include <chrono>
#include <cstdio>

namespace lumora::time {

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string iso_from_ms(std::uint64_t ms) {
  // 1500 splits into 1 second and 500 ms, giving "1970-01-01T00:00:01.500Z". The padding to three
  // digits keeps 5 ms as ".005".
  const auto secs = static_cast<time_t>(ms / 1000);
  const auto frac = static_cast<unsigned>(ms % 1000);
  struct tm tm {};
  if (!gmtime_r(&secs, &tm)) return "1970-01-01T00:00:00.000Z";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03uZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  return buf;
}

std::string now_iso() { return iso_from_ms(now_ms()); }

}  // namespace lumora::time
