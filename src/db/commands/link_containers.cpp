/*
 * Removes a link container that has fewer than two live links, using statements run on the
 * caller's connection. Two look-ups come first, one for the row's kind and one for its live links,
 * and the writes follow only when both allow it, so the early false answers change nothing.
 */
#include "db/commands/link_containers.hpp"

namespace lumora::db::commands {

namespace {
using R = Result<bool, DbError>;

Result<Statement, DbError> prepared(Connection& c, const char* sql, const std::string& a,
                                    const std::string* b = nullptr) {
  auto st = c.prepare_cached(sql);
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto r = st->bind_text(1, a); !r) return Err<DbError>{r.error()};
  if (b)
    if (auto r = st->bind_text(2, *b); !r) return Err<DbError>{r.error()};
  return std::move(st).value();
}
}  // namespace

Result<bool, DbError> abandon_container_if_sparse(Connection& tx, const std::string& id, const std::string& now) {
  {
    // The UPDATE below does not test the kind. Without this look-up, an entity of another kind
    // with one live link would lose that link.
    auto st = prepared(tx, "SELECT 1 FROM entities WHERE id = ?1 AND kind = 'linkContainer'", id);
    if (!st) return R(Err<DbError>{std::move(st).error()});
    auto row = st->step();
    if (!row) return R(Err<DbError>{std::move(row).error()});
    if (!*row) return false;
  }
  std::int64_t live = 0;
  {
    auto st = prepared(tx, "SELECT COUNT(*) FROM entity_link WHERE toId = ?1 AND deletedAt IS NULL", id);
    if (!st) return R(Err<DbError>{std::move(st).error()});
    auto row = st->step();
    if (!row) return R(Err<DbError>{std::move(row).error()});
    auto n = st->get_int64(0);
    if (!n) return R(Err<DbError>{std::move(n).error()});
    live = *n;
  }
  // With 2 live links the group stays; with 1 the link is soft-deleted, then the row goes; with 0
  // the row goes at once.
  if (live > 1) return false;
  if (live == 1) {
    auto st = prepared(tx, "UPDATE entity_link SET deletedAt = ?1, updatedAt = ?1 WHERE toId = ?2 AND deletedAt IS NULL",
                       now, &id);
    if (!st) return R(Err<DbError>{std::move(st).error()});
    if (auto r = st->step(); !r) return R(Err<DbError>{std::move(r).error()});
  }
  auto st = prepared(tx, "DELETE FROM entities WHERE id = ?1 AND kind = 'linkContainer'", id);
  if (!st) return R(Err<DbError>{std::move(st).error()});
  if (auto r = st->step(); !r) return R(Err<DbError>{std::move(r).error()});
  // Counts the DELETE just run, so no other statement may come between.
  return tx.changes() > 0;
}

}  // namespace lumora::db::commands
