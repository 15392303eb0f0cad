// PNG chunk reader. Offsets are 64-bit and every length is checked against
// the bytes that remain.
#include "metadata/png.hpp"

#include <cstring>

#include "base/log.hpp"
#include "metadata/text.hpp"

namespace lumora::metadata {

namespace {

// Finds the XMP packet of a PNG and turns it into a metadata record. extract_png_metadata checks
// the signature, find_png_xmp walks the chunks behind it, and itxt_packet takes one chunk's data
// apart. The packet stays a view into the caller's buffer until parse_xmp_packet has read it.
// Without a packet the merge still runs, on empty fields.
constexpr std::string_view PNG_TARGET = "lumora_lib::metadata::extractor";
constexpr std::uint8_t SIGNATURE[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

std::uint64_t png_be32(Bytes b, std::uint64_t at) {
  return (std::uint64_t{b[at]} << 24) | (std::uint64_t{b[at + 1]} << 16) | (std::uint64_t{b[at + 2]} << 8) |
         b[at + 3];
}

std::string_view as_text(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The packet of one iTXt chunk's data, or nothing to go on with the walk.
std::optional<std::string_view> itxt_packet(Bytes data) {
  const std::string_view d = as_text(data);
  const std::size_t nul = d.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  if (d.substr(0, nul) != "XML:com.adobe.xmp") return std::nullopt;
  // Both the compression flag and the method byte after the keyword must be there before either is
  // read or stepped over.
  if (nul + 3 > d.size()) return std::nullopt;
  if (d[nul + 1] != 0) {
    log::warn(PNG_TARGET, "[png] compressed iTXt XMP chunk — skipping");
    return std::nullopt;
  }
  const std::size_t lang_end = d.find('\0', nul + 3);
  if (lang_end == std::string_view::npos) return std::nullopt;
  const std::size_t translated_end = d.find('\0', lang_end + 1);
  if (translated_end == std::string_view::npos) return std::nullopt;
  return d.substr(translated_end + 1);
}

}  // namespace

std::optional<std::string_view> find_png_xmp(Bytes buffer) {
  const std::uint64_t len = buffer.size();
  // Signature (8) plus one empty chunk (12) makes 20 bytes. This also keeps len - pos below from
  // wrapping.
  if (len <= 19) return std::nullopt;
  std::uint64_t pos = 8;
  while (len - pos >= 12) {
    const std::uint64_t data_len = png_be32(buffer, pos);
    const Bytes type = buffer.subspan(pos + 4, 4);
    // The loop condition keeps this subtraction from wrapping, and the check keeps pos at or below
    // len after the step. With 30 bytes left, data_len may be at most 18.
    if (data_len > len - pos - 12) return std::nullopt;  // data and CRC past the end
    if (std::memcmp(type.data(), "IEND", 4) == 0) return std::nullopt;
    if (std::memcmp(type.data(), "iTXt", 4) == 0 && data_len > 0) {
      if (auto packet = itxt_packet(buffer.subspan(pos + 8, data_len))) return packet;
    }
    pos += 12 + data_len;
  }
  return std::nullopt;
}

ExtractResult extract_png_metadata(Bytes buffer) {
  if (buffer.size() < 8 || std::memcmp(buffer.data(), SIGNATURE, 8) != 0)
    return Err{ExtractError::parse("not a png (bad signature)")};
  XmpFields xmp;
  if (auto packet = find_png_xmp(buffer)) xmp = parse_xmp_packet(*packet);
  return merge_metadata_sources(xmp, {}, {});
}

}  // namespace lumora::metadata
