// EXIF: locating the TIFF block of an image file held in memory and reading
// its primary directory (IFD0).
//
// Containers recognised from the first bytes: TIFF and the TIFF-based camera
// RAW files (any version mark after "II"/"MM", BigTIFF excepted), JPEG (APP1
// "Exif\0\0"), HEIF/AVIF (the 'Exif' item), PNG (eXIf chunk) and WebP (EXIF
// chunk). Every offset is checked against the buffer in 64-bit arithmetic;
// malformed input gives nothing, never an exception. All functions are pure
// and thread-safe; results borrow the caller's buffer.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumora::metadata {

using Bytes = std::span<const std::uint8_t>;

enum class ExifByteOrder : std::uint8_t { Little, Big };

// The TIFF structure of the file's EXIF block, from its byte-order mark to the
// end of the block (a view into `file`). Nothing for an unknown container or
// a container without an EXIF block.
std::optional<Bytes> find_exif_tiff(Bytes file);

// One IFD entry. `value` holds exactly type size x count bytes (inline or at
// the stored offset), in the block's byte order.
struct ExifEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;  // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, ... 12 DOUBLE, 13 IFD
  std::uint32_t count = 0;
  Bytes value;
  ExifByteOrder order = ExifByteOrder::Little;
};

// The entries of IFD0 of a TIFF block, in stored order. Entries of an unknown
// type or whose value lies outside the block are left out; a malformed header
// or directory gives an empty list.
std::vector<ExifEntry> read_exif_ifd0(Bytes tiff);

// The first entry with `tag`, or null.
const ExifEntry* find_exif_entry(const std::vector<ExifEntry>& entries, std::uint16_t tag);

// The first component of an integer entry, whichever width and sign holds
// it (BYTE, SHORT, LONG, SBYTE, SSHORT, SLONG: some writers store a SHORT
// tag such as Orientation as SLONG); nothing for a negative value, any
// other type or a count of 0.
std::optional<std::uint32_t> exif_entry_first_unsigned(const ExifEntry& entry);

// The two EXIF text fields the metadata extraction uses.
struct ExifFields {
  std::optional<std::string> artist;            // tag 0x013B
  std::optional<std::string> imageDescription;  // tag 0x010E

  bool operator==(const ExifFields&) const = default;
};

// Artist and ImageDescription from IFD0 of the file's EXIF block. Only ASCII
// entries count: their components are joined, decoded as UTF-8 (invalid
// sequences become U+FFFD), trimmed, stripped of trailing U+0000 and trimmed
// again; an empty result is absent. Never fails.
ExifFields read_exif_fields(Bytes file);

}  // namespace lumora::metadata
