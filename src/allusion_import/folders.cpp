/*
 * Sorts the backup's files into already imported, unsupported, reused, missing or to be copied,
 * then builds the folder tree for the copies. create_allusion_folders drives it: filtering comes
 * first, the remaining sources are probed on several threads, and a FolderBuilder then makes
 * directories on disk while collecting their rows in memory. The rows reach the database at the
 * end, in one write transaction. No image is copied here; the plan only says where each copy
 * belongs.
 */
#include "allusion_import/folders.hpp"

#include <atomic>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "db/commands/insert.hpp"
#include "db/sqlite.hpp"
#include "import_common/common.hpp"
#include "import_common/fs_ops.hpp"

namespace lumora::allusion_import {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view ALLUSION_FOLDERS_LOG_TARGET = "lumora_lib::allusion_import::folders";
constexpr std::size_t PROBE_THREADS = 8;
constexpr std::size_t PROBES_PER_THREAD = 256;
}  // namespace

// The counters are unsigned, so taking a larger sum away would wrap to a huge number: 10
// discovered with 12 in the buckets gives 0, with 7 it gives 3. The loads are separate, so the
// figure is exact only once no thread is counting.
std::uint64_t AllusionImportCounters::unaccounted() const {
  const std::uint64_t sum = imported.load() + reused.load() + skippedAlreadyImported.load() +
                            skippedUnsupported.load() + skippedMissing.load() + skippedDuplicatePath.load() +
                            unreadable.load() + errored.load();
  const std::uint64_t d = discovered.load();
  return d > sum ? d - sum : 0;
}

// "/photos/./2020\trip/" gives photos, 2020 and trip. When no separator is left, end becomes the
// text's size and i moves past it, which ends the loop. An empty text or "/" gives an empty list,
// so check before calling back().
std::vector<std::string> split_path_components(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t end = text.find_first_of("/\\", i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view c = text.substr(i, end - i);
    if (!c.empty() && c != ".") out.emplace_back(c);
    i = end + 1;
  }
  return out;
}

// `path` is the parent folder's path, as folder_entity stores it: for "/Allusion Import/Photos"
// ask with "/Allusion Import" and "Photos". Rows with deletedAt set do not match, so their names
// count as free here.
Result<bool, db::DbError> allusion_directory_exists(db::WorkspaceDb& db, const std::string& workspace_id,
                                                    const std::string& path, const std::string& name) {
  auto conn = db.checkout_reader();
  if (!conn) return Err{std::move(conn).error()};
  auto st = (*conn)->prepare_cached(
      "SELECT 1 FROM entities WHERE workspaceId = ?1 AND kind = 'directory' AND path = ?2 AND name = ?3 AND "
      "deletedAt IS NULL LIMIT 1");
  if (!st) return Err{std::move(st).error()};
  for (auto s : {st->bind_text(1, workspace_id), st->bind_text(2, path), st->bind_text(3, name)})
    if (!s) return Err{std::move(s).error()};
  auto row = st->step();
  if (!row) return Err{std::move(row).error()};
  return *row;
}

namespace {

// The workspace root is "/" itself; joined like other parents it would give "//name".
std::string child_path(const std::string& parent, const std::string& name) {
  return parent == "/" ? "/" + name : parent + "/" + name;
}

// A folder exists on disk as soon as it is made, while its row waits in `rows` for
// insert_allusion_folder_tree. The database and the inputs are held by reference and must outlive
// the builder.
class FolderBuilder {
 public:
  FolderBuilder(db::WorkspaceDb& db, const AllusionFolderInputs& in) : db_(db), in_(in) {}

  // Tries "Photos", then "Photos (2)", "Photos (3)" and so on until neither disk nor database has
  // the name. The disk also shows folders made earlier in this run, whose rows are not written
  // yet. A failed probe returns an error instead of taking the name as free.
  Result<std::string, std::string> pick_free_name(const std::string& parent_path, const std::string& name) {
    for (std::uint64_t n = 1;; ++n) {
      const std::string c = n == 1 ? name : fmt::format("{} ({})", name, n);
      auto on_disk = import_common::exists_guarded(import_common::join_slash_path(in_.workspaceRoot,
                                                                                  child_path(parent_path, c)));
      if (!on_disk) return err("exists probe: " + on_disk.error().text());
      if (*on_disk) continue;
      auto in_db = allusion_directory_exists(db_, in_.workspaceId, parent_path, c);
      if (!in_db) return err("dir-exists probe: " + in_db.error().display());
      if (!*in_db) return c;
    }
  }

  Result<AllusionFolderRef, std::string> make_folder(const AllusionFolderRef& parent, std::string_view raw_name) {
    const std::string safe = import_common::sanitize_folder_name(raw_name, "Folder");
    auto free = pick_free_name(parent.path, safe);
    if (!free) return err(free.error());
    AllusionFolderRef ref{new_uuid_v4(), child_path(parent.path, *free)};
    if (auto m = import_common::create_dir_all_long(import_common::join_slash_path(in_.workspaceRoot, ref.path)); !m)
      return err("mkdir folder: " + m.error().text());
    // The row keeps the parent's path, while ref.path is the folder's own. A parent is made before
    // its children, so `rows` lists parents first and the inserts keep that order.
    rows.push_back({ref.id, *free, parent.path, parent.id});
    return ref;
  }

  // Keyed by the parent folder's id and the raw component: a text key
  // could be forged by a location id holding the separator.
  Result<AllusionFolderRef, std::string> sub_folder(const AllusionFolderRef& parent, const std::string& raw) {
    // Two different raw names that sanitize alike get separate folders, the second one numbered;
    // the same raw name under the same parent returns the folder made before.
    auto key = std::make_pair(parent.id, raw);
    if (auto it = subs_.find(key); it != subs_.end()) return it->second;
    auto made = make_folder(parent, raw);
    if (!made) return made;
    subs_.emplace(std::move(key), *made);
    return made;
  }

  std::vector<AllusionFolderRow> rows;

 private:
  db::WorkspaceDb& db_;
  const AllusionFolderInputs& in_;
  std::map<std::pair<std::string, std::string>, AllusionFolderRef> subs_;
};

// Whether each source is there, through the guarded call. The probes run
// side by side: one after another, each waited for a helper thread's turn,
// and on a loaded machine 50,000 of them took most of the copying run.
std::vector<char> probe_sources(const std::vector<const AllusionFile*>& files) {
  // char, not bool: vector<bool> packs several flags into one byte, so threads writing
  // neighbouring flags would race.
  std::vector<char> present(files.size(), 0);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
      auto there = import_common::exists_guarded(fs::path(files[i]->absolutePath));
      // A probe that fails counts as absent, so the file ends in skippedMissing instead of
      // stopping the import.
      present[i] = there && *there;
    }
  };
  // One thread per 256 files, rounded up, at most 8: 300 files give 2, 50,000 give 8. The calling
  // thread is one of them, hence the loop from 1.
  const std::size_t threads =
      std::min<std::size_t>(PROBE_THREADS, (files.size() + PROBES_PER_THREAD - 1) / PROBES_PER_THREAD);
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers: this thread does the rest
    }
  }
  work();
  // The helpers use this function's locals by reference, so they must end before it returns.
  for (auto& t : pool) t.join();
  return present;
}

// `path` is the parent's path. The import root lies directly in the workspace, so it gets "/" and
// no parentPath; a folder below it gets its parent's path in both fields.
db::Entity folder_entity(const std::string& id, const std::string& name, const std::string& path,
                         const std::optional<std::string>& parent_id, const AllusionFolderInputs& in) {
  db::Entity e = import_common::new_import_entity(id, db::EntityKind::Directory, in.now);
  e.workspaceId = in.workspaceId;
  e.userId = in.userId;
  e.parentId = parent_id;
  e.path = path;
  e.name = name;
  e.nameLower = unicode_lower(name);
  if (path != "/") e.parentPath = path;
  return e;
}

Result<void, db::DbError> insert_allusion_folder_tree(db::WorkspaceDb& db, const AllusionFolderInputs& in,
                                                      const AllusionFolderRef& root, const std::string& root_name,
                                                      const std::vector<AllusionFolderRow>& rows) {
  auto writer = db.lock_writer();
  if (!writer) return Err{std::move(writer).error()};
  auto txn = db::Transaction::begin(**writer, db::Transaction::Mode::Immediate);
  if (!txn) return Err{std::move(txn).error()};
  // The root goes first because rows below name its id as their parent. commit() is reached only
  // when all inserts have succeeded.
  if (auto r = db::commands::insert_entity(**writer, folder_entity(root.id, root_name, "/", std::nullopt, in)); !r)
    return r;
  for (const AllusionFolderRow& row : rows)
    if (auto r = db::commands::insert_entity(**writer, folder_entity(row.id, row.name, row.path, row.parentId, in));
        !r)
      return r;
  return txn->commit();
}

}  // namespace

Result<AllusionFolderPlan, std::string> create_allusion_folders(db::WorkspaceDb& db, const AllusionFolderInputs& in,
                                                                const std::vector<AllusionFile>& files,
                                                                const std::vector<AllusionLocation>& locations,
                                                                const std::unordered_set<std::string>& resume,
                                                                AllusionImportCounters& counters) {
  AllusionFolderPlan plan;
  std::vector<const AllusionFile*> to_probe, to_copy;
  {
    // One reader for every look-up.
    std::optional<db::WorkspaceDb::Guard> reader;
    // Failing to get a reader does not stop the import: the error is logged for the files that
    // would have been looked up, and they go on towards copying.
    std::string reader_error;
    if (in.reuse) {
      if (auto r = db.checkout_reader()) reader.emplace(std::move(r).value());
      else reader_error = "find existing image: " + r.error().display();
    }
    for (const AllusionFile& f : files) {
      // The first test that fits decides, so a file is counted once. One imported earlier counts
      // as such even if its extension is not on the import list. Reused files are only listed
      // here, not counted.
      if (resume.count(f.id)) {
        counters.skippedAlreadyImported.fetch_add(1);
        continue;
      }
      if (!import_common::is_import_image_extension(f.extension)) {
        counters.skippedUnsupported.fetch_add(1);
        ++plan.unsupportedByExtension[f.extension];
        if (plan.unsupportedNames.size() < UNSUPPORTED_NAMES_KEPT)
          plan.unsupportedNames.push_back(fs::path(f.absolutePath).filename().string());
        continue;
      }
      if (in.reuse) {
        auto found = reader ? find_reuse_image(**reader, in.workspaceId, in.roots, f.absolutePath)
                            : Result<std::optional<std::string>, std::string>(err(reader_error));
        if (!found) {
          log::warn(ALLUSION_FOLDERS_LOG_TARGET, "[ALLUSION] reuse lookup failed for {}: {}; copying instead", f.id,
                    found.error());
        } else if (*found) {
          plan.reuse.push_back({f, **found});
          continue;
        }
      }
      to_probe.push_back(&f);
    }
  }
  const std::vector<char> present = probe_sources(to_probe);
  for (std::size_t i = 0; i < to_probe.size(); ++i) {
    if (present[i])
      to_copy.push_back(to_probe[i]);
    else
      counters.skippedMissing.fetch_add(1);
  }
  // With nothing to copy no import folder is made and root stays empty; the reuse list and the
  // skipped formats still travel in the plan.
  if (to_copy.empty()) return plan;

  FolderBuilder builder(db, in);
  auto root_name = builder.pick_free_name("/", std::string(ALLUSION_ROOT_FOLDER_NAME));
  if (!root_name) return err(root_name.error());
  plan.rootName = *root_name;
  plan.root = {new_uuid_v4(), "/" + plan.rootName};
  if (auto m = import_common::create_dir_all_long(import_common::join_slash_path(in.workspaceRoot, plan.root.path));
      !m)
    return err("mkdir root: " + m.error().text());

  std::unordered_map<std::string, std::string> location_paths;
  for (const AllusionLocation& l : locations) location_paths[l.id] = l.path;
  std::unordered_map<std::string, AllusionFolderRef> location_folders;
  std::optional<AllusionFolderRef> unsorted;

  for (const AllusionFile* f : to_copy) {
    AllusionFolderRef folder;
    auto loc = location_paths.find(f->locationId);
    if (loc != location_paths.end()) {
      if (auto it = location_folders.find(loc->first); it != location_folders.end()) {
        folder = it->second;
      } else {
        const std::vector<std::string> parts = split_path_components(loc->second);
        // Only the last component names the folder: "D:\Pictures\Holiday" becomes "Holiday". It is
        // made when the first copied file needs it, so a location without copies gets none.
        auto made = builder.make_folder(plan.root, parts.empty() ? "Allusion Location" : parts.back());
        if (!made) return err(made.error());
        folder = location_folders[loc->first] = *made;
      }
    } else {
      if (!unsorted) {
        auto made = builder.make_folder(plan.root, "Unsorted");
        if (!made) return err(made.error());
        unsorted = *made;
      }
      folder = *unsorted;
    }
    std::vector<std::string> parts = split_path_components(f->relativePath);
    // The last component is the file's own name: "2020/trip/a.jpg" leads to 2020 and trip, while
    // "a.jpg" stays in the location's folder.
    if (!parts.empty()) parts.pop_back();
    for (const std::string& c : parts) {
      auto sub = builder.sub_folder(folder, c);
      if (!sub) return err(sub.error());
      folder = *sub;
    }
    plan.assignments.push_back({*f, folder.id, folder.path});
  }
  // The root was not made through make_folder, so it is not in this count.
  plan.folderCount = builder.rows.size();
  if (auto w = insert_allusion_folder_tree(db, in, plan.root, plan.rootName, builder.rows); !w)
    return err("insert Allusion folder tree: " + w.error().display());
  return plan;
}

}  // namespace lumora::allusion_import
