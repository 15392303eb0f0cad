/*
 * Creates tag-family rows and creators, each after a look-up by name in the same write transaction
 * as the insert. The two differ in what a taken name means: the tag family answers the row already
 * there, while a creator is blocked with null. In both, the transaction's value carries that
 * outcome out, and engine errors travel separately. One table of command names and kinds registers
 * the tag-family commands over a shared body.
 */
#include "db/commands/tag_create.hpp"

#include "db/commands/entity_create.hpp"
#include "db/commands/helpers.hpp"
#include "db/commands/insert.hpp"
#include "db/entity_row.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

namespace lumora::db::commands {
namespace {

// Both look-ups skip soft-deleted rows, so a name in the trash can be used again. This one
// compares nameLower, the other the name itself.
constexpr const char* TAG_FAMILY_BY_NAME_SQL =
    "SELECT * FROM entities WHERE kind = ?1 AND workspaceId = ?2 AND nameLower = ?3 AND deletedAt IS NULL LIMIT 1";
constexpr const char* CREATOR_TAKEN_SQL =
    "SELECT 1 FROM entities WHERE kind = 'creator' AND workspaceId = ?1 AND name = ?2 AND deletedAt IS NULL LIMIT 1";

}  // namespace

Result<std::optional<Entity>, DbError> find_tag_family_by_name(Connection& tx, EntityKind kind,
                                                               std::string_view workspace_id, std::string_view name) {
  auto st = tx.prepare(TAG_FAMILY_BY_NAME_SQL);
  if (!st) return Err<DbError>{std::move(st).error()};
  // The binds run as a chain: once one fails, the later ones are skipped and `b` still holds the
  // first error for the single test below.
  DbStatus b = st->bind_text(1, entity_kind_as_str(kind));
  if (b) b = st->bind_text(2, workspace_id);
  if (b) b = st->bind_text(3, unicode_lower(name));
  if (!b) return Err<DbError>{b.error()};
  auto row = st->step();
  if (!row) return Err<DbError>{std::move(row).error()};
  if (!*row) return std::optional<Entity>{};
  auto e = entity_from_row(*st);
  if (!e) return Err<DbError>{std::move(e).error()};
  return std::optional<Entity>{std::move(e).value()};
}

Result<bool, DbError> creator_name_available(Connection& tx, std::string_view workspace_id, std::string_view name) {
  auto st = tx.prepare(CREATOR_TAKEN_SQL);
  if (!st) return Err<DbError>{std::move(st).error()};
  DbStatus b = st->bind_text(1, workspace_id);
  if (b) b = st->bind_text(2, name);
  if (!b) return Err<DbError>{b.error()};
  auto row = st->step();
  if (!row) return Err<DbError>{std::move(row).error()};
  // Stepping onto a row means the name is taken, hence the negation.
  return !*row;
}

Result<dispatch::RawJson, std::string> create_tag_family_entity(WorkspaceDbState& state, const Entity& entity,
                                                                EntityKind kind, std::string_view command) {
  if (auto k = check_kind(kind, entity); !k) return err(k.error());
  // A view into the entity, which outlives the transaction below. A missing name is looked up as
  // the empty string.
  const std::string_view name = entity.name ? std::string_view(*entity.name) : std::string_view();
  auto r = with_workspace_db(state, [&](WorkspaceDb& db) {
    return in_write_transaction(db, [&](Connection& tx) -> Result<std::optional<Entity>, DbError> {
      auto found = find_tag_family_by_name(tx, kind, entity.workspaceId.value_or(""), name);
      if (!found) return Err<DbError>{std::move(found).error()};
      // For a stored tag "Sky", a request for "SKY" lowers to "sky", matches, and answers the
      // stored row with its own id and spelling. The sent entity is dropped.
      if (*found) {
        log::info(CREATE_TARGET, "[{}] returning existing entity for name: {}", command, name);
        return found;
      }
      if (auto ins = insert_entity(tx, entity); !ins) return Err<DbError>{ins.error()};
      // Empty means the insert took place, so the caller answers with the entity it sent. A filled
      // optional means an existing row was found.
      return std::optional<Entity>{};
    });
  });
  if (!r) return err(std::move(r).error());
  // The stored row when the name was taken (its own id), else as sent.
  return entity_answer(*r ? **r : entity);
}

Result<std::optional<dispatch::RawJson>, std::string> db_create_one_creator(WorkspaceDbState& state, Entity entity) {
  if (auto k = check_kind(EntityKind::Creator, entity); !k) return err(k.error());
  const std::string_view name = entity.name ? std::string_view(*entity.name) : std::string_view();
  auto stored = with_workspace_db(state, [&](WorkspaceDb& db) {
    return in_write_transaction(db, [&](Connection& tx) -> Result<bool, DbError> {
      auto free = creator_name_available(tx, entity.workspaceId.value_or(""), name);
      if (!free) return Err<DbError>{std::move(free).error()};
      // False is a normal result here: nothing has been written, and the caller turns it into null
      // rather than an error.
      if (!*free) {
        log::warn(CREATE_TARGET, "[db_create_one_creator] duplicate blocked: {}", name);
        return false;
      }
      if (auto ins = insert_entity(tx, entity); !ins) return Err<DbError>{ins.error()};
      return true;
    });
  });
  if (!stored) return err(std::move(stored).error());
  if (!*stored) return std::optional<dispatch::RawJson>{};
  return std::optional<dispatch::RawJson>{entity_answer(entity)};
}

void register_tag_create_commands(dispatch::CommandRegistry& reg) {
  using dispatch::Mode;
  using dispatch::arg;
  using dispatch::inject;
  // One row per command. The name serves both for registration and as the prefix of the log line,
  // so the two cannot drift apart.
  struct Family {
    const char* command;
    EntityKind kind;
  };
  static constexpr Family FAMILY[] = {
      {"db_create_one_tag", EntityKind::Tag},
      {"db_create_one_tag_group", EntityKind::TagGroup},
      {"db_create_one_tag_hierarchy", EntityKind::TagHierarchy},
      {"db_create_one_tag_link", EntityKind::TagLink},
      {"db_create_one_tag_color_group", EntityKind::TagColorGroup},
  };
  for (const Family& f : FAMILY) {
    // The handler runs after this loop has ended, so it keeps its own copy of `f`. The copied
    // command pointer stays valid because it refers to a string literal.
    reg.add(
        Mode::Async, f.command,
        [f](WorkspaceDbState& state, Entity entity) { return create_tag_family_entity(state, entity, f.kind, f.command); },
        inject<WorkspaceDbState>("state"), arg<Entity>("entity"));
  }
  reg.add(Mode::Async, "db_create_one_creator", db_create_one_creator, inject<WorkspaceDbState>("state"),
          arg<Entity>("entity"));
}

}  // namespace lumora::db::commands
