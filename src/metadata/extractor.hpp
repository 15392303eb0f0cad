// Embedded-metadata extraction: the ExtractedMetadata record, its JSON form,
// the entry points that pick a reader by extension, and the merge of the
// XMP, IPTC and EXIF results.
//
// Everything here is pure apart from reading the file and may run on any
// number of threads at once.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "metadata/exif.hpp"
#include "metadata/xmp.hpp"
#include "base/result.hpp"

namespace lumora::metadata {

// Invariants of a record made by extraction: texts trimmed and never empty,
// no empty path or path segment, rating absent or 1..5.
struct ExtractedMetadata {
  std::vector<std::string> flatTags;   // deduplicated case-insensitively, in order found
  std::vector<TagPath> hierarchicalTags;
  std::optional<std::int32_t> rating;
  std::optional<std::string> description;
  std::optional<std::string> creator;
  std::optional<std::string> sourceName;

  // Both lists empty and every optional absent: the file carried nothing.
  bool empty() const;
  bool operator==(const ExtractedMetadata&) const = default;
};

// The JSON form: the six keys in field order; lists always arrays, absent
// values null.
nlohmann::ordered_json to_json(const ExtractedMetadata& m);

// Strict readers of the JSON form: the object, or the six values as an array
// in field order; every key optional (lists default to empty, values to
// absent), null taken for the four optional values, unknown keys ignored, a
// key given twice refused, `rating` an integer within 32 signed bits.
// Errors are the reader kit's texts (with line and column over text).
Result<ExtractedMetadata, std::string> extracted_metadata_from_json_text(std::string_view text);
Result<ExtractedMetadata, std::string> extracted_metadata_from_json(const nlohmann::json& value);

class ExtractError {
 public:
  enum class Kind : std::uint8_t { FileMissing, Parse, Io };

  static ExtractError file_missing(std::string path) { return {Kind::FileMissing, std::move(path), {}}; }
  static ExtractError parse(std::string message) { return {Kind::Parse, std::move(message), {}}; }
  static ExtractError io(std::error_code ec) { return {Kind::Io, {}, ec}; }

  Kind kind() const { return kind_; }
  // The path (FileMissing), the message (Parse), or the OS error text (Io).
  std::string detail() const;
  // "metadata source file missing: …", "metadata parse error: …", "metadata io error: …"
  std::string display() const;

 private:
  ExtractError(Kind k, std::string text, std::error_code ec) : kind_(k), text_(std::move(text)), ec_(ec) {}
  Kind kind_;
  std::string text_;
  std::error_code ec_;
};

using ExtractResult = Result<ExtractedMetadata, ExtractError>;

// Stats the file (any failure: FileMissing with the path's text); an
// extension other than jpg/jpeg/png (ASCII case ignored), none, or one that
// is not UTF-8 gives the empty record without opening the file. A JPEG is
// read up to its start of scan only (nothing after it is ever used); a PNG
// is read whole. Read failures are Io; a path holding a NUL or control byte
// is refused as Io (invalid argument).
ExtractResult extract_metadata_from_path(const std::filesystem::path& path);

// The same over bytes already held; `extension` must be lower case.
ExtractResult extract_metadata_from_bytes(std::string_view extension, Bytes bytes);

// The JPEG extractor: first XMP APP1 packet, IPTC of all APP13 segments,
// EXIF of the whole buffer. Fails only with Parse "jpeg too short" (< 4 bytes).
ExtractResult extract_jpeg_metadata(Bytes buffer);

// Field-by-field merge (digiKam paths over Lightroom paths, XMP subjects then
// IPTC keywords, XMP over EXIF, rating only 1..5).
ExtractedMetadata merge_metadata_sources(const XmpFields& xmp, const std::vector<std::string>& iptc_keywords,
                                         const ExifFields& exif);

}  // namespace lumora::metadata
