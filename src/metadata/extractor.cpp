// Extraction entry points, the merge and the record's JSON form.
#include "metadata/extractor.hpp"
#include "base/file_read.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/json_strict.hpp"
#include "metadata/iptc.hpp"
#include "metadata/jpeg_segments.hpp"
#include "metadata/png.hpp"
#include "metadata/text.hpp"
#include "base/path_safety.hpp"

namespace lumora::metadata {

namespace {

// The standard identifier of an XMP APP1 segment, up to its NUL.
constexpr std::string_view XMP_APP1_ID = "http://ns.adobe.com/xap/1.0/";

nlohmann::ordered_json opt_json(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// Builds the case-insensitive key for duplicate paths: {"Animals", "Cat"} and {"animals", "cat"}
// both give "animals/cat".
std::string path_key(const TagPath& p) {
  std::string key;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (i) key += '/';
    key += unicode_lower(p[i]);
  }
  return key;
}


// Must run straight after the failing call, before anything else can overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Appends up to `want` bytes; false with `ec` on a read error. Stops early at
// the end of the file (`eof` set).
bool read_more(int fd, std::vector<std::uint8_t>& buf, std::size_t want, bool& eof, std::error_code& ec) {
  const std::size_t start = buf.size();
  // Grows the buffer first and reads into the new space. Each exit trims it to the bytes received,
  // so no zero filler is taken for file data.
  buf.resize(start + want);
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(fd, buf.data() + start + got, want - got);
    if (n < 0) {
      // A signal that interrupts the read is no failure; the same read is tried again.
      if (errno == EINTR) continue;
      ec = last_error();
      buf.resize(start + got);
      return false;
    }
    if (n == 0) {
      eof = true;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  buf.resize(start + got);
  return true;
}

// Reads from the descriptor's current position, not from the start of the file; read_jpeg_header
// depends on this. Chunks double from 64 KiB up to 16 MiB.
Result<std::vector<std::uint8_t>, std::error_code> read_whole(int fd) {
  std::vector<std::uint8_t> buf;
  bool eof = false;
  std::error_code ec;
  std::size_t chunk = 1 << 16;
  while (!eof) {
    if (!read_more(fd, buf, chunk, eof, ec)) return Err{ec};
    if (buf.size() > MAX_SOURCE_FILE_BYTES) return Err{file_too_large_error()};
    if (chunk < (std::size_t{1} << 24)) chunk *= 2;
  }
  return buf;
}

// The JPEG's bytes up to the point where the segment walk ends (its start of
// scan, normally): the walk never looks further, so reading the image data
// would change nothing.
Result<std::vector<std::uint8_t>, std::error_code> read_jpeg_header(int fd) {
  std::vector<std::uint8_t> buf;
  bool eof = false;
  std::error_code ec;
  std::size_t chunk = 1 << 16;
  while (!eof) {
    if (!read_more(fd, buf, chunk, eof, ec)) return Err{ec};
    // The whole file is in the buffer, so there is nothing left for a walk to ask for.
    if (eof) break;
    if (buf.size() > MAX_SOURCE_FILE_BYTES) return Err{file_too_large_error()};
    // Not a JPEG after all: the EXIF search looks at the whole buffer.
    if (buf.size() >= 2 && !(buf[0] == 0xFF && buf[1] == 0xD8)) {
      // Continues where the first read stopped, so the rest is appended to the bytes already held.
      auto rest = read_whole(fd);
      if (!rest) return rest;
      buf.insert(buf.end(), rest->begin(), rest->end());
      break;
    }
    // Each round needs a new walker from the first byte, because read_more may have moved the
    // buffer the last one viewed. The segments are thrown away here; only whether the walk ran out
    // of bytes matters.
    JpegSegmentWalker walker(buf);
    while (walker.next()) {
    }
    if (!walker.ran_out()) break;
    // Reads at least twice the last chunk, or more when the walker asks for it, so one long
    // segment does not cost many small rounds.
    chunk = std::max(chunk * 2, static_cast<std::size_t>(walker.bytes_wanted() - buf.size()));
  }
  return buf;
}

// ---- strict reader of the JSON form ----

using json_strict::Cursor;
using json_strict::Kind;
using json_strict::Status;

// The position in this list is the index that read_field switches on, and the two flag arrays run
// parallel to it. A new or moved field must change all four together.
constexpr std::string_view FIELD_NAMES[] = {"flatTags",    "hierarchicalTags", "rating",
                                            "description", "creator",          "sourceName"};
constexpr bool NOT_REQUIRED[] = {false, false, false, false, false, false};
constexpr bool ALL_DEFAULTED[] = {true, true, true, true, true, true};

using json_strict::read_optional_string;
using json_strict::read_string;

// Takes the element reader as a parameter, so it can nest: hierarchicalTags is a list whose
// elements are read by read_list again. After an error out may hold the earlier elements;
// read_extracted then discards the whole record.
template <class T, class F>
Status read_list(Cursor& c, std::vector<T>& out, F&& element) {
  out.clear();
  return json_strict::read_sequence(c, [&](Cursor& cc) -> Status {
    T item{};
    if (auto s = element(cc, item); !s) return s;
    out.push_back(std::move(item));
    return {};
  });
}

// Accepts null or any 32-bit signed integer. The range 1 to 5 is applied in
// merge_metadata_sources, not here.
Status read_rating(Cursor& c, std::optional<std::int32_t>& out) {
  auto k = c.peek();
  if (!k) return err(k.error());
  switch (*k) {
    case Kind::Null:
      c.take_null();
      out.reset();
      return {};
    case Kind::UInt:
      // The range is tested on the peeked value, before the narrowing cast can change it.
      if (c.peeked_uint() > std::uint64_t(INT32_MAX)) return err(c.value_error("i32"));
      out = static_cast<std::int32_t>(c.take_uint());
      return {};
    case Kind::NegInt: {
      // The value is only known once taken; check the range after.
      const std::string described = c.describe_next();
      const std::int64_t v = c.take_negint();
      if (v < INT32_MIN) return err(c.error(json_strict::invalid_value(described, "i32")));
      out = static_cast<std::int32_t>(v);
      return {};
    }
    default:
      return err(c.type_error("i32"));
  }
}

Status read_field(Cursor& c, ExtractedMetadata& m, std::size_t i) {
  switch (i) {
    case 0: return read_list(c, m.flatTags, read_string);
    case 1:
      return read_list(c, m.hierarchicalTags, [](Cursor& cc, TagPath& p) { return read_list(cc, p, read_string); });
    case 2: return read_rating(c, m.rating);
    case 3: return read_optional_string(c, m.description);
    case 4: return read_optional_string(c, m.creator);
    default: return read_optional_string(c, m.sourceName);
  }
}

Result<ExtractedMetadata, std::string> read_extracted(Cursor& c) {
  ExtractedMetadata m;
  const json_strict::RecordShape shape{"ExtractedMetadata", FIELD_NAMES, NOT_REQUIRED, ALL_DEFAULTED, true, nullptr};
  auto r = json_strict::read_record(c, shape, [&](std::size_t i, Cursor& cc) { return read_field(cc, m, i); });
  if (!r) return err(r.error());
  return m;
}

}  // namespace

Result<ExtractedMetadata, std::string> extracted_metadata_from_json_text(std::string_view text) {
  auto c = Cursor::over_text(text);
  auto m = read_extracted(c);
  if (!m) return m;
  // Runs only after the record was read, so an error inside the record is the one reported. The
  // variant over a parsed value has no such step.
  if (auto f = c.finish(); !f) return err(f.error());
  return m;
}

Result<ExtractedMetadata, std::string> extracted_metadata_from_json(const nlohmann::json& value) {
  auto c = Cursor::over_value(value);
  return read_extracted(c);
}

// Tests presence, not content: a rating of 0 or a present but empty description makes the record
// non-empty.
bool ExtractedMetadata::empty() const {
  return flatTags.empty() && hierarchicalTags.empty() && !rating && !description && !creator && !sourceName;
}

nlohmann::ordered_json to_json(const ExtractedMetadata& m) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["flatTags"] = m.flatTags;
  // Starts as an array so that a record without paths writes [] and not null.
  nlohmann::ordered_json paths = nlohmann::ordered_json::array();
  for (const auto& p : m.hierarchicalTags) paths.push_back(p);
  j["hierarchicalTags"] = std::move(paths);
  j["rating"] = m.rating ? nlohmann::ordered_json(*m.rating) : nlohmann::ordered_json(nullptr);
  j["description"] = opt_json(m.description);
  j["creator"] = opt_json(m.creator);
  j["sourceName"] = opt_json(m.sourceName);
  return j;
}

// For an I/O error the text comes from the error code, as in "No such file or directory (os error
// 2)"; the other kinds return their stored text.
std::string ExtractError::detail() const {
  if (kind_ == Kind::Io) return fmt::format("{} (os error {})", ec_.message(), ec_.value());
  return text_;
}

std::string ExtractError::display() const {
  switch (kind_) {
    case Kind::FileMissing: return "metadata source file missing: " + detail();
    case Kind::Parse: return "metadata parse error: " + detail();
    case Kind::Io: break;
  }
  return "metadata io error: " + detail();
}

ExtractedMetadata merge_metadata_sources(const XmpFields& xmp, const std::vector<std::string>& iptc_keywords,
                                         const ExifFields& exif) {
  ExtractedMetadata out;
  // One source supplies all the paths; Lightroom's count only when digiKam has none, and the two
  // are never mixed.
  const auto& paths = xmp.digiKamPaths.empty() ? xmp.lightroomPaths : xmp.digiKamPaths;
  std::unordered_set<std::string> seen_paths, last_segments;
  for (const auto& p : paths) {
    if (p.empty()) continue;
    if (!seen_paths.insert(path_key(p)).second) continue;
    out.hierarchicalTags.push_back(p);
    // Collected before any flat tag is added, because add_flat uses the set to drop tags that a
    // path already ends in.
    last_segments.insert(unicode_lower(p.back()));
  }
  std::unordered_set<std::string> seen_tags;
  // The first spelling wins. With the path Animals/Cat, subjects "cat" and "Sunset" and the
  // keyword "sunset", only "Sunset" is kept.
  auto add_flat = [&](const std::string& t) {
    const std::string key = unicode_lower(t);
    if (!seen_tags.insert(key).second) return;
    if (last_segments.count(key)) return;
    out.flatTags.push_back(t);
  };
  for (const auto& t : xmp.subjects) add_flat(t);
  for (const auto& t : iptc_keywords) add_flat(t);
  out.description = xmp.description ? xmp.description : exif.imageDescription;
  // The creating tool is the last resort, used when neither XMP nor EXIF names a creator.
  out.creator = xmp.creator ? xmp.creator : exif.artist ? exif.artist : xmp.creatorTool;
  out.sourceName = xmp.source;
  // Ratings outside 1 to 5, such as 0 or -1, are left absent rather than clamped.
  if (xmp.rating && *xmp.rating >= 1 && *xmp.rating <= 5) out.rating = xmp.rating;
  return out;
}

ExtractResult extract_jpeg_metadata(Bytes buffer) {
  if (buffer.size() < 4) return Err{ExtractError::parse("jpeg too short")};
  const std::vector<JpegSegment> segments = jpeg_segments(buffer);
  XmpFields xmp;
  for (const auto& seg : segments) {
    if (seg.marker != 0xE1) continue;
    const std::string_view p(reinterpret_cast<const char*>(seg.payload.data()), seg.payload.size());
    const std::size_t nul = p.find('\0');
    // The identifier must match in full up to its NUL and be followed by at least one byte.
    // Segments that fail are passed over, so an EXIF segment in front does not hide the packet.
    if (nul == std::string_view::npos || p.substr(0, nul) != XMP_APP1_ID || nul + 1 >= p.size()) continue;
    xmp = parse_xmp_packet(p.substr(nul + 1));
    // Only the first matching packet is used, even if it yields no fields.
    break;
  }
  const std::vector<std::string> keywords = parse_iptc_keywords(segments);
  const ExifFields exif = read_exif_fields(buffer);
  return merge_metadata_sources(xmp, keywords, exif);
}

// Expects the extension in lower case and without its dot, as extract_metadata_from_path prepares
// it; "JPG" would give the empty record.
ExtractResult extract_metadata_from_bytes(std::string_view extension, Bytes bytes) {
  if (extension == "jpg" || extension == "jpeg") return extract_jpeg_metadata(bytes);
  if (extension == "png") return extract_png_metadata(bytes);
  return ExtractedMetadata{};
}

ExtractResult extract_metadata_from_path(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (has_control_bytes(native)) return Err{ExtractError::io(std::make_error_code(std::errc::invalid_argument))};
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  // Any failed status query counts as a missing file, a denied directory included. Since this
  // comes before the extension test, a missing file of an unsupported type is an error too.
  if (ec) return Err{ExtractError::file_missing(native)};
  const std::string ext_raw = path.extension().native();
  // A name without an extension gives "" and one ending in a dot gives ".", so both stop here
  // before substr.
  if (ext_raw.size() < 2 || !is_valid_utf8(ext_raw)) return ExtractedMetadata{};
  const std::string ext = ascii_lower(std::string_view(ext_raw).substr(1));
  const bool jpeg = ext == "jpg" || ext == "jpeg";
  if (!jpeg && ext != "png") return ExtractedMetadata{};

  auto file = open_regular_file(path);
  if (!file) return Err{ExtractError::io(file.error())};
  // A PNG is read whole, as its metadata chunks may follow the image data; a JPEG needs only its
  // header segments.
  auto bytes = jpeg ? read_jpeg_header(file->fd()) : read_whole(file->fd());
  if (!bytes) return Err{ExtractError::io(bytes.error())};
  return extract_metadata_from_bytes(ext, *bytes);
}

}  // namespace lumora::metadata
