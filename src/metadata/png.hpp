// The PNG chunk reader: XMP from the first uncompressed iTXt chunk with the
// keyword "XML:com.adobe.xmp" before IEND. Lengths are checked, CRCs are not.
#pragma once
#include "metadata/extractor.hpp"

namespace lumora::metadata {

// Fails only with Parse "not a png (bad signature)". A compressed XMP chunk
// is skipped with a warning (never inflated); a truncated chunk ends the walk.
ExtractResult extract_png_metadata(Bytes buffer);

// The XMP packet of the first usable iTXt chunk, if any (a view into buffer).
std::optional<std::string_view> find_png_xmp(Bytes buffer);

}  // namespace lumora::metadata
