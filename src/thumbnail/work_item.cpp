/*
 * Decides whether an item's cached thumbnail can be kept, reads the bytes that decision calls for,
 * and produces the result that is sent on as JSON. The stages run in order: thumbnail_up_to_date
 * gives a freshness value, read_source_image turns it into a SourceRead, and
 * process_thumbnail_item turns that into a ThumbnailResult. A current thumbnail is decoded again
 * for its hash and features; a stale one, or one that does not decode, leads to
 * generate_thumbnail. The stages pass values along and share no state except the files on disk.
 */
#include "thumbnail/work_item.hpp"
#include "base/file_read.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "base/log.hpp"
#include "base/path_safety.hpp"
#include "thumbnail/codecs.hpp"
#include "thumbnail/features.hpp"
#include "thumbnail/generator.hpp"

namespace lumora::thumbnail {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view WORK_ITEM_LOG_TARGET = "lumora_lib::thumbnail_command";

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// Follows links, and any failure of stat counts as absent, so a proxy that cannot be examined
// leads to regeneration.
bool work_entry_exists(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

std::string trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::optional<std::vector<std::uint8_t>> read_whole(const fs::path& p) {
  auto bytes = read_regular_file(p);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

// The tag lists count as empty when missing, null or without elements. The other fields must be
// missing or null, so a rating of 0 or an empty description still counts as metadata.
bool metadata_empty(const nlohmann::ordered_json& m) {
  auto empty_list = [&](const char* k) { return !m.contains(k) || m[k].is_null() || (m[k].is_array() && m[k].empty()); };
  auto absent = [&](const char* k) { return !m.contains(k) || m[k].is_null(); };
  return empty_list("flatTags") && empty_list("hierarchicalTags") && absent("rating") && absent("description") &&
         absent("creator") && absent("sourceName");
}

}  // namespace

// Unset optionals are written as null so that their keys are present in each result.
// extractedMetadata is the exception: its key is left out when there is none.
nlohmann::ordered_json thumbnail_result_json(const ThumbnailResult& r) {
  nlohmann::ordered_json j;
  j["id"] = r.id;
  j["phash"] = or_null(r.phash);
  j["visualFeatures"] = or_null(r.visual_features);
  j["colorPalette"] = or_null(r.color_palette);
  j["thumbnailExt"] = or_null(r.thumbnail_ext);
  j["thumbnailHashed"] = r.thumbnail_hashed;
  j["width"] = or_null(r.width);
  j["height"] = or_null(r.height);
  j["status"] = r.status;
  j["error"] = or_null(r.error);
  if (r.extracted_metadata) j["extractedMetadata"] = *r.extracted_metadata;
  return j;
}

ThumbnailResult thumbnail_unsupported_result(std::string id) {
  ThumbnailResult r;
  r.id = std::move(id);
  r.status = "unsupported";
  return r;
}

ThumbnailResult thumbnail_error_result(std::string id, std::string message) {
  ThumbnailResult r;
  r.id = std::move(id);
  r.status = "error";
  r.error = std::move(message);
  return r;
}

bool is_thumbnail_type(std::string_view e) {
  for (std::string_view t : {"jpeg", "webp", "tiff", "heic", "heif", "jpg", "png", "gif", "bmp", "tif", "ico", "cur",
                             "svg", "jfif", "pjpeg", "pjp", "apng"})
    if (e == t) return true;
  return is_raw_extension(e);
}

bool is_proxy_type(std::string_view e) { return e == "heic" || e == "heif" || is_raw_extension(e); }

// True only when extraction is wanted, the user has entered no metadata, and the content tags are
// missing, blank or an empty list. " [] " is trimmed and counts as empty; a list with a tag does
// not.
bool needs_metadata_source(const ThumbnailWorkItem& item) {
  if (!item.extract_metadata || !item.no_user_metadata) return false;
  if (!item.content_tags) return true;
  const std::string t = trim(*item.content_tags);
  return t.empty() || t == "[]";
}

// Every doubt is resolved as Stale: no thumbnail, no proxy where one is required, no update time
// or a failed stat. Current is returned only once all the checks have passed.
ThumbnailFreshness thumbnail_up_to_date(const fs::path& folder, const ThumbnailWorkItem& item) {
  const auto ext = lower_extension(item.path);
  if (!ext || !is_thumbnail_type(*ext)) return NotThumbnailType{};
  const auto found = find_existing_thumbnail(folder, item.id);
  if (!found) return Stale{};
  if (is_proxy_type(*ext)) {
    // The proxy may lie in the item's own folder or directly in the thumbnail folder; either one
    // is enough.
    const std::string proxy = item.id + "_hq.jpg";
    if (!work_entry_exists(thumbnail_path(folder, item.id) / proxy) && !work_entry_exists(folder / proxy)) return Stale{};
  }
  if (!item.updated_at) return Stale{};
  struct stat st;
  if (::stat(found->c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return Stale{};
  // Nanoseconds are cut to whole milliseconds to match updated_at: 10 s and 250,999,999 ns give
  // 10250.
  const std::int64_t mtime_ms = std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  // A thumbnail must be strictly newer than the update. At 10250 it is stale for an updated_at of
  // 10250 and current for 10249, because equal times do not tell which came first.
  if (*item.updated_at < 0 || mtime_ms <= *item.updated_at) return Stale{};
  Current c;
  c.thumbnail = *found;
  c.ext = lower_extension(*found).value_or("webp");
  c.needs_source = needs_metadata_source(item);
  return c;
}

// A missing extractor, a failed one and an empty answer all give nullopt. Only the failure is
// logged, and it does not fail the thumbnail.
std::optional<nlohmann::ordered_json> extract_thumbnail_metadata(std::string_view lower_ext,
                                                                 std::span<const std::uint8_t> bytes,
                                                                 std::string_view id,
                                                                 const MetadataExtractor& extractor) {
  if (!extractor) return std::nullopt;
  auto m = extractor(lower_ext, bytes);
  if (!m) {
    log::warn(WORK_ITEM_LOG_TARGET, "[THUMB] Metadata extraction failed for {}: {}", id, m.error());
    return std::nullopt;
  }
  if (metadata_empty(m.value())) return std::nullopt;
  return std::move(m).value();
}

SourceRead read_source_image(const ThumbnailWorkItem& item, const ThumbnailFreshness& freshness,
                             const SourceBufferSource& buffer) {
  // The buffer is requested only when the source file is really read, so an item answered from its
  // thumbnail alone does not take one.
  auto read_file = [&] {
    return read_file_capped(item.path, lower_extension(item.path).value_or(""),
                            buffer ? buffer() : std::vector<std::uint8_t>{});
  };
  auto read_source = [&]() -> SourceRead {
    auto r = read_file();
    if (!r) return SourceNothing{};
    return std::move(r).value();
  };
  if (std::holds_alternative<NotThumbnailType>(freshness)) return SourceNothing{};
  if (std::holds_alternative<Stale>(freshness)) return read_source();
  const Current& c = std::get<Current>(freshness);
  auto thumb = read_whole(c.thumbnail);
  // A thumbnail that was found but cannot be read is treated like a stale one, so the source is
  // read instead.
  if (!thumb) return read_source();
  SourceCached cached{c.thumbnail, c.ext, std::move(*thumb), std::nullopt};
  if (c.needs_source) {
    // If this read fails, the cached thumbnail is still used and only the metadata is missing from
    // the result.
    if (auto r = read_file()) cached.source = std::move(r).value();
  }
  return cached;
}

namespace {

// Leaves the source bytes in `source` (unless a corrupt cached thumbnail
// sends them on to a regeneration), so the caller can reuse their storage.
ThumbnailResult process_source(const fs::path& folder, const ThumbnailWorkItem& item, SourceRead& source,
                               const MetadataExtractor& extractor) {
  // Comes before everything else, so an id that is refused gets its answer before a thumbnail is
  // decoded, removed or generated.
  if (!is_safe_id(item.id)) return thumbnail_unsupported_result(item.id);
  const auto ext = lower_extension(item.path);
  if (std::holds_alternative<SourceNothing>(source)) return thumbnail_unsupported_result(item.id);
  if (auto* read = std::get_if<CappedRead>(&source)) return generate_thumbnail(folder, item, ext, read->bytes, extractor);
  SourceCached& cached = std::get<SourceCached>(source);
  auto decoded = decode_general(cached.thumbnail_bytes);
  if (decoded) {
    const Raster& image = decoded.value();
    ThumbnailResult r;
    r.id = item.id;
    // Reports that the existing thumbnail was kept. Hash and features come from the thumbnail's
    // pixels, not from the source, and width and height are not set on this path.
    r.status = "skipped";
    r.phash = compute_phash(image);
    auto features = compute_visual_features(image);
    r.visual_features = std::move(features.visual_features);
    r.color_palette = std::move(features.color_palette);
    r.thumbnail_ext = cached.ext;
    if (cached.source)
      r.extracted_metadata = extract_thumbnail_metadata(ext.value_or(""), cached.source->bytes, item.id, extractor);
    return r;
  }
  log::warn(WORK_ITEM_LOG_TARGET, "[THUMB] Cached thumbnail for {} is corrupted, regenerating: {}", item.id,
            decoded.error().message);
  std::error_code ec;
  // The error code overload does not throw, and its outcome is ignored: regeneration goes ahead
  // even if the old file could not be removed.
  fs::remove(cached.thumbnail, ec);
  std::optional<CappedRead> bytes = std::move(cached.source);
  // The source is read again only when the metadata step had not already loaded it.
  if (!bytes) {
    auto r = read_file_capped(item.path, ext.value_or(""));
    if (!r) return thumbnail_unsupported_result(item.id);
    bytes = std::move(r).value();
  }
  return generate_thumbnail(folder, item, ext, bytes->bytes, extractor);
}

}  // namespace

ThumbnailResult process_thumbnail_item(const fs::path& folder, const ThumbnailWorkItem& item, SourceRead source,
                                       const MetadataExtractor& extractor, std::vector<std::uint8_t>* spent) {
  // The bytes are moved to `spent` only after the result is complete, since process_source works
  // on them in place. `spent` is cleared first, so it ends up empty when no source was read; the
  // bytes of a cached thumbnail are not handed back.
  ThumbnailResult r = process_source(folder, item, source, extractor);
  if (spent) {
    spent->clear();
    if (auto* read = std::get_if<CappedRead>(&source)) *spent = std::move(read->bytes);
    else if (auto* cached = std::get_if<SourceCached>(&source); cached && cached->source)
      *spent = std::move(cached->source->bytes);
  }
  return r;
}

}  // namespace lumora::thumbnail
