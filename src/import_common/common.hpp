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

#include "base/mutex.hpp"
#include "base/result.hpp"
#include "db/connection.hpp"
#include "db/commands/roots.hpp"
#include "db/error.hpp"
#include "db/schema.hpp"
#include "pipeline/state.hpp"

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

// The first root whose path (both normalised, ASCII letters without case) is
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

// `base` with every non-empty "/"-separated piece of `rel` appended. Callers
// pass cleaned names only, so "." and ".." never arrive (asserted).
std::filesystem::path join_slash_path(const std::filesystem::path& base, std::string_view rel);

}  // namespace lumora::import_common
