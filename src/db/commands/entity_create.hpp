// The create commands for folders, images and canvases (one and many), and
// the helpers every whole-row create shares: the kind check, the one-write
// transaction under the writer lock, and the entity answer.
//
// Every create stores the record as the interface sent it; the back end
// derives only parentPath, nameLower and the default rootId. A create that a
// live twin blocks is no error: one-creates answer null, many-creates leave
// the item out of their count.
#pragma once
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/connection.hpp"
#include "db/entity_json.hpp"  // binds Entity arguments
#include "db/schema.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "base/result.hpp"

namespace lumora::db::commands {

// "expected kind {want}, got {e.kind}" by enumerator names, or success.
Result<void, std::string> check_kind(EntityKind want, const Entity& e);

// Runs `f(Connection&) -> Result<T, DbError>` in one transaction on the
// writer, holding the writer lock from before BEGIN until after COMMIT or
// ROLLBACK. A failure of `f` or of the commit rolls everything back.
template <class F>
auto in_write_transaction(WorkspaceDb& db, F&& f) -> std::invoke_result_t<F, Connection&> {
  using R = std::invoke_result_t<F, Connection&>;
  auto w = db.lock_writer();
  if (!w) return Err<DbError>{std::move(w).error()};
  auto tx = Transaction::begin(**w);
  if (!tx) return Err<DbError>{std::move(tx).error()};
  R r = std::forward<F>(f)(**w);
  if (!r) return r;  // the transaction's destructor rolls back
  if (auto c = tx->commit(); !c) return Err<DbError>{c.error()};
  return r;
}

// The entity's JSON form as a ready answer.
dispatch::RawJson entity_answer(const Entity& e);

// Folders, images and canvases. Kind (and fileType) checks come first and
// touch no database; then one transaction on the open workspace database.
Result<std::optional<dispatch::RawJson>, std::string> db_create_one_directory(WorkspaceDbState& state, Entity entity);
Result<std::optional<dispatch::RawJson>, std::string> db_create_one_image(WorkspaceDbState& state, Entity entity);
Result<std::optional<dispatch::RawJson>, std::string> db_create_one_canvas(WorkspaceDbState& state, Entity entity);
// Answer the rows inserted; the whole list is stored or none of it.
Result<std::uint64_t, std::string> db_create_many_directory(WorkspaceDbState& state, std::vector<Entity> items);
Result<std::uint64_t, std::string> db_create_many_image(WorkspaceDbState& state, std::vector<Entity> items);
Result<std::uint64_t, std::string> db_create_many_canvas(WorkspaceDbState& state, std::vector<Entity> items);

// Every create command of the entity writes: these six, the bulk upsert,
// the tag family and creator, and the user and workspace creates.
void register_create_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::db::commands
