// Reads back the file and folder rows of a workspace database for the
// resolver, reconcile and index tests.
#pragma once
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/entity_row.hpp"
#include "support/command_fixture.hpp"

namespace lumora::test {

// The optional fields keep a database NULL apart from an empty text, so a test can tell "no
// parent" from a blank one.
struct RowView {
  std::string id, kind, updatedAt;
  std::optional<std::string> parentId, parentPath, deletedAt, phash, rootId, fileType, nameLower, userId;
  std::optional<std::int64_t> size;
};

// "path|name" → row, for every file and folder row.
inline std::map<std::string, RowView> read_rows(db::WorkspaceDb& db) {
  std::map<std::string, RowView> out;
  auto r = db.checkout_reader();
  EXPECT_TRUE(r);
  auto st = (*r)->prepare(
      "SELECT id, kind, updatedAt, parentId, parentPath, deletedAt, phash, rootId, fileType, nameLower, userId, "
      "sizeInBytes, path, name FROM entities WHERE kind IN ('file', 'directory')");
  EXPECT_TRUE(st);
  // A failed read also comes back as nullopt, like a NULL. The columns dereferenced below must
  // therefore hold a value in every row.
  auto opt = [&](int i) -> std::optional<std::string> {
    auto v = st->get_optional_text(i);
    if (!v || !*v) return std::nullopt;
    return std::string(**v);
  };
  while (true) {
    auto row = st->step();
    EXPECT_TRUE(row);
    // EXPECT does not leave the loop, so a failed step has to break here or it would repeat.
    if (!row || !*row) break;
    RowView v;
    v.id = *opt(0);
    v.kind = *opt(1);
    v.updatedAt = *opt(2);
    v.parentId = opt(3);
    v.parentPath = opt(4);
    v.deletedAt = opt(5);
    v.phash = opt(6);
    v.rootId = opt(7);
    v.fileType = opt(8);
    v.nameLower = opt(9);
    v.userId = opt(10);
    auto size = st->get_optional_int64(11);
    if (size) v.size = *size;
    // The key has no root or workspace in it: of two rows at one relative place in different
    // roots, the one read last stays. Trashed rows are included.
    out[opt(12).value_or("") + "|" + opt(13).value_or("")] = v;
  }
  return out;
}

inline db::WorkspaceDbHandle open_workspace_db(const std::filesystem::path& file) {
  auto db = db::WorkspaceDb::open(file);
  EXPECT_TRUE(db) << (db ? "" : db.error().debug());
  return *db;
}

// A failed ASSERT leaves this helper but not the calling test, which runs on with the failure
// recorded.
inline void exec_sql(db::WorkspaceDb& db, const std::string& sql) {
  auto w = db.lock_writer();
  ASSERT_TRUE(w);
  auto r = (*w)->exec(sql);
  ASSERT_TRUE(r) << r.error().debug();
}

}  // namespace lumora::test
