/*
 * Trashes, restores and erases rows of the entities table, one id or a list at a time, and
 * registers the commands for it. A one-id command goes through run_one, which offers the same
 * operation to the workspace database and then, if no row changed there, to the profile database.
 * A list command holds the writer lock and one immediate transaction from its first row to the
 * commit, so an error on the way returns early with nothing committed. The row statements run
 * through run_texts, and bulk updates run between dropping the entities_au trigger and creating it
 * again.
 */
#include "db/commands/delete.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/commands/helpers.hpp"
#include "db/commands/link_containers.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "base/log.hpp"
#include "base/time.hpp"

namespace lumora::db::commands {

namespace {

// The link update binds the chunk's ids plus two time stamps.
constexpr std::size_t ID_CHUNK = static_cast<std::size_t>(Connection::VARIABLE_LIMIT) - 2;

// There is no test of deletedAt, so a row already in the trash matches again, gets the new time in
// both columns and counts as a change.
constexpr std::string_view SOFT_DELETE_SQL = "UPDATE entities SET deletedAt = ?1, updatedAt = ?2 WHERE id = ?3";
// The last test keeps a row from blocking itself. A row that is already live therefore matches
// too: it gets a new updatedAt and counts as changed.
constexpr std::string_view RESTORE_SQL =
    "UPDATE entities SET deletedAt = NULL, updatedAt = ?1 WHERE id = ?2 AND NOT EXISTS ( SELECT 1 FROM entities live "
    "WHERE live.workspaceId IS entities.workspaceId AND live.kind = entities.kind AND live.rootId IS entities.rootId "
    "AND live.path IS entities.path AND live.name IS entities.name AND live.deletedAt IS NULL AND live.id != "
    "entities.id )";
constexpr std::string_view HARD_DELETE_SQL = "DELETE FROM entities WHERE id = ?1";

// T cannot be deduced from the error, so callers name the value type of their own Result. That
// lets a failure from a call with one value type leave a function that returns another.
template <class T>
Result<T, DbError> delete_fail(DbError e) {
  return Err<DbError>{std::move(e)};
}

// Binds the texts to ?1.. and runs the statement once; the rows changed.
Result<std::int64_t, DbError> run_texts(Connection& c, Statement& st, std::span<const std::string_view> texts) {
  // A statement that has been stepped must be reset before new values can be bound, and the list
  // loops reuse one prepared statement for every id.
  if (auto r = st.reset(); !r) return delete_fail<std::int64_t>(r.error());
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (auto r = st.bind_text(static_cast<int>(i + 1), texts[i]); !r) return delete_fail<std::int64_t>(r.error());
  // These statements return no rows, so a single step runs them to the end.
  if (auto r = st.step(); !r) return delete_fail<std::int64_t>(std::move(r).error());
  // The count belongs to the latest statement on the connection, so it is read before anything
  // else runs there.
  return c.changes();
}

// For a statement needed once: prepared here, run through run_texts and dropped on return. Outside
// a transaction SQLite commits it by itself, which the one-id row operations rely on.
Result<std::int64_t, DbError> run_once(Connection& c, std::string_view sql, std::span<const std::string_view> texts) {
  auto st = c.prepare(sql);
  if (!st) return delete_fail<std::int64_t>(std::move(st).error());
  return run_texts(c, *st, texts);
}

// "?1, ?2, ..., ?n".
std::string numbered_placeholders(std::size_t n) {
  std::string s;
  // Eight characters hold one entry with its separator up to five digits, as in "?12345, ", so the
  // string need not grow while it is filled.
  s.reserve(n * 8);
  for (std::size_t i = 1; i <= n; ++i) {
    if (i > 1) s += ", ";
    s += '?';
    s += std::to_string(i);
  }
  return s;
}

// SQLite numbers parameters from 1, hence i + 1. Both callers build their placeholders from the
// same span, so the numbers agree.
DbStatus bind_ids(Statement& st, std::span<const std::string> ids) {
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (auto r = st.bind_text(static_cast<int>(i + 1), ids[i]); !r) return r;
  return {};
}

// Targets of the live links leaving the rows, first sighting first.
DbStatus collect_link_targets(Connection& tx, std::span<const std::string> ids, std::vector<std::string>& targets,
                              std::unordered_set<std::string>& seen) {
  // DISTINCT drops repeats within one chunk only. Two chunks can name the same target, and seen,
  // which the caller keeps across chunks, catches those.
  auto st = tx.prepare("SELECT DISTINCT toId FROM entity_link WHERE fromId IN (" + numbered_placeholders(ids.size()) +
                       ") AND deletedAt IS NULL");
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto r = bind_ids(*st, ids); !r) return r;
  for (;;) {
    auto more = st->step();
    if (!more) return Err<DbError>{std::move(more).error()};
    if (!*more) return {};
    auto id = st->get_text(0);
    if (!id) return Err<DbError>{std::move(id).error()};
    // Copied at once, because the text SQLite hands out does not survive the next step.
    std::string t(*id);
    if (seen.insert(t).second) targets.push_back(std::move(t));
  }
}

DbStatus trash_outgoing_links(Connection& tx, std::span<const std::string> ids, const std::string& now) {
  const std::size_t n = ids.size();
  // The ids take ?1 to ?n so that bind_ids fits unchanged, and the stamps follow. For three ids
  // the text reads SET deletedAt = ?4, updatedAt = ?5 WHERE fromId IN (?1, ?2, ?3). Links already
  // in the trash keep their old stamps.
  auto st = tx.prepare(fmt::format("UPDATE entity_link SET deletedAt = ?{}, updatedAt = ?{} WHERE fromId IN ({}) AND "
                                   "deletedAt IS NULL",
                                   n + 1, n + 2, numbered_placeholders(n)));
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto r = bind_ids(*st, ids); !r) return r;
  if (auto r = st->bind_text(static_cast<int>(n + 1), now); !r) return r;
  if (auto r = st->bind_text(static_cast<int>(n + 2), now); !r) return r;
  if (auto r = st->step(); !r) return Err<DbError>{std::move(r).error()};
  return {};
}

// The full-text trigger re-indexes a row after every update, whichever
// columns change. deletedAt and updatedAt are not indexed, so for these
// updates it would only rewrite each row's entry as it was, and that is
// most of the cost of a large list. Inside a write transaction (no other
// write can come between) the trigger is set aside for the row updates
// and put back word for word before anything else runs; a rollback would
// bring it back by itself.
class UpdateTriggerAside {
 public:
  // Reads the trigger's own CREATE text from sqlite_master, then drops the trigger. sql_ holds
  // that text for as long as the trigger is down; an empty sql_ means there is nothing to put
  // back, as outside a transaction or when no such trigger exists.
  static Result<UpdateTriggerAside, DbError> begin(Connection& tx) {
    UpdateTriggerAside aside(tx);
    if (!tx.in_transaction()) return aside;  // outside a transaction the drop would commit at once
    {
      // The inner scope ends this SELECT before the DROP, so no read of the schema table is open
      // while the schema changes. The text is copied out because it would go with the statement.
      auto st = tx.prepare("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = 'entities_au'");
      if (!st) return Err<DbError>{std::move(st).error()};
      auto row = st->step();
      if (!row) return Err<DbError>{std::move(row).error()};
      if (!*row) return aside;
      auto sql = st->get_text(0);
      if (!sql) return Err<DbError>{std::move(sql).error()};
      aside.sql_ = std::string(*sql);
    }
    if (auto r = tx.exec("DROP TRIGGER entities_au"); !r) {
      // After a failed drop the trigger is still there, so the destructor must not try to create
      // it again.
      aside.sql_.clear();
      return Err<DbError>{r.error()};
    }
    return aside;
  }

  // sql_ is cleared even when the exec fails, so the destructor never repeats an explicit call.
  // The good path calls this explicitly because the destructor has no way to report an error.
  DbStatus put_back() {
    if (sql_.empty()) return {};
    auto r = tx_->exec(sql_);
    sql_.clear();
    return r;
  }

  // A failed row update still puts it back, whatever the caller then does.
  ~UpdateTriggerAside() { (void)put_back(); }

  // Empties the source, so only the new object puts the trigger back. Otherwise the destructor of
  // a moved-from object would create it again before the row updates had run.
  UpdateTriggerAside(UpdateTriggerAside&& o) noexcept : tx_(o.tx_), sql_(std::exchange(o.sql_, {})) {}
  UpdateTriggerAside& operator=(UpdateTriggerAside&&) = delete;

 private:
  explicit UpdateTriggerAside(Connection& tx) : tx_(&tx) {}
  // Not owned: the connection must outlive this object, whose destructor may still run SQL on it.
  Connection* tx_;
  std::string sql_;
};

// The chunks of an id list that one statement can bind.
template <class F>
DbStatus for_each_chunk(std::span<const std::string> ids, F&& f) {
  // An empty list never reaches f. If ID_CHUNK were 5, 12 ids would go out as 5, 5 and 2. The
  // first error ends the walk, and undoing the earlier chunks is left to the surrounding
  // transaction.
  while (!ids.empty()) {
    const auto chunk = ids.first(std::min(ids.size(), ID_CHUNK));
    ids = ids.subspan(chunk.size());
    if (auto r = f(chunk); !r) return r;
  }
  return {};
}

// The whole list in one transaction under the writer lock; `per_id` runs
// one prepared statement for each id and the changes are summed.
// Updates (a time stamp given) set the full-text trigger aside meanwhile.
Result<std::uint64_t, DbError> each_id_in_one_transaction(WorkspaceDb& db, std::string_view sql,
                                                          const std::vector<std::string>& ids,
                                                          const std::string* now) {
  auto w = db.lock_writer();
  if (!w) return delete_fail<std::uint64_t>(std::move(w).error());
  Connection& c = **w;
  // Immediate mode takes SQLite's write lock now instead of at the first write, so a busy database
  // shows up before any row is touched.
  auto tx = Transaction::begin(c, Transaction::Mode::Immediate);
  if (!tx) return delete_fail<std::uint64_t>(std::move(tx).error());
  std::uint64_t count = 0;
  {
    // Lives in a scope inside that of tx, so on an early return the trigger is put back first and
    // the transaction ends after it.
    std::optional<UpdateTriggerAside> aside;
    // A hard delete passes no stamp and leaves the trigger alone; an empty list saves the drop and
    // the rebuild.
    if (now && !ids.empty()) {
      auto a = UpdateTriggerAside::begin(c);
      if (!a) return delete_fail<std::uint64_t>(std::move(a).error());
      aside.emplace(std::move(*a));
    }
    {
      // This scope ends the row statement before the trigger is created again.
      auto st = c.prepare(sql);
      if (!st) return delete_fail<std::uint64_t>(std::move(st).error());
      for (const auto& id : ids) {
        std::array<std::string_view, 2> texts{};
        std::size_t n = 0;
        // With a stamp the order is stamp, id, as ?1 and ?2 in RESTORE_SQL expect. HARD_DELETE_SQL
        // has only ?1, the id.
        if (now) texts[n++] = *now;
        texts[n++] = id;
        auto r = run_texts(c, *st, std::span(texts.data(), n));
        if (!r) return delete_fail<std::uint64_t>(std::move(r).error());
        // Counts add up per run. If two trashed rows with the same place and name are both listed,
        // the first comes back and adds 1, then blocks the second, which adds 0.
        count += static_cast<std::uint64_t>(*r);
      }
    }
    if (aside)
      if (auto r = aside->put_back(); !r) return delete_fail<std::uint64_t>(r.error());
  }
  if (auto r = tx->commit(); !r) return delete_fail<std::uint64_t>(r.error());
  return count;
}

// ---- one-id commands ----------------------------------------------------------

struct OneCommand {
  std::string_view name;     // also the log prefix
  std::string_view failure;  // the answer on a database error
};

// The handle in a cell without waiting on anything else; nullptr when none
// is open, an error when the state lock is poisoned.
Result<WorkspaceDbHandle> handle_of(DbCell& cell) {
  // The cell is locked only while the handle is copied out, so the database work that follows does
  // not hold the state lock.
  auto g = cell.lock();
  if (g.poisoned()) return err("db lock poisoned");
  return *g;
}

// op returns the rows changed or an error. Zero rows from the workspace sends the call on to the
// profile, and that covers a restore blocked by a live twin as well as an unknown id. A workspace
// error ends the call without trying the profile. Zero rows from both, or no open database at all,
// is still a success.
template <class Op>
Result<void> run_one(WorkspaceDbState& ws, ProfileDbState& profile, const OneCommand& cmd, Op&& op) {
  auto ws_db = handle_of(*ws.cell);
  if (!ws_db) return err(std::move(ws_db).error());
  if (*ws_db) {
    auto r = op(**ws_db);
    if (!r) {
      // The details go to the log; the caller gets only the fixed text in cmd.failure.
      log::error(DELETE_TARGET, "[{} workspace] {}", cmd.name, r.error().debug());
      return err(std::string(cmd.failure));
    }
    if (*r > 0) return {};
  }
  ws_db->reset();  // one database's lock at a time
  auto profile_db = handle_of(*profile.cell);
  if (!profile_db) return err(std::move(profile_db).error());
  if (*profile_db) {
    auto r = op(**profile_db);
    if (!r) {
      log::error(DELETE_TARGET, "[{} profile] {}", cmd.name, r.error().debug());
      return err(std::string(cmd.failure));
    }
  }
  return {};
}

Result<void> db_soft_delete_one(WorkspaceDbState& ws, ProfileDbState& profile, const std::string& id) {
  // Taken once outside the operation, so a second try on the profile database uses the same time.
  const std::string now = time::now_iso();
  return run_one(ws, profile, {"db_soft_delete_one", "soft delete failed"},
                 [&](WorkspaceDb& db) { return soft_delete_entity_row(db, id, now); });
}

Result<void> db_restore_one(WorkspaceDbState& ws, ProfileDbState& profile, const std::string& id) {
  const std::string now = time::now_iso();
  return run_one(ws, profile, {"db_restore_one", "restore failed"},
                 [&](WorkspaceDb& db) { return restore_entity_row(db, id, now); });
}

Result<void> db_hard_delete_one(WorkspaceDbState& ws, ProfileDbState& profile, const std::string& id) {
  return run_one(ws, profile, {"db_hard_delete_one", "hard delete failed"},
                 [&](WorkspaceDb& db) { return hard_delete_entity_row(db, id); });
}

// ---- list commands --------------------------------------------------------------

Result<std::uint64_t> db_soft_delete_many(WorkspaceDbState& state, const std::vector<std::string>& ids) {
  const std::string now = time::now_iso();
  return with_workspace_db(state, [&](WorkspaceDb& db) -> Result<std::uint64_t, DbError> {
    auto w = db.lock_writer();
    if (!w) return delete_fail<std::uint64_t>(std::move(w).error());
    auto tx = Transaction::begin(**w, Transaction::Mode::Immediate);
    if (!tx) return delete_fail<std::uint64_t>(std::move(tx).error());
    // The cascade neither locks nor commits; both are done here, and a failed commit discards the
    // count.
    auto n = soft_delete_cascade(**w, ids, now);
    if (!n) return n;
    if (auto r = tx->commit(); !r) return delete_fail<std::uint64_t>(r.error());
    return n;
  });
}

Result<std::uint64_t> db_restore_many(WorkspaceDbState& state, const std::vector<std::string>& ids) {
  const std::string now = time::now_iso();
  return with_workspace_db(state,
                           [&](WorkspaceDb& db) { return each_id_in_one_transaction(db, RESTORE_SQL, ids, &now); });
}

Result<std::uint64_t> db_hard_delete_many(WorkspaceDbState& state, const std::vector<std::string>& ids) {
  return with_workspace_db(
      state, [&](WorkspaceDb& db) { return each_id_in_one_transaction(db, HARD_DELETE_SQL, ids, nullptr); });
}

}  // namespace

// Takes no lock and opens no transaction, so it can take part in one the caller already holds.
Result<std::int64_t, DbError> delete_entity_by_id(Connection& c, std::string_view id) {
  const std::array<std::string_view, 1> texts{id};
  return run_once(c, HARD_DELETE_SQL, texts);
}

Result<std::int64_t, DbError> soft_delete_entity_row(WorkspaceDb& db, const std::string& id, const std::string& now) {
  auto w = db.lock_writer();
  if (!w) return delete_fail<std::int64_t>(std::move(w).error());
  const std::array<std::string_view, 3> texts{now, now, id};
  return run_once(**w, SOFT_DELETE_SQL, texts);
}

Result<std::int64_t, DbError> restore_entity_row(WorkspaceDb& db, const std::string& id, const std::string& now) {
  auto w = db.lock_writer();
  if (!w) return delete_fail<std::int64_t>(std::move(w).error());
  const std::array<std::string_view, 2> texts{now, id};
  return run_once(**w, RESTORE_SQL, texts);
}

Result<std::int64_t, DbError> hard_delete_entity_row(WorkspaceDb& db, const std::string& id) {
  auto w = db.lock_writer();
  if (!w) return delete_fail<std::int64_t>(std::move(w).error());
  return delete_entity_by_id(**w, id);
}

// The order of steps matters. Link targets are read first, since the query sees live links only
// and would miss them once they are trashed. The rows go next, then the links leaving them, and
// the groups are judged last.
Result<std::uint64_t, DbError> soft_delete_cascade(Connection& tx, std::span<const std::string> ids,
                                                   const std::string& now) {
  // Targets as they were before anything changed.
  std::vector<std::string> targets;
  std::unordered_set<std::string> seen;
  if (auto r = for_each_chunk(ids, [&](auto chunk) { return collect_link_targets(tx, chunk, targets, seen); }); !r)
    return delete_fail<std::uint64_t>(r.error());

  std::uint64_t count = 0;
  if (!ids.empty()) {
    auto aside = UpdateTriggerAside::begin(tx);
    if (!aside) return delete_fail<std::uint64_t>(std::move(aside).error());
    {
      auto st = tx.prepare(SOFT_DELETE_SQL);
      if (!st) return delete_fail<std::uint64_t>(std::move(st).error());
      for (const auto& id : ids) {
        const std::array<std::string_view, 3> texts{now, now, id};
        auto r = run_texts(tx, *st, texts);
        if (!r) return delete_fail<std::uint64_t>(std::move(r).error());
        count += static_cast<std::uint64_t>(*r);
      }
    }
    // Put back before links and groups are handled, so that any update to entities in those steps
    // fires the trigger again.
    if (auto r = aside->put_back(); !r) return delete_fail<std::uint64_t>(r.error());
  }

  // Links pointing at the rows stay live; only those leaving them go.
  if (auto r = for_each_chunk(ids, [&](auto chunk) { return trash_outgoing_links(tx, chunk, now); }); !r)
    return delete_fail<std::uint64_t>(r.error());

  // Runs after every chunk is done: a group judged between chunks could still count members whose
  // links are about to go.
  for (const auto& t : targets)
    if (auto r = abandon_container_if_sparse(tx, t, now); !r) return delete_fail<std::uint64_t>(r.error());
  return count;
}

// Each entry lists its sources in the order of the handler's parameters. The one-id handlers take
// both database states, the list handlers only the workspace one.
void register_delete_commands(dispatch::CommandRegistry& reg) {
  using dispatch::arg;
  using dispatch::inject;
  using dispatch::Mode;
  reg.add(Mode::Async, "db_soft_delete_one", db_soft_delete_one, inject<WorkspaceDbState>("wsState"),
          inject<ProfileDbState>("profileState"), arg<std::string>("id"));
  reg.add(Mode::Async, "db_restore_one", db_restore_one, inject<WorkspaceDbState>("wsState"),
          inject<ProfileDbState>("profileState"), arg<std::string>("id"));
  reg.add(Mode::Async, "db_hard_delete_one", db_hard_delete_one, inject<WorkspaceDbState>("wsState"),
          inject<ProfileDbState>("profileState"), arg<std::string>("id"));
  reg.add(Mode::Async, "db_soft_delete_many", db_soft_delete_many, inject<WorkspaceDbState>("state"),
          arg<std::vector<std::string>>("ids"));
  reg.add(Mode::Async, "db_restore_many", db_restore_many, inject<WorkspaceDbState>("state"),
          arg<std::vector<std::string>>("ids"));
  reg.add(Mode::Async, "db_hard_delete_many", db_hard_delete_many, inject<WorkspaceDbState>("state"),
          arg<std::vector<std::string>>("ids"));
}

}  // namespace lumora::db::commands
