/*
 * Gives the distinct images a scene uses a file in the import folder and a database entity, or
 * links them to an entity that already exists. resolve_pur_images plans on the calling thread,
 * reserving file names as it goes, then extracts embedded pictures one by one, runs copies and
 * downloads on worker threads, and inserts the entities last. Workers share the plans read-only,
 * the name set behind its mutex, and one outcome slot per plan. A failed source falls back to the
 * board's embedded copy where the plan names one. Embedded and downloaded bytes are sniffed, so
 * their file may get another extension than planned.
 */
#include "pur_import/resolver.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>

#include "base/log.hpp"
#include "base/time.hpp"
#include "base/utf8.hpp"
#include "files/download.hpp"
#include "files/http_client.hpp"
#include "import_common/common.hpp"
#include "import_common/fs_ops.hpp"
#include "pur_import/sqlite.hpp"

namespace lumora::pur_import {

namespace fs = std::filesystem;

// ---- Downloads ------------------------------------------------------------------

PurDownloadContext make_pur_download_context() {
  PurDownloadContext c;
  c.maxBytes = files::download_policy().max_bytes;
  return c;
}

// Gives nothing for an address that is not http or https, for a failed request and for a 4xx or
// 5xx status. The body is returned unjudged; place_pur_image sniffs it and decides whether to keep
// it.
std::optional<std::string> download_source_image(const PurDownloadContext& context, const std::string& url) {
  auto parts = files::split_url(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return std::nullopt;
  files::HttpRequest req;
  req.url = url;
  req.headers = {"Accept: " + std::string(PUR_DOWNLOAD_ACCEPT)};
  req.user_agent = std::string(PUR_DOWNLOAD_USER_AGENT);
  req.timeout_seconds = context.timeoutSeconds;
  req.max_bytes = context.maxBytes;
  req.max_redirects = 10;
  auto answer = files::http_get(req);
  if (!answer) return std::nullopt;
  if (answer->status >= 400 && answer->status <= 599) return std::nullopt;
  return std::move(answer->body);
}

// ---- Sniffing and names ---------------------------------------------------------

namespace {

std::uint32_t resolver_be32(std::string_view b, std::size_t at) {
  return (std::uint32_t(static_cast<unsigned char>(b[at])) << 24) |
         (std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16) |
         (std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8) | std::uint32_t(static_cast<unsigned char>(b[at + 3]));
}

std::string resolver_ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The text after the last dot of the last component ("/" and "\" both
// separate); none when the only dot is the component's first character.
std::optional<std::string> resolver_component_extension(std::string_view path) {
  const auto sep = path.find_last_of("/\\");
  const std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
  const auto dot = last.rfind('.');
  // A trailing dot, as in "name.", gives no extension either.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == last.size()) return std::nullopt;
  return std::string(last.substr(dot + 1));
}

bool resolver_is_web(std::string_view trimmed) {
  const std::string lower = resolver_ascii_lower(trimmed.substr(0, 8));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// The result is a view into `s` and must not outlive it.
std::string_view resolver_trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  const auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

// Hands out names unique within one run; shared with the workers, whose
// sniff may rename a target after planning.
class PurNameSet {
 public:
  // When "a.png" is taken, the next ones become "a (2).png" and "a (3).png". The lock covers the
  // whole search, so two workers cannot both find the same candidate free.
  std::string reserve(const std::string& name) {
    std::lock_guard lock(mu_);
    if (used_.insert(name).second) return name;
    const auto dot = name.rfind('.');
    const bool split = dot != std::string::npos && dot != 0;
    const std::string stem = split ? name.substr(0, dot) : name;
    const std::string rest = split ? name.substr(dot) : std::string();
    for (std::uint64_t n = 2;; ++n) {
      std::string candidate = stem + " (" + std::to_string(n) + ")" + rest;
      if (used_.insert(candidate).second) return candidate;
    }
  }
  void release(const std::string& name) {
    std::lock_guard lock(mu_);
    used_.erase(name);
  }

 private:
  std::mutex mu_;
  std::set<std::string> used_;
};

struct EmbeddedRef {
  std::uint64_t cellOffset = 0;
  std::uint64_t dataColumn = 6;
};

// Filled in during planning and only read afterwards. The alternative held by `source` picks the
// route: an embedded one is extracted on the calling thread, the other two go to the workers.
// `fallback` stays empty for embedded sources and for linked files found beside the board.
struct PurImagePlan {
  std::string fileName;
  fs::path destination;
  std::string checksum;
  std::string extension;
  std::optional<std::string> sourceText;
  std::variant<fs::path, std::string, EmbeddedRef> source;  // LocalFile, WebUrl, Embedded
  std::int64_t imageId = 0;
  // The board's own copy of the picture, taken when the source fails.
  std::optional<EmbeddedRef> fallback;
};

// Skipped means cancelled and enters no count; Failed raises flaggedNoSource.
enum class PlaceStatus { Placed, Failed, Skipped };
struct PlaceOutcome {
  // The defaults make a fresh outcome slot Failed until a worker fills it, and let the functions
  // below return a braced status.
  PlaceOutcome(PlaceStatus s = PlaceStatus::Failed, std::optional<PurPlacedImage> p = std::nullopt,
               std::optional<PurRefusedSource> r = std::nullopt)
      : status(s), placed(std::move(p)), refused(std::move(r)) {}
  PlaceStatus status;
  std::optional<PurPlacedImage> placed;
  // A local source refused (no picture, no regular file): why.
  std::optional<PurRefusedSource> refused;
};

// Borrowed pointers to locals and arguments of resolve_pur_images, which joins its workers before
// those go away. `download` stays null when no plan has a web address.
struct PlaceShared {
  const BoardDatabase* board = nullptr;  // nothing when the file has no database
  PurNameSet* names = nullptr;
  const fs::path* folder = nullptr;
  const pipeline::CancelToken* cancel = nullptr;
  const PurDownloadContext* download = nullptr;
  std::chrono::milliseconds stall{30'000};
  const std::function<void()>* afterRead = nullptr;
};

std::optional<std::string> embedded_bytes(const PlaceShared& s, const EmbeddedRef& ref) {
  if (!s.board) return std::nullopt;
  auto bytes = read_sqlite_blob_column(*s.board, ref.cellOffset, ref.dataColumn);
  // The hook runs after the read whether or not it found bytes. fall_back also leads here, so
  // several workers may call it at the same time.
  if (s.afterRead && *s.afterRead) (*s.afterRead)();
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

// The target for bytes sniffed as `sniffed`: the destination, or, when the
// bytes show another type, the destination's stem with that extension,
// reserved again so no other plan shares it.
fs::path target_for(const PlaceShared& s, const PurImagePlan& plan, const std::optional<std::string>& sniffed) {
  // With a planned "x.png" and JPEG bytes the target becomes "x.jpg", or "x (2).jpg" when that
  // name is taken. Unrecognised bytes keep the planned name.
  if (!sniffed || extension_matches(plan.extension, *sniffed)) return plan.destination;
  const std::string stem = plan.destination.stem().string();
  const std::string name = s.names->reserve(stem + "." + *sniffed);
  return *s.folder / name;
}

PlaceOutcome write_bytes(const PlaceShared& s, const PurImagePlan& plan, std::string_view bytes,
                         const std::optional<std::string>& sniffed, PurObtainedBy by) {
  const fs::path target = target_for(s, plan, sniffed);
  if (auto w = write_pur_image_file(target, bytes); !w) return {PlaceStatus::Failed, std::nullopt};
  return {PlaceStatus::Placed,
          build_placed_pur_image(plan.fileName, plan.checksum, plan.extension, plan.sourceText, plan.imageId, target,
                                 by)};
}

// The embedded copy, when the board holds one of a known type other than
// AVIF.
PlaceOutcome extract_embedded(const PlaceShared& s, const PurImagePlan& plan, const EmbeddedRef& ref) {
  auto bytes = embedded_bytes(s, ref);
  if (!bytes) return {PlaceStatus::Failed, std::nullopt};
  const auto ext = sniff_image_extension(*bytes);
  if (!ext || *ext == "avif") return {PlaceStatus::Failed, std::nullopt};
  return write_bytes(s, plan, *bytes, ext, PurObtainedBy::Extracted);
}

// Returns the first failure unless the embedded copy was really placed, so the reason a local
// source was refused is not lost. After a cancel the embedded copy is not tried.
PlaceOutcome fall_back(const PlaceShared& s, const PurImagePlan& plan, PlaceOutcome failed) {
  if (!plan.fallback || pipeline::is_cancelled(*s.cancel)) return failed;
  PlaceOutcome o = extract_embedded(s, plan, *plan.fallback);
  return o.status == PlaceStatus::Placed ? o : failed;
}

PlaceOutcome place_pur_image(const PlaceShared& s, const PurImagePlan& plan) {
  if (pipeline::is_cancelled(*s.cancel)) return {PlaceStatus::Skipped, std::nullopt};
  if (const auto* local = std::get_if<fs::path>(&plan.source)) {
    // A board may name any path: only a regular file that is a picture is
    // copied.
    auto copied = import_common::copy_file_guarded(*local, plan.destination, *s.cancel, s.stall, {},
                                                   import_common::checked_picture_opener(import_common::open_regular_source));
    if (copied)
      return {PlaceStatus::Placed, build_placed_pur_image(plan.fileName, plan.checksum, plan.extension, plan.sourceText,
                                                          plan.imageId, plan.destination, PurObtainedBy::Copied)};
    // A cancelled copy is no fault of the source, so it gets neither a fallback nor a refusal
    // entry.
    if (copied.error().kind == import_common::GuardedFsError::Kind::Cancelled)
      return {PlaceStatus::Skipped, std::nullopt};
    // The refusal travels with the failed outcome and is dropped if the embedded copy can be
    // placed.
    PlaceOutcome failed{PlaceStatus::Failed, std::nullopt, PurRefusedSource{local->string(), copied.error().text()}};
    PlaceOutcome o = fall_back(s, plan, failed);
    return o;
  }
  if (const auto* url = std::get_if<std::string>(&plan.source)) {
    const PlaceOutcome failed{PlaceStatus::Failed, std::nullopt};
    if (!s.download) return fall_back(s, plan, failed);
    auto body = download_source_image(*s.download, *url);
    if (!body || body->size() > s.download->maxBytes) return fall_back(s, plan, failed);
    const auto sniffed = sniff_image_extension(*body);
    if (sniffed && *sniffed == "avif") return fall_back(s, plan, failed);
    if (!sniffed) {
      // Not a picture we know (an error page, say): the board's own copy
      // first, the body as it came only when there is none.
      PlaceOutcome o = fall_back(s, plan, failed);
      if (o.status == PlaceStatus::Placed) return o;
    }
    // Reached with a known type, or with unknown bytes when no embedded copy could be placed. The
    // unknown bytes are then saved under the planned name.
    PlaceOutcome o = write_bytes(s, plan, *body, sniffed, PurObtainedBy::Downloaded);
    return o.status == PlaceStatus::Placed ? o : fall_back(s, plan, o);
  }
  // Embedded plans are handled by resolve_pur_images itself and do not go through here.
  return {PlaceStatus::Failed, std::nullopt};
}

}  // namespace

std::optional<std::string> sniff_image_extension(std::string_view b) {
  // The WEBP mark ends at byte 12 and the first ftyp brand fills bytes 8 to 11, so shorter input
  // cannot be judged and the fixed offsets below stay in range.
  if (b.size() < 12) return std::nullopt;
  auto u = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (u(0) == 0xFF && u(1) == 0xD8 && u(2) == 0xFF) return "jpg";
  if (b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "png";
  if (b.substr(0, 4) == "GIF8") return "gif";
  if (b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "webp";
  if (b.substr(0, 2) == "BM") return "bmp";
  // The explicit length of 4 is needed because these marks hold a NUL, at which a plain literal
  // would end.
  if (b.substr(0, 4) == std::string_view("II*\0", 4) || b.substr(0, 4) == std::string_view("MM\0*", 4)) return "tiff";
  if (b.substr(4, 4) != "ftyp") return std::nullopt;
  // The first four bytes give the box size. It is raised to at least 12 so the main brand is read,
  // and cut to the bytes at hand. A size of 24 checks offsets 8, 12, 16 and 20.
  const std::size_t end = std::min<std::size_t>(std::max<std::size_t>(resolver_be32(b, 0), 12), b.size());
  bool heic = false;
  for (std::size_t at = 8; at + 4 <= end; at += 4) {
    const std::string_view chunk = b.substr(at, 4);
    if (chunk == "avif" || chunk == "avis" || chunk == "av01") return "avif";
    // Only noted, not returned, because an AVIF brand may still follow: "mif1" and then "avif"
    // must give avif.
    if (chunk == "heic" || chunk == "heix" || chunk == "heim" || chunk == "heis" || chunk == "mif1") heic = true;
  }
  if (heic) return "heic";
  return std::nullopt;
}

// `planned` may be in any case and use either spelling, so "JPEG" matches "jpg". `sniffed` must be
// in the form sniff_image_extension returns.
bool extension_matches(std::string_view planned, std::string_view sniffed) {
  const std::string p = resolver_ascii_lower(planned);
  if (p == "jpg" || p == "jpeg") return sniffed == "jpg";
  if (p == "tif" || p == "tiff") return sniffed == "tiff";
  return p == sniffed;
}

// The source's own extension wins if it is an accepted image type, then the stored format, then
// "png". Only the format is folded from "jpeg" to "jpg"; extension_matches treats both spellings
// alike later on.
std::string planned_pur_extension(const std::optional<std::string>& source, std::string_view format) {
  if (source) {
    std::string path = *source;
    const std::string_view trimmed = resolver_trim(path);
    if (resolver_is_web(trimmed)) {
      // The address's path only: a query or fragment is no extension.
      auto parts = files::split_url(std::string(trimmed));
      // `trimmed` points into `path`, so it must not be used after this assignment.
      path = parts ? files::percent_decode(parts->path) : std::string();
    }
    if (auto ext = resolver_component_extension(path); ext && is_valid_utf8(*ext)) {
      std::string lower = unicode_lower(*ext);
      if (import_common::is_import_image_extension(lower)) return lower;
    }
  }
  std::string f = unicode_lower(decode_utf8_lossy(format));
  if (f.empty() || !import_common::is_import_image_extension(f)) return "png";
  if (f == "jpeg") return "jpg";
  return f;
}

// Writes to a temporary name beside the target and renames it at the end, so the target name never
// shows a half-written file. The temporary name derives from the target, so two writers must not
// share one; PurNameSet keeps them apart within a run. On failure the temporary file is unlinked
// and the error returned.
Result<void, std::error_code> write_pur_image_file(const fs::path& target, std::string_view bytes) {
  const fs::path& final_path = import_common::long_path(target);
  fs::path tmp = final_path;
  tmp += ".pur-dl-tmp";
  auto last = [] { return std::error_code(errno, std::generic_category()); };
  // A leftover temporary file is truncated and reused, but a symbolic link at that name makes the
  // open fail.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return Err{last()};
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write may take only part of the bytes, so the loop goes on from `done`. A result of zero
    // sets no errno and would loop forever, so it is reported as an I/O error.
    if (n <= 0) {
      // The code is taken before close and unlink, which may overwrite errno.
      const std::error_code ec = n < 0 ? last() : std::make_error_code(std::errc::io_error);
      ::close(fd);
      ::unlink(tmp.c_str());
      return Err{ec};
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a write error that came late, so its result counts before the rename.
  if (::close(fd) != 0) {
    const std::error_code ec = last();
    ::unlink(tmp.c_str());
    return Err{ec};
  }
  if (::rename(tmp.c_str(), final_path.c_str()) != 0) {
    const std::error_code ec = last();
    ::unlink(tmp.c_str());
    return Err{ec};
  }
  return {};
}

namespace {
// The last part of a stored path, either separator splitting it (a board
// saved on Windows keeps backslashes).
std::string linked_file_name(const std::string& source) {
  const auto cut = source.find_last_of("/\\");
  return cut == std::string::npos ? source : source.substr(cut + 1);
}
}  // namespace

// Lists where a linked picture may lie, the longest tail of its path first. For
// "C:\art\cats\a.png" and the folder "/b" these are "/b/art/cats/a.png", "/b/cats/a.png" and
// "/b/a.png". An absolute source is itself the first candidate, and a source with a NUL has none.
// Nothing is probed here; the caller takes the first one that exists.
std::vector<fs::path> linked_picture_candidates(const std::string& source, const fs::path& board_folder) {
  std::vector<fs::path> out;
  if (source.find('\0') != std::string::npos) return out;
  if (fs::path(source).is_absolute()) out.emplace_back(source);
  if (board_folder.empty()) return out;
  std::vector<std::string> parts;
  std::string part;
  // The added slash makes the last part end like the others.
  for (char c : source + "/") {
    if (c != '/' && c != '\\') {
      part += c;
      continue;
    }
    if (!part.empty()) parts.push_back(std::move(part));
    part.clear();
  }
  // A drive letter is no folder of its own.
  if (!parts.empty() && parts[0].size() == 2 && parts[0][1] == ':') parts.erase(parts.begin());
  // A ".." could climb out of the board's folder, so such a path gets no tails at all; an absolute
  // source already listed stays.
  if (std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p == "." || p == ".."; })) return out;
  for (std::size_t first = 0; first < parts.size(); ++first) {
    fs::path candidate = board_folder;
    for (std::size_t i = first; i < parts.size(); ++i) candidate /= parts[i];
    out.push_back(std::move(candidate));
  }
  return out;
}

// Returns an error only when the worker pool cannot be started or the insert fails. A picture that
// cannot be obtained is counted in the result, and the others go on.
Result<PurResolvedImages, std::string> resolve_pur_images(db::WorkspaceDb& db, const PurResolveContext& ctx,
                                                          const PurScene& scene, std::span<const std::uint8_t> file,
                                                          const pipeline::CancelToken& cancel,
                                                          const PurResolverTiming& timing) {
  PurResolvedImages out;

  // 1. Distinct image keys in ascending order.
  std::vector<std::int64_t> keys;
  for (const auto& item : scene.items)
    if (const auto* image = std::get_if<PurImageItem>(&item.kind)) keys.push_back(image->imageId);
  // unique drops only neighbouring repeats, so the sort must come first: 7, 3, 7 becomes 3, 7. The
  // sorted order also fixes which image gets a plain name and which a numbered one.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  const fs::path folder = import_common::join_slash_path(ctx.workspaceRoot, ctx.folderPath);
  PurNameSet names;

  // 2-4. Plans, with the reuse look-ups.
  std::vector<PurImagePlan> plans;
  for (const std::int64_t key : keys) {
    const auto row = scene.images.find(key);
    if (row == scene.images.end()) {
      ++out.flaggedNoSource;
      continue;
    }
    const PurImageData& data = row->second;
    const EmbeddedRef embedded{data.cellOffset, data.dataColumn};
    PurImagePlan plan;
    const std::string_view trimmed = data.source ? resolver_trim(*data.source) : std::string_view();
    if (trimmed.empty()) {
      plan.source = embedded;
    } else if (resolver_is_web(trimmed)) {
      plan.source = std::string(trimmed);
      plan.fallback = embedded;
    } else {
      const std::string local(trimmed);
      if (ctx.reuseInPlace) {
        if (auto match = import_common::find_containing_root(ctx.roots, ctx.workspaceId, *data.source)) {
          // A hit needs no plan and so no new file. The size comes from the board, then from the
          // entity, then falls to 0. A failed look-up is only logged, and the image takes the
          // normal route.
          auto found = import_common::find_existing_image(db, ctx.workspaceId, *match);
          if (!found) {
            log::warn(RESOLVER_LOG_TARGET, "[PUREREF] reuse lookup failed: find existing image: {}; copying instead",
                      found.error().display());
          } else if (*found) {
            const auto& hit = **found;
            out.images[key] = PurResolvedImage{hit.id, data.width.value_or(hit.width ? double(*hit.width) : 0.0),
                                               data.height.value_or(hit.height ? double(*hit.height) : 0.0),
                                               match->name};
            ++out.reusedInPlace;
            continue;
          }
        }
      }
      // A path with a NUL would be cut short by the system, and a relative
      // one would be read from wherever the program runs: neither names the
      // board's file. A missing source falls back to the board's own copy.
      bool exists = false;
      if (local.find('\0') == std::string::npos && fs::path(local).is_absolute()) {
        auto probe = import_common::path_exists_guarded(local, timing.probeLimit);
        // A probe that ends in an error counts as a missing file.
        exists = probe && *probe;
      }
      if (exists) {
        plan.source = fs::path(local);
        plan.fallback = embedded;
      } else if (data.linked) {
        // No bytes in the board: the file beside the board, as the board's
        // own program looks for it, or nothing.
        std::optional<fs::path> hit;
        for (const auto& candidate : linked_picture_candidates(local, ctx.boardFolder)) {
          auto probe = import_common::path_exists_guarded(candidate, timing.probeLimit);
          if (probe && *probe) {
            hit = candidate;
            break;
          }
        }
        // No plan is made here: the image is flagged and goes into `missing` with the board's
        // size, or 0 where it has none.
        if (!hit) {
          ++out.flaggedNoSource;
          out.missingSources.push_back(*data.source);
          out.missing[key] = PurResolvedImage{"", data.width.value_or(0.0), data.height.value_or(0.0),
                                              linked_file_name(local), true};
          continue;
        }
        plan.source = *hit;
      } else {
        plan.source = embedded;
      }
    }
    plan.extension = planned_pur_extension(data.source, data.format);
    const std::string stem = import_common::sanitize_folder_name(data.hash, std::to_string(key));
    // Two keys with the same hash and extension ask for the same name; the second gets " (2)"
    // before the dot.
    plan.fileName = names.reserve(stem + "." + plan.extension);
    plan.destination = folder / plan.fileName;
    plan.checksum = data.hash;
    plan.sourceText = data.source;
    plan.imageId = key;
    plans.push_back(std::move(plan));
  }

  std::optional<BoardDatabase> board;
  // Without a database `board` stays empty, and embedded extractions then fail one by one instead
  // of ending the import.
  if (auto located = locate_sqlite_database(file, ctx.afterEmbeddedRead)) board = std::move(located).value();
  PlaceShared shared;
  shared.board = board ? &*board : nullptr;
  shared.names = &names;
  shared.afterRead = &ctx.afterEmbeddedRead;
  shared.folder = &folder;
  shared.cancel = &cancel;
  shared.stall = timing.copyStall;

  // 5. Embedded pictures on this thread, in plan order.
  std::vector<PurPlacedImage> placed;
  // These point into `plans`, which must not grow or move from here on.
  std::vector<const PurImagePlan*> work;
  for (const auto& plan : plans) {
    const auto* ref = std::get_if<EmbeddedRef>(&plan.source);
    if (!ref) {
      work.push_back(&plan);
      continue;
    }
    // A cancel passes over the remaining embedded plans without flagging them; the loop still runs
    // on to collect the work for the pool.
    if (pipeline::is_cancelled(cancel)) continue;
    PlaceOutcome o = extract_embedded(shared, plan, *ref);
    if (o.status == PlaceStatus::Placed)
      placed.push_back(std::move(*o.placed));
    else
      ++out.flaggedNoSource;
  }

  // 6. Copies and downloads on a pool of the read concurrency.
  std::optional<PurDownloadContext> download;
  if (std::any_of(work.begin(), work.end(), [](const PurImagePlan* p) { return std::holds_alternative<std::string>(p->source); }))
    download = make_pur_download_context();
  shared.download = download ? &*download : nullptr;
  // Sized before the threads start, so workers write to separate slots without a lock. The slots
  // are read only after the joins.
  std::vector<PlaceOutcome> outcomes(work.size());
  if (!work.empty()) {
    // A concurrency of 0 counts as 1, and there are never more threads than jobs: 8 allowed with 3
    // jobs starts 3.
    const std::size_t threads = std::min<std::size_t>(std::max<std::uint32_t>(ctx.readConcurrency, 1), work.size());
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
      // fetch_add hands each index to one worker; a worker stops when its index is past the end.
      for (std::size_t i = next.fetch_add(1); i < work.size(); i = next.fetch_add(1))
        outcomes[i] = place_pur_image(shared, *work[i]);
    };
    std::vector<std::thread> pool;
    try {
      for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
    } catch (const std::system_error& e) {
      // Moving the counter to the end stops the started workers after their current job. They must
      // be joined before returning, since destroying a joinable std::thread terminates the program
      // and the workers still use these locals.
      next.store(work.size());
      for (auto& t : pool) t.join();
      return err(std::string("build copy pool: ") + e.what());
    }
    for (auto& t : pool) t.join();
  }
  // Read in plan order, so the result does not depend on which worker finished first.
  for (auto& o : outcomes) {
    if (o.status == PlaceStatus::Placed) {
      placed.push_back(std::move(*o.placed));
    } else if (o.status == PlaceStatus::Failed) {
      ++out.flaggedNoSource;
      if (o.refused) out.refusedSources.push_back(std::move(*o.refused));
    }
  }

  // 9. One transaction for all entities.
  if (placed.empty()) return out;
  const std::string timestamp = time::now_iso();
  std::vector<db::Entity> entities;
  entities.reserve(placed.size());
  for (const auto& p : placed)
    entities.push_back(build_pur_image_entity(p, ctx.workspaceId, ctx.userId, ctx.folderId, ctx.folderPath, timestamp));
  auto inserted = insert_pur_images(db, entities);
  if (!inserted) return err("pur insert images: " + inserted.error().display());
  // `placed`, `entities` and `inserted` are matched by index, so none of them may be reordered or
  // filtered before this loop.
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const PurPlacedImage& p = placed[i];
    if ((*inserted)[i]) {
      // The size the board stored places the picture whichever file was
      // taken: a full original is larger than a reduced embedded copy.
      const PurImageData& data = scene.images.at(p.imageId);
      out.images[p.imageId] = PurResolvedImage{entities[i].id, data.width.value_or(p.width ? double(*p.width) : 0.0),
                                               data.height.value_or(p.height ? double(*p.height) : 0.0), p.fileName};
      ++out.imported;
      if (p.obtainedBy == PurObtainedBy::Downloaded) ++out.downloadedFromWeb;
      if (p.obtainedBy == PurObtainedBy::Extracted) ++out.extractedFromEmbedded;
    } else {
      std::error_code ec;
      // The picture was not inserted, so the file just written for it is removed. The error code
      // overload keeps a failed removal from throwing, and the code is ignored.
      fs::remove(import_common::long_path(p.path), ec);
      ++out.skippedDuplicateImage;
    }
  }
  return out;
}

}  // namespace lumora::pur_import
