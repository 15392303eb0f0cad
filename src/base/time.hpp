// Clock readings and the timestamp texts used in rows and files.
#pragma once
#include <cstdint>
#include <string>

namespace lumora::time {

// Milliseconds since the Unix epoch; 0 for a clock set before 1970.
std::uint64_t now_ms();

// "%Y-%m-%dT%H:%M:%S.%3fZ" (UTC) for the given instant, and for now.
std::string iso_from_ms(std::uint64_t ms);
std::string now_iso();

}  // namespace lumora::time
