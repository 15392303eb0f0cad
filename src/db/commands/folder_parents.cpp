#include "db/commands/folder_parents.hpp"

#include <fmt/format.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace lumora::db::commands {
namespace {

constexpr std::string_view PARENT_SQL = "SELECT parentId FROM entities WHERE id = ?1";

struct StoredParent {
  bool found = false;
  std::optional<std::string> parent;
};

Result<StoredParent, DbError> stored_parent(Statement& st, std::string_view id) {
  if (auto r = st.reset(); !r) return Err<DbError>{r.error()};
  if (auto b = st.bind_text(1, id); !b) return Err<DbError>{b.error()};
  auto row = st.step();
  if (!row) return Err<DbError>{std::move(row).error()};
  StoredParent out;
  if (!*row) return out;
  out.found = true;
  auto p = st.get_optional_text(0);
  if (p && *p) out.parent = std::string(**p);  // a parent not stored as text links nothing
  return out;
}

}  // namespace

DbStatus check_folder_parents(Connection& c, std::span<const Entity> writes) {
  auto st = c.prepare_cached(PARENT_SQL);
  if (!st) return Err<DbError>{std::move(st).error()};

  // Later rows of the batch win, as they are written last.
  std::unordered_map<std::string, const std::optional<std::string>*> batch;
  for (const Entity& e : writes) batch[e.id] = &e.parentId;

  const auto parent_of = [&](const std::string& id) -> Result<std::optional<std::string>, DbError> {
    if (auto it = batch.find(id); it != batch.end()) return *it->second;
    auto s = stored_parent(*st, id);
    if (!s) return Err<DbError>{std::move(s).error()};
    return std::move(s->parent);
  };

  for (const Entity& e : writes) {
    if (e.kind != EntityKind::Directory || !e.parentId) continue;
    if (batch.at(e.id) != &e.parentId) continue;  // a later row of the batch replaces it
    auto before = stored_parent(*st, e.id);
    if (!before) return Err<DbError>{std::move(before).error()};
    if (before->found && before->parent == e.parentId) continue;
    // Up from the new parent: reaching the folder itself closes a cycle. A
    // cycle already stored elsewhere ends the climb when it comes round.
    std::unordered_set<std::string> seen;
    std::optional<std::string> at = e.parentId;
    while (at) {
      if (*at == e.id)
        return Err<DbError>{DbError::other(fmt::format(
            "folder {} cannot be placed under {}: a folder cannot be its own parent or ancestor", e.id, *e.parentId))};
      if (!seen.insert(*at).second) break;
      auto next = parent_of(*at);
      if (!next) return Err<DbError>{std::move(next).error()};
      at = std::move(*next);
    }
  }
  return {};
}

}  // namespace lumora::db::commands
