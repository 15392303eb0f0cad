/*
 * Checks incoming records against the rule of the command they came through, then inserts them in
 * one write transaction. The public functions only pair a rule with create_one or create_many,
 * except that db_create_one_directory first looks at the folder's name. Both helpers run their
 * checks before they ask for the workspace database, so a refused record never opens a
 * transaction. The insert itself decides whether a live twin blocks a record, and its answer is
 * passed on as null or as a smaller count.
 */
#include "db/commands/entity_create.hpp"

#include <fmt/format.h>

#include "db/commands/helpers.hpp"
#include "db/commands/insert.hpp"
#include "db/commands/profile_create.hpp"
#include "db/commands/tag_create.hpp"
#include "db/commands/upsert.hpp"
#include "db/entity_json.hpp"
#include "files/own_names.hpp"

namespace lumora::db::commands {
namespace {

// What a create command requires of each record.
struct CreateRule {
  const char* command;
  EntityKind kind;
  const char* file_type;  // nullptr: any
};

// The one and many rules of a type differ only in the command name, which is handed to the insert
// along with the record.
constexpr CreateRule ONE_DIRECTORY{"db_create_one_directory", EntityKind::Directory, nullptr};
constexpr CreateRule ONE_IMAGE{"db_create_one_image", EntityKind::File, "image"};
constexpr CreateRule ONE_CANVAS{"db_create_one_canvas", EntityKind::File, "canvas"};
constexpr CreateRule MANY_DIRECTORY{"db_create_many_directory", EntityKind::Directory, nullptr};
constexpr CreateRule MANY_IMAGE{"db_create_many_image", EntityKind::File, "image"};
constexpr CreateRule MANY_CANVAS{"db_create_many_canvas", EntityKind::File, "canvas"};

// The kind is tested first, so a tag sent to an image command is told about its kind and not its
// fileType. fileType is optional, and an empty one never equals the wanted text: an image record
// without fileType is refused.
Result<void, std::string> check_rule(const CreateRule& rule, const Entity& e) {
  if (auto k = check_kind(rule.kind, e); !k) return k;
  if (rule.file_type && e.fileType != rule.file_type) return err(fmt::format("expected fileType={}", rule.file_type));
  return {};
}

// There are three outcomes: an error text, an empty optional when a live twin blocked the insert,
// or the JSON of the entity that the insert handed back.
Result<std::optional<dispatch::RawJson>, std::string> create_one(const CreateRule& rule, WorkspaceDbState& state,
                                                                 const Entity& entity) {
  if (auto c = check_rule(rule, entity); !c) return err(c.error());
  auto r = with_workspace_db(state, [&](WorkspaceDb& db) {
    // Committed also when blocked: the purge of trashed twins stands.
    return in_write_transaction(db, [&](Connection& tx) { return insert_entity_unless_twin(tx, entity, rule.command); });
  });
  if (!r) return err(std::move(r).error());
  // An empty inner value means the twin case. It must stay a success here, or the caller would see
  // a failure for a transaction that was committed.
  if (!*r) return std::optional<dispatch::RawJson>{};
  return std::optional<dispatch::RawJson>{entity_answer(**r)};
}

Result<std::uint64_t, std::string> create_many(const CreateRule& rule, WorkspaceDbState& state,
                                               const std::vector<Entity>& items) {
  // The whole list is checked before the first insert: if the third of five items has the wrong
  // kind, the answer is that item's error and nothing is written.
  for (const Entity& e : items)
    if (auto c = check_rule(rule, e); !c) return err(c.error());
  return with_workspace_db(state, [&](WorkspaceDb& db) {
    return in_write_transaction(db, [&](Connection& tx) { return insert_entities_skipping_twins(tx, items, rule.command); });
  });
}

}  // namespace

// Both names in the message are enumerator names, not the kind texts used in filters.
Result<void, std::string> check_kind(EntityKind want, const Entity& e) {
  if (e.kind == want) return {};
  return err(fmt::format("expected kind {}, got {}", entity_kind_debug_name(want), entity_kind_debug_name(e.kind)));
}

dispatch::RawJson entity_answer(const Entity& e) {
  dispatch::RawJson out;
  entity_to_json(e, out.text);
  return out;
}

Result<std::optional<dispatch::RawJson>, std::string> db_create_one_directory(WorkspaceDbState& state, Entity entity) {
  // A root may be the data folder too: none of lumora's own names there.
  if (entity.path.value_or("/") == "/" && entity.name && files::is_reserved_name(*entity.name))
    return err(fmt::format("Folder name \"{}\" is reserved for lumora's own files", *entity.name));
  // A missing path counts as the root "/", so a reserved name is refused with no path as well as
  // with "/", while the same name under another path gets through to the ordinary checks. A folder
  // without a name skips this test.
  return create_one(ONE_DIRECTORY, state, entity);
}
Result<std::optional<dispatch::RawJson>, std::string> db_create_one_image(WorkspaceDbState& state, Entity entity) {
  return create_one(ONE_IMAGE, state, entity);
}
Result<std::optional<dispatch::RawJson>, std::string> db_create_one_canvas(WorkspaceDbState& state, Entity entity) {
  return create_one(ONE_CANVAS, state, entity);
}
Result<std::uint64_t, std::string> db_create_many_directory(WorkspaceDbState& state, std::vector<Entity> items) {
  return create_many(MANY_DIRECTORY, state, items);
}
Result<std::uint64_t, std::string> db_create_many_image(WorkspaceDbState& state, std::vector<Entity> items) {
  return create_many(MANY_IMAGE, state, items);
}
Result<std::uint64_t, std::string> db_create_many_canvas(WorkspaceDbState& state, std::vector<Entity> items) {
  return create_many(MANY_CANVAS, state, items);
}

void register_create_commands(dispatch::CommandRegistry& reg) {
  using dispatch::Mode;
  using dispatch::arg;
  using dispatch::inject;
  reg.add(Mode::Async, "db_create_one_directory", db_create_one_directory, inject<WorkspaceDbState>("state"),
          arg<Entity>("entity"));
  reg.add(Mode::Async, "db_create_one_image", db_create_one_image, inject<WorkspaceDbState>("state"),
          arg<Entity>("entity"));
  reg.add(Mode::Async, "db_create_one_canvas", db_create_one_canvas, inject<WorkspaceDbState>("state"),
          arg<Entity>("entity"));
  reg.add(Mode::Async, "db_create_many_directory", db_create_many_directory, inject<WorkspaceDbState>("state"),
          arg<std::vector<Entity>>("items"));
  reg.add(Mode::Async, "db_create_many_image", db_create_many_image, inject<WorkspaceDbState>("state"),
          arg<std::vector<Entity>>("items"));
  reg.add(Mode::Async, "db_create_many_canvas", db_create_many_canvas, inject<WorkspaceDbState>("state"),
          arg<std::vector<Entity>>("items"));
  register_upsert_commands(reg);
  register_tag_create_commands(reg);
  register_profile_create_commands(reg);
}

}  // namespace lumora::db::commands
