// What the library importers share: blank import rows, folder-name cleaning,
// the content root that holds a path, the live image at a place, progress
// writes and workspace-relative paths on disk.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/mutex.hpp"
#include "base/result.hpp"
#include "db/connection.hpp"
#include "db/commands/db_locks.hpp"
#include "db/commands/roots.hpp"
#include "db/error.hpp"
#include "db/schema.hpp"
#include "pipeline/admission.hpp"
#include "pipeline/state.hpp"
#include "platform/runtime.hpp"

namespace lumora::import_common {

// Image extensions an import takes, without the dot.
inline constexpr std::array<std::string_view, 28> IMPORT_IMAGE_EXTENSIONS = {
    "jpg", "jpeg", "png", "gif", "bmp", "webp", "svg", "ico", "tiff", "tif",
    "jfif", "pjpeg", "pjp", "apng", "heic", "heif", "dng", "cr2", "cr3", "nef",
    "arw", "orf", "rw2", "raf", "sr2", "pef", "xbm", "cur"};
// ASCII letters compared without case, other bytes exactly.
bool is_import_image_extension(std::string_view ext) noexcept;

// An entity with only id, kind and both times set.
db::Entity new_import_entity(std::string id, db::EntityKind kind, const std::string& timestamp);

// Each run of the characters " * / : < > ? \ _ | (and NUL, which would cut
// the name short in a system call) becomes one "_"; Unicode white space and
// "." go from both ends; nothing left gives `fallback` as it is.
std::string sanitize_folder_name(std::string_view name, std::string_view fallback);

// Writes under the record's lock; a poisoned lock drops the write.
void set_import_progress_phase(Mutex<pipeline::PipelineProgress>& progress, pipeline::PipelinePhase phase);
void set_progress_scanned(Mutex<pipeline::PipelineProgress>& progress, std::uint64_t value);
void set_progress_inserted(Mutex<pipeline::PipelineProgress>& progress, std::uint64_t value);
void set_progress_rss_mb(Mutex<pipeline::PipelineProgress>& progress, std::uint32_t value);

struct ContainingRoot {
  std::string rootId;
  // "/" directly in the root, else "/" and the folders between, "/"-joined.
  std::string folderPath;
  std::string name;
  bool rootIdIsWorkspaceId = false;
};

// The first root whose path (both normalised, compared byte for byte) is
// followed in `path` by "/"; nothing when none is, or the path is a root.
std::optional<ContainingRoot> find_containing_root(std::span<const db::commands::RootEntry> roots,
                                                   std::string_view workspace_id, std::string_view path);

struct ExistingImage {
  std::string id;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
};

// The live image entity at the match's place. Images indexed before rows
// had a root id carry NULL there, which counts as the workspace's own root.
Result<std::optional<ExistingImage>, db::DbError> find_existing_image(db::WorkspaceDb& db,
                                                                       std::string_view workspace_id,
                                                                       const ContainingRoot& match);
// The same on a connection the caller holds (one for many look-ups: each
// pooled reader maps and caches the database apart).
Result<std::optional<ExistingImage>, db::DbError> find_existing_image(db::Connection& reader,
                                                                       std::string_view workspace_id,
                                                                       const ContainingRoot& match);

// `base` with every non-empty "/"-separated piece of `rel` appended. Callers
// pass cleaned names only, so "." and ".." never arrive (asserted).
std::filesystem::path join_slash_path(const std::filesystem::path& base, std::string_view rel);


// ---- shared by the library importers -------------------------------------

// "%Y-%m-%dT%H:%M:%S.%3fZ" (UTC) for milliseconds since 1970, negative ones
// included; nothing outside the years 1 to 9999.
std::optional<std::string> iso_from_unix_ms(std::int64_t ms);
// Milliseconds since 1970 of an ISO-8601 date as text: "YYYY-MM-DD", then
// optionally "T" (or a space) and "hh:mm", ":ss", a fraction, and "Z" or an
// offset "+hh:mm" / "+hhmm". A time without a zone is taken as UTC.
// Nothing for any other text or an impossible date.
std::optional<std::int64_t> unix_ms_from_iso(std::string_view text);
// The current UTC time in the same form.
std::string now_iso();

// One item an import could not take, as the report lists it.
struct EagleFailedItem {
  std::string eagleId;
  // "unreadable", "unsupported", "missing" or "copy_failed".
  std::string reason;
  std::string path;
  std::string message;
};
// The run's failed items; only the first FAILED_ITEM_CAP are kept, the
// callers' counters count them all.
inline constexpr std::size_t FAILED_ITEM_CAP = 1000;
using FailedItemList = Mutex<std::vector<EagleFailedItem>>;
// Appends unless the list is full or its lock poisoned.
void record_failed_item(FailedItemList& list, EagleFailedItem item);

// SipHash-1-3 (keys 0) of the Unicode lower case of `name` and one 0xFF, so
// names that differ in letter case share a key.
std::uint64_t name_key_hash(std::string_view name);
// `name` (or the fallback name where it is one of lumora's own, see
// files/own_names.hpp), or "stem (n).ext" for the first n from 2 whose key
// is not taken yet; the returned name's key is taken afterwards.
std::string unique_file_name(std::unordered_set<std::uint64_t>& taken, std::string_view name);

// Source ids already imported: the customMetadata member `key` of the
// workspace's images (trashed ones included), read in keyset pages of
// RESUME_PAGE_ROWS. A row whose customMetadata is not valid JSON is passed
// over rather than failing the query. Errors read "build resume set: ...".
// The open databases as shared handles ("db lock poisoned", "no profile db
// open", "no workspace open").
using db::commands::lock_profile_db;
using db::commands::lock_workspace_db;

inline constexpr std::int64_t RESUME_PAGE_ROWS = 50'000;
Result<std::unordered_set<std::string>, std::string> build_resume_set(db::WorkspaceDb& db, std::string_view workspace_id,
                                                                      std::string_view key);

// The workspace's live tags by lower-case name (`nameLower`, else the name
// lowered; a name that is not text counts as empty) → id.
Result<std::unordered_map<std::string, std::string>, db::DbError> live_tags_by_lower_name(
    db::Connection& conn, const std::string& workspace_id);

// How an import command begins: the run slot (else the busy text), a cancel
// token for this run and both open databases; then `run(profile, workspace,
// progress, cancel)` on the blocking pool, the slot held until it returns.
template <class Run>
auto run_import_command(pipeline::ProgressState& progress_state, db::ProfileDbState& profile_state,
                        db::WorkspaceDbState& workspace_state, Run run)
    -> std::invoke_result_t<Run, db::WorkspaceDb&, db::WorkspaceDb&, Mutex<pipeline::PipelineProgress>&,
                            const pipeline::CancelToken&> {
  auto permit = progress_state.admission->try_acquire();
  if (!permit) return Err{std::string(pipeline::PIPELINE_BUSY_TEXT)};
  const pipeline::CancelToken cancel = pipeline::begin_pipeline_run(progress_state);
  auto profile = lock_profile_db(profile_state);
  if (!profile) return Err{profile.error()};
  auto workspace = lock_workspace_db(workspace_state);
  if (!workspace) return Err{workspace.error()};
  std::shared_ptr<Mutex<pipeline::PipelineProgress>> progress = progress_state.progress;
  auto r = platform::run_blocking([&] { return run(**profile, **workspace, *progress, cancel); });
  if (!r) return Err{r.error()};
  return std::move(r).value();
}

// No memory map on the workspace's connections while an import runs: each
// maps the file on its own, and every page one touches counts in the
// resident size once per connection (the writer's and the readers' maps of
// one 80 MiB file made most of an Allusion import's peak, 2026-12-19; of a
// 100,000-item Eagle import's 979 MiB, 2026-12-30). Reads go through each
// connection's page cache instead, which is bounded. The previous size comes
// back at the end.
class UnmappedRun {
 public:
  explicit UnmappedRun(db::WorkspaceDb& db);
  ~UnmappedRun();
  UnmappedRun(const UnmappedRun&) = delete;
  UnmappedRun& operator=(const UnmappedRun&) = delete;

 private:
  void set_all(std::int64_t bytes);

  db::WorkspaceDb& db_;
  std::optional<std::int64_t> previous_;
};

// How many files an import reads at once from `folder`'s disk: the user's
// disk preference, the disk's kind and the processors; at least 1.
std::uint32_t import_read_concurrency(db::WorkspaceDb& profile, const std::string& folder);

// The closing thumbnail pass over an import's new images.
struct ImportThumbnailPass {
  std::string workspaceId{};
  std::string workspaceRoot{};
  std::string userId{};  // empty: the profile's own (with embeddedMetadata)
  std::uint32_t readConcurrency = 1;
  bool embeddedMetadata = false;  // read embedded metadata as the user's preferences say
  bool everyRoot = false;         // every content root of the workspace, not its root alone
};
// Makes the thumbnails in the workspace's data folder (its root when the
// data path cannot be read, logged under `log_target` with `tag`), showing
// the phase as Thumbs. A failed pass is the phase's own to log.
void run_import_thumbnail_pass(db::WorkspaceDb& profile, db::WorkspaceDb& workspace, const ImportThumbnailPass& pass,
                               Mutex<pipeline::PipelineProgress>& progress, pipeline::AdmissionState& admission,
                               const pipeline::CancelToken& cancel, std::string_view log_target, std::string_view tag);

// The end of an import: the workspace's stored pipeline state and the
// progress record both read done, as after an index, so a client polling
// for the end sees it. A failed state write is logged and changes nothing
// else (the import's work is in).
void finish_import_run(db::WorkspaceDb& profile, const std::string& workspace_id,
                       Mutex<pipeline::PipelineProgress>& progress, std::string_view log_target, std::string_view tag);

}  // namespace lumora::import_common
