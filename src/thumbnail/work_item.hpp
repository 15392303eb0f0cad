// One image entity's thumbnail work: the item, its result record, the
// freshness test that lets a current thumbnail be reused, and the item
// processing that reads, reuses or generates. All functions are free of
// shared state and safe to call from many threads at once.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "thumbnail/layout.hpp"

namespace lumora::thumbnail {

struct ThumbnailWorkItem {
  std::optional<std::int64_t> updated_at;  // Unix ms; absent when the stored text is no valid date-time
  std::string id;
  std::string path;                         // absolute source path
  std::optional<std::string> content_tags;  // stored JSON text
  bool extract_metadata = false;
  bool no_user_metadata = false;
};

// Embedded metadata is extracted by the metadata subsystem; the thumbnail
// code takes its extractor as a function giving the JSON form of the
// extracted record (keys flatTags, hierarchicalTags, rating, description,
// creator, sourceName) or an error message.
using MetadataExtractor =
    std::function<Result<nlohmann::ordered_json>(std::string_view lower_ext, std::span<const std::uint8_t> bytes)>;

struct ThumbnailResult {
  std::string id;
  std::optional<std::string> phash;
  std::optional<std::string> visual_features;
  std::optional<std::string> color_palette;
  std::optional<std::string> thumbnail_ext;
  bool thumbnail_hashed = true;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string status;  // "ok", "skipped", "unsupported", "error"
  std::optional<std::string> error;
  std::optional<nlohmann::ordered_json> extracted_metadata;
  // Set (an errno, see is_volume_errno) when the thumbnail could not be
  // written because of the volume: the image itself may be fine, so its row
  // is left for a later run. Not part of the JSON form.
  int volume_errno = 0;
};

// Keys in field order; absent values null, except extractedMetadata, which
// is left out when absent.
nlohmann::ordered_json thumbnail_result_json(const ThumbnailResult& result);

ThumbnailResult thumbnail_unsupported_result(std::string id);
ThumbnailResult thumbnail_error_result(std::string id, std::string message);

// The 23 extensions of the freshness test plus "jfif", "pjpeg", "pjp" and
// "apng", which the scanner treats as images and the general decoder reads.
bool is_thumbnail_type(std::string_view lower_ext);
// HEIC/HEIF and camera RAW sources also need an "<id>_hq.jpg" proxy.
bool is_proxy_type(std::string_view lower_ext);

bool needs_metadata_source(const ThumbnailWorkItem& item);

struct NotThumbnailType {};
struct Stale {};
struct Current {
  std::filesystem::path thumbnail;
  std::string ext;
  bool needs_source = false;
};
using ThumbnailFreshness = std::variant<NotThumbnailType, Stale, Current>;

// Metadata queries only. Never fails: every error reads as Stale.
ThumbnailFreshness thumbnail_up_to_date(const std::filesystem::path& folder, const ThumbnailWorkItem& item);

// Runs the extractor; logs and drops failures; an empty record is nothing.
std::optional<nlohmann::ordered_json> extract_thumbnail_metadata(std::string_view lower_ext,
                                                                 std::span<const std::uint8_t> bytes,
                                                                 std::string_view id,
                                                                 const MetadataExtractor& extractor);

struct SourceNothing {};
struct SourceCached {
  std::filesystem::path thumbnail;
  std::string ext;
  std::vector<std::uint8_t> thumbnail_bytes;
  std::optional<CappedRead> source;
};
using SourceRead = std::variant<SourceNothing, SourceCached, CappedRead>;

// Storage for a source file read (a buffer handed back by
// process_thumbnail_item, or an empty one).
using SourceBufferSource = std::function<std::vector<std::uint8_t>()>;

// File reads only. `buffer`, when given, is asked for storage only when the
// source file itself is read.
SourceRead read_source_image(const ThumbnailWorkItem& item, const ThumbnailFreshness& freshness,
                             const SourceBufferSource& buffer = {});

// Always a result; failures are statuses. An id that is not one safe file
// name component gets "unsupported" and no file I/O. When `spent` is given
// it receives the source bytes' storage afterwards (empty when there was
// none), so a caller can read the next file into it.
ThumbnailResult process_thumbnail_item(const std::filesystem::path& folder, const ThumbnailWorkItem& item,
                                       SourceRead source, const MetadataExtractor& extractor = {},
                                       std::vector<std::uint8_t>* spent = nullptr);

}  // namespace lumora::thumbnail
