// The IPTC keyword reader: IIM Keywords (2:25) from the APP13 "Photoshop 3.0"
// resource 0x0404 of each APP13 segment, in file order.
#pragma once
#include <string>
#include <vector>

#include "metadata/jpeg_segments.hpp"

namespace lumora::metadata {

// Keyword texts, decoded as UTF-8 with U+FFFD for invalid bytes, trimmed,
// empty ones dropped; duplicates kept. A structure that does not fit ends
// the reading of its segment quietly (keywords found before it stay). Logs a
// warning for a coded character set other than UTF-8. Never fails.
std::vector<std::string> parse_iptc_keywords(const std::vector<JpegSegment>& segments);

}  // namespace lumora::metadata
