/*
 * Recreates the library's folders as directories on disk and as directory rows under a new root
 * folder, and turns tag names into tag ids. create_eagle_folder_tree picks a free name for each
 * folder, makes the directory at once, collects a row for it, and hands the rows to
 * write_eagle_folder_tree, which writes them with their tags in one transaction. The tag cache is
 * shared between the folders and the item groups: insert_eagle_tag adds to it inside the caller's
 * open transaction, and the caller that sees the transaction fail puts the earlier copy back. A
 * name the cache lacks is inserted as a new tag, so it has to hold the workspace's present tags
 * first.
 */
#include "eagle_import/folders.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "db/commands/insert.hpp"
#include "import_common/common.hpp"
#include "import_common/fs_ops.hpp"
#include "metadata/text.hpp"

namespace lumora::eagle_import {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view EAGLE_FOLDERS_LOG_TARGET = "lumora_lib::eagle_import::folders";

// Replaces byte by byte, so "a<tab>b" becomes "a_b" and the length stays. Bytes from 0x80 up are
// left alone, which keeps multi-byte UTF-8 whole; the cast is needed because a signed char would
// make those bytes compare as below 0x20.
std::string eagle_folders_no_controls(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  return out;
}

// The root is the one path that already ends in a slash: "/" and "Cats" give "/Cats", "/Cats" and
// "Kittens" give "/Cats/Kittens".
std::string eagle_child_path(const std::string& parent, const std::string& name) {
  return parent == "/" ? "/" + name : parent + "/" + name;
}

}  // namespace

// Only the first two arguments get the control pass. The last resort goes in as it is, so callers
// pass a plain literal such as "Folder" or "item".
std::string clean_outside_name(std::string_view name, std::string_view fallback, std::string_view last_resort) {
  // The fallback is outside text as well: cleaned the same way, so neither
  // can name ".." or reach past its folder.
  const std::string safe_fallback =
      import_common::sanitize_folder_name(eagle_folders_no_controls(fallback), last_resort);
  return import_common::sanitize_folder_name(eagle_folders_no_controls(name), safe_fallback);
}

// The match is exact and case-sensitive, and the names differ in one place: "aqua" becomes "cyan".
// Any other value gives no label.
std::optional<std::string> eagle_color_label(const std::optional<std::string>& icon_color) {
  if (!icon_color) return std::nullopt;
  static constexpr std::pair<std::string_view, std::string_view> EAGLE_COLOR_TABLE[] = {
      {"red", "red"},   {"orange", "orange"}, {"yellow", "yellow"},  {"green", "green"},
      {"aqua", "cyan"}, {"blue", "blue"},     {"purple", "purple"}, {"pink", "pink"}};
  for (const auto& [from, to] : EAGLE_COLOR_TABLE)
    if (*icon_color == from) return std::string(to);
  // The set of logged values is static and lives across imports, so the mutex covers calls from
  // several threads. It stops growing at 256 values; an unknown colour met after that gets no
  // label and no log line.
  static std::mutex mu;
  static std::set<std::string> logged;
  std::lock_guard lock(mu);
  if (logged.size() < 256 && logged.insert(*icon_color).second)
    log::info(EAGLE_FOLDERS_LOG_TARGET, "[EAGLE] folder colour \"{}\" has no colour label; left without one", *icon_color);
  return std::nullopt;
}

// Here the path column holds the folder that contains the directory, not the directory's own path:
// "/Cats/Kittens" is looked up as path "/Cats" and name "Kittens". Rows in the trash (deletedAt
// set) don't hold a name.
Result<bool, db::DbError> directory_name_taken(db::WorkspaceDb& db, const std::string& workspace_id,
                                               const std::string& parent_path, const std::string& name) {
  auto conn = db.checkout_reader();
  if (!conn) return Err{std::move(conn).error()};
  auto st = (*conn)->prepare_cached(
      "SELECT 1 FROM entities WHERE workspaceId = ?1 AND kind = 'directory' AND path = ?2 AND name = ?3 "
      "AND deletedAt IS NULL LIMIT 1");
  if (!st) return Err{std::move(st).error()};
  // The binds have all run by the time the first is checked; the first one that failed is the
  // error returned.
  for (auto s : {st->bind_text(1, workspace_id), st->bind_text(2, parent_path), st->bind_text(3, name)})
    if (!s) return Err{std::move(s).error()};
  auto row = st->step();
  if (!row) return Err{std::move(row).error()};
  return *row;
}

// A name is free only when neither the disk nor the database has it: a row can outlive its
// directory, and a directory can exist without a row. The database is asked only once the disk
// says no. A failing probe ends the search with an error, because taking it for "free" could merge
// the import into an existing folder.
Result<std::string, std::string> unique_folder_name(db::WorkspaceDb& db, const std::string& workspace_id,
                                                    const fs::path& workspace_root, const std::string& parent_path,
                                                    const std::string& base) {
  std::string candidate = base;
  for (std::uint64_t n = 2;; ++n) {
    auto on_disk =
        import_common::exists_guarded(import_common::join_slash_path(workspace_root, eagle_child_path(parent_path, candidate)));
    if (!on_disk) return err("exists probe: " + on_disk.error().text());
    if (!*on_disk) {
      auto taken = directory_name_taken(db, workspace_id, parent_path, candidate);
      if (!taken) return err("dir-exists probe: " + taken.error().display());
      if (!*taken) return candidate;
    }
    // Built from the base each time, so a third "Cats" becomes "Cats (3)" and not "Cats (2) (3)".
    candidate = fmt::format("{} ({})", base, n);
  }
}

// No value, rather than "[]", leaves contentTags unset on an untagged row.
std::optional<std::string> tag_ids_json(const std::vector<std::string>& ids) {
  if (ids.empty()) return std::nullopt;
  return nlohmann::json(ids).dump();
}

// Needs an open transaction on tx, since it neither begins nor commits one. With an empty cache,
// the names " Cat", "cat" and "" give one id and one new row named "Cat": the first spelling met
// is the one stored. On an error the cache may already hold tags from earlier names of the same
// call, so the caller has to restore it.
Result<std::vector<std::string>, db::DbError> insert_eagle_tag(db::Connection& tx, EagleTagCache& cache,
                                                               const std::vector<std::string>& names,
                                                               const std::string& workspace_id,
                                                               const std::string& user_id,
                                                               const std::string& timestamp) {
  std::vector<std::string> ids;
  for (const std::string& raw : names) {
    const std::string_view name = metadata::trim_unicode_ws(raw);
    if (name.empty()) continue;
    const std::string key = unicode_lower(name);
    std::string id;
    if (auto it = cache.tagIdsByNameLower.find(key); it != cache.tagIdsByNameLower.end()) {
      id = it->second;
    } else {
      id = new_uuid_v4();
      auto st = tx.prepare_cached(
          "INSERT INTO entities (id, kind, workspaceId, userId, name, nameLower, backgroundColor, textColor, weight, "
          "createdAt, updatedAt) VALUES (?1, 'tag', ?2, ?3, ?4, ?5, '#808080', '#ffffff', 0, ?6, ?6)");
      if (!st) return Err{std::move(st).error()};
      for (auto s : {st->bind_text(1, id), st->bind_text(2, workspace_id), st->bind_text(3, user_id),
                     st->bind_text(4, name), st->bind_text(5, key), st->bind_text(6, timestamp)})
        if (!s) return Err{std::move(s).error()};
      if (auto r = st->step(); !r) return Err{std::move(r).error()};
      // Cached only after the insert has succeeded; from here on, later folders or items with the
      // same name reuse this id without a query.
      cache.tagIdsByNameLower.emplace(key, id);
      ++cache.tagsCreated;
    }
    // Two spellings of one tag lead to the same id, which is listed once, at the place of its
    // first appearance.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  return ids;
}

// Resolves the tags of a whole group under one writer lock and one transaction. The result runs
// parallel to item_tags: entry i belongs to item i, and an item without tags gets an empty list,
// so the positions never shift.
Result<std::vector<std::vector<std::string>>, db::DbError> resolve_eagle_item_tags(
    db::WorkspaceDb& db, const std::vector<const std::vector<std::string>*>& item_tags, EagleTagCache& cache,
    const std::string& workspace_id, const std::string& user_id, const std::string& timestamp) {
  auto writer = db.lock_writer();
  if (!writer) return Err{std::move(writer).error()};
  auto txn = db::Transaction::begin(**writer, db::Transaction::Mode::Immediate);
  if (!txn) return Err{std::move(txn).error()};
  // Tags added to the cache are forgotten again when the transaction fails.
  const EagleTagCache before = cache;
  std::vector<std::vector<std::string>> out;
  out.reserve(item_tags.size());
  for (const auto* names : item_tags) {
    auto ids = insert_eagle_tag(**writer, cache, *names, workspace_id, user_id, timestamp);
    if (!ids) {
      cache = before;
      return Err{std::move(ids).error()};
    }
    out.push_back(std::move(ids).value());
  }
  if (auto c = txn->commit(); !c) {
    cache = before;
    return Err{std::move(c).error()};
  }
  return out;
}

// The map has the shape of EagleTagCache::tagIdsByNameLower. Its keys must be lower-cased the way
// unicode_lower does it, or insert_eagle_tag would miss an existing tag and insert it again.
Result<std::unordered_map<std::string, std::string>, db::DbError> preload_workspace_tags(
    db::WorkspaceDb& db, const std::string& workspace_id) {
  auto conn = db.checkout_reader();
  if (!conn) return Err{std::move(conn).error()};
  return import_common::live_tags_by_lower_name(**conn, workspace_id);
}

namespace {

// Writes the root row and then the rows in the order given, which the caller has sorted parents
// first. Tags go into the same transaction, so no folder row is committed with a tag id that
// isn't. A return before the commit rolls everything back, but the cache keeps its additions until
// the caller restores it.
Result<void, db::DbError> write_eagle_folder_tree(db::WorkspaceDb& db, const std::string& root_id,
                                                  const std::string& root_name, const std::string& timestamp,
                                                  const std::string& workspace_id, const std::string& user_id,
                                                  const std::vector<EagleFolderRow>& rows, EagleTagCache& cache) {
  auto writer = db.lock_writer();
  if (!writer) return Err{std::move(writer).error()};
  auto txn = db::Transaction::begin(**writer, db::Transaction::Mode::Immediate);
  if (!txn) return Err{std::move(txn).error()};
  db::Entity root = import_common::new_import_entity(root_id, db::EntityKind::Directory, timestamp);
  root.workspaceId = workspace_id;
  root.userId = user_id;
  // The root sits directly in the workspace, so its path is "/" and it gets neither parentId nor
  // parentPath.
  root.path = "/";
  root.name = root_name;
  root.nameLower = unicode_lower(root_name);
  if (auto r = db::commands::insert_entity(**writer, root); !r) return r;
  for (const EagleFolderRow& row : rows) {
    auto ids = insert_eagle_tag(**writer, cache, row.tags, workspace_id, user_id, timestamp);
    if (!ids) return Err{std::move(ids).error()};
    db::Entity e = import_common::new_import_entity(row.id, db::EntityKind::Directory, timestamp);
    e.workspaceId = workspace_id;
    e.userId = user_id;
    e.parentId = row.parentId;
    // row.path is the path of the containing folder. It fills both path and parentPath; parentPath
    // stays unset only for a folder directly under "/".
    e.path = row.path;
    e.name = row.name;
    e.nameLower = unicode_lower(row.name);
    if (row.path != "/") e.parentPath = row.path;
    e.description = row.description;
    e.colorLabel = row.colorLabel;
    e.contentTags = tag_ids_json(*ids);
    if (auto r = db::commands::insert_entity(**writer, e); !r) return r;
  }
  return txn->commit();
}

}  // namespace

Result<EagleFolderTree, std::string> create_eagle_folder_tree(db::WorkspaceDb& db,
                                                              const std::vector<EagleFolderEntry>& folders,
                                                              const fs::path& workspace_root,
                                                              const std::string& workspace_id,
                                                              const std::string& user_id, EagleTagCache& tags,
                                                              const std::string& timestamp,
                                                              const EagleItemCount& count) {
  EagleFolderTree tree;
  // With nothing to import, no directory or row is made, and the returned tree has empty root
  // fields.
  if (count.importable == 0) return tree;

  // A resumed import creates only what the remaining items need.
  const bool fresh = count.alreadyImported == 0;
  // Walks from each remaining item's first folder up to the top, so that a wanted folder's
  // ancestors are wanted too. With A > B > C and first folders C and B, C adds C, B and A, and B
  // then stops at once.
  std::unordered_set<std::string> wanted;
  if (!fresh) {
    std::unordered_map<std::string, const EagleFolderEntry*> by_id;
    for (const auto& f : folders) by_id.emplace(f.eagleId, &f);
    for (const std::string& first : count.firstFolderIds) {
      std::optional<std::string> at = first;
      while (at) {
        // An id already in the set has had its ancestors walked, so the climb can end. This also
        // ends a loop of folders that name each other as parent.
        if (!wanted.insert(*at).second) break;
        auto it = by_id.find(*at);
        if (it == by_id.end()) break;
        at = it->second->parentEagleId;
      }
    }
  }

  // The root never reuses an existing folder: if "Eagle Library" is taken, a later or resumed
  // import goes to "Eagle Library (2)".
  auto root_name = unique_folder_name(db, workspace_id, workspace_root, "/", std::string(EAGLE_ROOT_FOLDER_NAME));
  if (!root_name) return err(root_name.error());
  tree.rootName = *root_name;
  tree.rootId = new_uuid_v4();
  tree.rootPath = "/" + tree.rootName;
  if (auto made = import_common::create_dir_all_long(import_common::join_slash_path(workspace_root, tree.rootPath));
      !made)
    return err("mkdir root: " + made.error().text());

  std::vector<const EagleFolderEntry*> ordered;
  ordered.reserve(folders.size());
  for (const auto& f : folders) ordered.push_back(&f);
  // Parents have to come before their children, because a child finds its parent's id and path in
  // foldersByEagleId. The stable sort keeps the library's order within a depth, which decides
  // which of two equal names gets the "(2)".
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const EagleFolderEntry* a, const EagleFolderEntry* b) { return a->depth < b->depth; });

  std::vector<EagleFolderRow> rows;
  for (const EagleFolderEntry* entry : ordered) {
    if (!fresh && !wanted.count(entry->eagleId)) continue;
    // A folder without a parent, or whose parent isn't in the tree, goes directly under the root
    // folder.
    std::string parent_id = tree.rootId, parent_path = tree.rootPath;
    if (entry->parentEagleId) {
      if (auto it = tree.foldersByEagleId.find(*entry->parentEagleId); it != tree.foldersByEagleId.end()) {
        parent_id = it->second.first;
        parent_path = it->second.second;
      }
    }
    // Outside text becomes a folder on disk: controls would survive the
    // cleaning and make names no file manager shows properly.
    const std::string base = clean_outside_name(entry->name, entry->eagleId, "Folder");
    auto name = unique_folder_name(db, workspace_id, workspace_root, parent_path, base);
    if (!name) return err(name.error());
    const std::string own_path = eagle_child_path(parent_path, *name);
    // The directory is made before the next name is chosen. No row of this tree is written yet, so
    // the directory on disk is what makes a second sibling "Cats" come out as "Cats (2)".
    if (auto made = import_common::create_dir_all_long(import_common::join_slash_path(workspace_root, own_path)); !made)
      return err("mkdir folder: " + made.error().text());
    // The entity id comes with the entry, so children can refer to it before the row exists.
    tree.foldersByEagleId[entry->eagleId] = {entry->entityId, own_path};
    if (entry->locked) ++tree.lockedFolderCount;
    rows.push_back({entry->entityId, *name, parent_path, parent_id, entry->tags, entry->description,
                    eagle_color_label(entry->iconColor)});
  }
  const EagleTagCache before = tags;
  if (auto w = write_eagle_folder_tree(db, tree.rootId, tree.rootName, timestamp, workspace_id, user_id, rows, tags);
      !w) {
    tags = before;  // the tags went with the rolled-back transaction
    return err("insert folder tree: " + w.error().display());
  }
  // Counts the library's folders only; the root folder isn't among the rows.
  tree.folderCount = rows.size();
  return tree;
}

}  // namespace lumora::eagle_import
