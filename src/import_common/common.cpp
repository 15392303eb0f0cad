#include "import_common/common.hpp"

#include <cassert>

#include "base/utf8.hpp"
#include "db/path.hpp"
#include "metadata/text.hpp"

namespace lumora::import_common {

bool is_import_image_extension(std::string_view ext) noexcept {
  for (std::string_view known : IMPORT_IMAGE_EXTENSIONS)
    if (ascii_iequal(known, ext)) return true;
  return false;
}

db::Entity new_import_entity(std::string id, db::EntityKind kind, const std::string& timestamp) {
  db::Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.createdAt = timestamp;
  e.updatedAt = timestamp;
  return e;
}

namespace {

bool is_replaced_char(char c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '_': case '|': case '\0':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string sanitize_folder_name(std::string_view name, std::string_view fallback) {
  std::string replaced;
  replaced.reserve(name.size());
  bool in_run = false;
  for (char c : name) {
    if (is_replaced_char(c)) {
      if (!in_run) replaced += '_';
      in_run = true;
    } else {
      replaced += c;
      in_run = false;
    }
  }
  // White space and dots may alternate at the ends ("  . name . ").
  std::string_view t = replaced;
  for (;;) {
    const std::size_t before = t.size();
    t = metadata::trim_unicode_ws(t);
    while (!t.empty() && t.front() == '.') t.remove_prefix(1);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    if (t.size() == before) break;
  }
  if (t.empty()) return std::string(fallback);
  return std::string(t);
}

namespace {

template <class F>
void write_progress(Mutex<pipeline::PipelineProgress>& progress, F&& write) {
  auto p = progress.lock();
  if (!p.poisoned()) write(*p);
}

}  // namespace

void set_import_progress_phase(Mutex<pipeline::PipelineProgress>& progress, pipeline::PipelinePhase phase) {
  write_progress(progress, [&](pipeline::PipelineProgress& p) { pipeline::set_progress_phase(p, phase); });
}
void set_progress_scanned(Mutex<pipeline::PipelineProgress>& progress, std::uint64_t value) {
  write_progress(progress, [&](pipeline::PipelineProgress& p) { p.scanned = value; });
}
void set_progress_inserted(Mutex<pipeline::PipelineProgress>& progress, std::uint64_t value) {
  write_progress(progress, [&](pipeline::PipelineProgress& p) { p.inserted = value; });
}
void set_progress_rss_mb(Mutex<pipeline::PipelineProgress>& progress, std::uint32_t value) {
  write_progress(progress, [&](pipeline::PipelineProgress& p) { p.rssMb = value; });
}

std::optional<ContainingRoot> find_containing_root(std::span<const db::commands::RootEntry> roots,
                                                   std::string_view workspace_id, std::string_view path) {
  const std::string file = db::normalize_path(path);
  for (const auto& root : roots) {
    const std::string base = db::normalize_path(root.path);
    if (base.size() >= file.size() || file[base.size()] != '/') continue;
    if (!ascii_iequal(std::string_view(file).substr(0, base.size()), base)) continue;
    const std::string_view rest = std::string_view(file).substr(base.size() + 1);
    ContainingRoot out;
    out.rootId = root.id;
    out.rootIdIsWorkspaceId = root.id == workspace_id;
    const std::size_t slash = rest.rfind('/');
    if (slash == std::string_view::npos) {
      out.folderPath = "/";
      out.name = std::string(rest);
    } else {
      out.folderPath = "/" + std::string(rest.substr(0, slash));
      out.name = std::string(rest.substr(slash + 1));
    }
    if (out.name.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

Result<std::optional<ExistingImage>, db::DbError> find_existing_image(db::WorkspaceDb& db,
                                                                       std::string_view workspace_id,
                                                                       const ContainingRoot& match) {
  static constexpr std::string_view BY_ROOT =
      "SELECT id, width, height FROM entities WHERE workspaceId = ?1 AND kind = 'file' AND fileType = 'image' "
      "AND deletedAt IS NULL AND path = ?2 AND name = ?3 AND rootId = ?4 LIMIT 1";
  static constexpr std::string_view BY_ROOT_OR_NONE =
      "SELECT id, width, height FROM entities WHERE workspaceId = ?1 AND kind = 'file' AND fileType = 'image' "
      "AND deletedAt IS NULL AND path = ?2 AND name = ?3 AND (rootId = ?4 OR rootId IS NULL) LIMIT 1";
  auto conn = db.checkout_reader();
  if (!conn) return Err{std::move(conn).error()};
  auto st = (*conn)->prepare_cached(match.rootIdIsWorkspaceId ? BY_ROOT_OR_NONE : BY_ROOT);
  if (!st) return Err{std::move(st).error()};
  for (auto s : {st->bind_text(1, workspace_id), st->bind_text(2, match.folderPath), st->bind_text(3, match.name),
                 st->bind_text(4, match.rootId)})
    if (!s) return Err{std::move(s).error()};
  auto row = st->step();
  if (!row) return Err{std::move(row).error()};
  if (!*row) return std::optional<ExistingImage>{};
  auto id = st->get_text(0);
  if (!id) return Err{std::move(id).error()};
  auto width = st->get_optional_int64(1);
  if (!width) return Err{std::move(width).error()};
  auto height = st->get_optional_int64(2);
  if (!height) return Err{std::move(height).error()};
  return std::optional<ExistingImage>{ExistingImage{std::string(*id), *width, *height}};
}

std::filesystem::path join_slash_path(const std::filesystem::path& base, std::string_view rel) {
  std::filesystem::path out = base;
  std::size_t i = 0;
  while (i <= rel.size()) {
    std::size_t end = rel.find('/', i);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view piece = rel.substr(i, end - i);
    if (!piece.empty()) {
      assert(piece != "." && piece != "..");
      out /= std::string(piece);
    }
    i = end + 1;
  }
  return out;
}

}  // namespace lumora::import_common
