#include "allusion_import/reuse.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/path_safety.hpp"
#include "db/commands/tag_merge.hpp"
#include "db/path.hpp"
#include "import_common/common.hpp"

namespace lumora::allusion_import {

Result<std::optional<std::string>, std::string> find_reuse_image(db::WorkspaceDb& db, std::string_view workspace_id,
                                                                 std::span<const db::commands::RootEntry> roots,
                                                                 std::string_view absolute_path) {
  auto match = import_common::find_containing_root(roots, workspace_id, absolute_path);
  if (!match) return std::optional<std::string>{};
  // The match compares texts; the file must also lie inside that root once
  // "." and ".." are taken into account, or it is copied like any other.
  auto root = std::find_if(roots.begin(), roots.end(), [&](const auto& r) { return r.id == match->rootId; });
  const std::string file = db::normalize_path(absolute_path);
  if (root == roots.end() || file.empty() || file.front() != '/' ||
      !is_strictly_inside(db::normalize_path(root->path), file))
    return std::optional<std::string>{};
  auto found = import_common::find_existing_image(db, workspace_id, *match);
  if (!found) return err("find existing image: " + found.error().display());
  if (!*found) return std::optional<std::string>{};
  return std::optional<std::string>{(*found)->id};
}

std::vector<std::string> allusion_tag_entity_ids(const std::vector<std::string>& tags, const AllusionTagIdMap& map) {
  std::vector<std::string> out;
  if (map.empty()) return out;
  for (const std::string& t : tags) {
    auto it = map.find(t);
    if (it == map.end()) continue;
    if (std::find(out.begin(), out.end(), it->second) == out.end()) out.push_back(it->second);
  }
  return out;
}

Result<void, db::DbError> mark_allusion_reuse(db::Connection& tx, const AllusionReuseItem& item,
                                              const AllusionTagIdMap& tag_ids, const std::string& now) {
  const std::vector<std::string> ids = allusion_tag_entity_ids(item.file.tags, tag_ids);
  if (auto r = db::commands::merge_content_tags(tx, item.existingImageId, ids, now); !r)
    return Err{std::move(r).error()};
  auto read = tx.prepare_cached("SELECT customMetadata FROM entities WHERE id = ?1");
  if (!read) return Err{std::move(read).error()};
  if (auto s = read->bind_text(1, item.existingImageId); !s) return Err{std::move(s).error()};
  auto row = read->step();
  if (!row) return Err{std::move(row).error()};
  nlohmann::json meta = nlohmann::json::object();  // members sort themselves by name
  if (*row) {
    auto text = read->get_optional_text(0);
    if (!text) return Err{std::move(text).error()};
    if (*text) {
      auto parsed = nlohmann::json::parse(std::string(**text), nullptr, false);
      if (!parsed.is_discarded() && parsed.is_object()) meta = std::move(parsed);
    }
  }
  (void)read->reset();
  meta["allusionFileId"] = item.file.id;
  auto write = tx.prepare_cached("UPDATE entities SET customMetadata = ?1, updatedAt = ?2 WHERE id = ?3");
  if (!write) return Err{std::move(write).error()};
  for (auto s : {write->bind_text(1, meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
                 write->bind_text(2, now), write->bind_text(3, item.existingImageId)})
    if (!s) return Err{std::move(s).error()};
  if (auto r = write->step(); !r) return Err{std::move(r).error()};
  return {};
}

Result<void, db::DbError> mark_allusion_reuse_batch(db::WorkspaceDb& db, std::span<const AllusionReuseItem> items,
                                                    const AllusionTagIdMap& tag_ids, const std::string& now) {
  auto writer = db.lock_writer();
  if (!writer) return Err{std::move(writer).error()};
  auto txn = db::Transaction::begin(**writer, db::Transaction::Mode::Immediate);
  if (!txn) return Err{std::move(txn).error()};
  for (const AllusionReuseItem& item : items)
    if (auto r = mark_allusion_reuse(**writer, item, tag_ids, now); !r) return r;
  return txn->commit();
}

Result<void, db::DbError> mark_allusion_reuse_one(db::WorkspaceDb& db, const AllusionReuseItem& item,
                                                  const AllusionTagIdMap& tag_ids, const std::string& now) {
  return mark_allusion_reuse_batch(db, std::span<const AllusionReuseItem>(&item, 1), tag_ids, now);
}

}  // namespace lumora::allusion_import
