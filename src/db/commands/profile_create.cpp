/*
 * Creates user and workspace rows in the profile database and answers whether a set of folders is
 * free. Both creates check the kind first, then insert inside one write transaction, and answer
 * with the entity they were sent rather than reading the row back. The availability check only
 * reads, so a create does not rely on it and tests the folders again itself.
 */
#include "db/commands/profile_create.hpp"

#include "db/commands/create.hpp"
#include "db/commands/entity_create.hpp"
#include "db/commands/helpers.hpp"
#include "db/commands/insert.hpp"
#include "base/log.hpp"

namespace lumora::db::commands {

Result<dispatch::RawJson, std::string> db_create_one_user(ProfileDbState& state, Entity entity) {
  if (auto k = check_kind(EntityKind::User, entity); !k) return err(k.error());
  auto r = with_profile_db(state, [&](WorkspaceDb& db) {
    return in_write_transaction(db, [&](Connection& tx) { return insert_entity(tx, entity); });
  });
  if (!r) return err(std::move(r).error());
  return entity_answer(entity);
}

Result<std::optional<dispatch::RawJson>, std::string> db_create_one_workspace(ProfileDbState& state, Entity entity) {
  if (auto k = check_kind(EntityKind::Workspace, entity); !k) return err(k.error());
  auto stored = with_profile_db(state, [&](WorkspaceDb& db) {
    // The bool tells stored from blocked. A collision is a successful false and not an error, so
    // the caller gets null, while engine failures still come back as errors.
    return in_write_transaction(db, [&](Connection& tx) -> Result<bool, DbError> {
      if (entity.rootPath) {
        // Checked inside the write so no other create can slip in between.
        auto c = check_workspace_path_conflicts(tx, *entity.rootPath, entity.dataPath, std::nullopt);
        if (!c) return Err<DbError>{std::move(c).error()};
        if (*c) {
          const PathConflict& hit = **c;
          log::warn(CREATE_TARGET, "[db_create_one_workspace] path-set collision blocked: {} {} {}", hit.candidate,
                    path_relation_name(hit.relation), hit.conflictingPath);
          return false;
        }
      }
      if (auto r = insert_entity(tx, entity); !r) return Err<DbError>{r.error()};
      return true;
    });
  });
  if (!stored) return err(std::move(stored).error());
  if (!*stored) return std::optional<dispatch::RawJson>{};
  return std::optional<dispatch::RawJson>{entity_answer(entity)};
}

// Puts the main root and the extra ones into a single list, so that they are tested together:
// rootPath "/a" with extraRoots ["/b", "/c"] gives the roots "/a", "/b", "/c". Absent extraRoots
// leaves just the first.
Result<nlohmann::ordered_json, std::string> db_check_workspace_paths_available(
    ProfileDbState& state, std::string root_path, std::optional<std::string> data_path,
    std::optional<std::string> exclude_workspace_id, std::optional<std::vector<std::string>> extra_roots) {
  std::vector<std::string> roots;
  roots.reserve(1 + (extra_roots ? extra_roots->size() : 0));
  roots.push_back(std::move(root_path));
  if (extra_roots)
    for (auto& r : *extra_roots) roots.push_back(std::move(r));
  auto hit = with_profile_db(state, [&](WorkspaceDb& db) -> Result<std::optional<PathConflict>, DbError> {
    auto reader = db.checkout_reader();
    if (!reader) return Err<DbError>{std::move(reader).error()};
    return check_path_set_available(**reader, roots, data_path, exclude_workspace_id);
  });
  if (!hit) return err(std::move(hit).error());
  // `hit` has two layers: the Result, already checked above, and the optional conflict inside it.
  // The "collision" key is left out, not set to null, when there is no conflict.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["available"] = !hit->has_value();
  if (*hit) out["collision"] = **hit;
  return out;
}

void register_profile_create_commands(dispatch::CommandRegistry& reg) {
  using dispatch::Mode;
  using dispatch::arg;
  using dispatch::inject;
  using dispatch::opt;
  // The argument specs stand in the order of the handler's parameters, so a change to one list
  // needs the same change in the other.
  reg.add(Mode::Async, "db_create_one_user", db_create_one_user, inject<ProfileDbState>("state"), arg<Entity>("entity"));
  reg.add(Mode::Async, "db_create_one_workspace", db_create_one_workspace, inject<ProfileDbState>("state"),
          arg<Entity>("entity"));
  reg.add(Mode::Async, "db_check_workspace_paths_available", db_check_workspace_paths_available,
          inject<ProfileDbState>("state"), arg<std::string>("rootPath"), opt<std::string>("dataPath"),
          opt<std::string>("excludeWorkspaceId"), opt<std::vector<std::string>>("extraRoots"));
}

}  // namespace lumora::db::commands
