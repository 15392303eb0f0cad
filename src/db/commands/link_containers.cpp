#include "db/commands/link_containers.hpp"

namespace lumora::db::commands {

namespace {
Result<bool, DbError> exists(Connection& c, const char* sql, const std::string& id) {
  auto st = c.prepare(sql);
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto b = st->bind_text(1, id); !b) return Err<DbError>{b.error()};
  auto row = st->step();
  if (!row) return Err<DbError>{std::move(row).error()};
  return *row;
}
}  // namespace

Result<void, DbError> abandon_container_if_sparse(Connection& tx, const std::string& id, const std::string& now) {
  auto is_container = exists(tx, "SELECT 1 FROM entities WHERE id = ?1 AND kind = 'linkContainer'", id);
  if (!is_container) return Err<DbError>{std::move(is_container).error()};
  if (!*is_container) return {};
  std::int64_t live = 0;
  {
    auto st = tx.prepare("SELECT COUNT(*) FROM entity_link WHERE toId = ?1 AND deletedAt IS NULL");
    if (!st) return Err<DbError>{std::move(st).error()};
    if (auto b = st->bind_text(1, id); !b) return b;
    auto row = st->step();
    if (!row) return Err<DbError>{std::move(row).error()};
    auto n = st->get_int64(0);
    if (!n) return Err<DbError>{std::move(n).error()};
    live = *n;
  }
  if (live > 1) return {};
  {
    auto st = tx.prepare("UPDATE entity_link SET deletedAt = ?1, updatedAt = ?1 WHERE toId = ?2 AND deletedAt IS NULL");
    if (!st) return Err<DbError>{std::move(st).error()};
    if (auto b = st->bind_text(1, now); !b) return b;
    if (auto b = st->bind_text(2, id); !b) return b;
    if (auto r = st->step(); !r) return Err<DbError>{std::move(r).error()};
  }
  auto st = tx.prepare("DELETE FROM entities WHERE id = ?1 AND kind = 'linkContainer'");
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto b = st->bind_text(1, id); !b) return b;
  if (auto r = st->step(); !r) return Err<DbError>{std::move(r).error()};
  return {};
}

}  // namespace lumora::db::commands
