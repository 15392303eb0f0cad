/*
 * Builds one error of each kind, some with several payloads, and compares its three texts:
 * display() for logs or users, debug() in a quoted, constructor-like form, and db_error_message(),
 * which takes a fallback from the caller. The remaining tests pin the numeric order of the kinds,
 * the escaping that debug() applies to its payloads, and the text an SQLite result code gets when
 * no connection is at hand. The tests share only the fallback string and can run in any order.
 */
#include "db/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace lumora::db {
namespace {

// Passed as the fallback text. The Io, Sqlite and Migration rows expect it back, so their details
// stay out of the message, while the other kinds expect their own wording.
constexpr const char* GENERIC = "workspace database operation failed";

TEST(DbError, EveryVariantDisplayDebugAndMessage) {
  struct Case {
    DbError error;
    DbError::Kind kind;
    const char* display;
    const char* debug;
    const char* message;
  };
  const Case cases[] = {
      {DbError::io(std::make_error_code(std::errc::no_such_file_or_directory)), DbError::Kind::Io,
       "io error: No such file or directory", "Io(Os { code: 2, message: \"No such file or directory\" })", GENERIC},
      {DbError::sqlite(SqliteError::failure(19, 2067, "UNIQUE constraint failed: t.x")), DbError::Kind::Sqlite,
       "sqlite error: UNIQUE constraint failed: t.x",
       "Sqlite(SqliteFailure(Error { code: ConstraintViolation, extended_code: 2067 }, Some(\"UNIQUE constraint "
       "failed: t.x\")))",
       GENERIC},
      {DbError::sqlite(SqliteError::condition(SqliteError::Kind::QueryReturnedNoRows, "query returned no rows")),
       DbError::Kind::Sqlite, "sqlite error: query returned no rows", "Sqlite(QueryReturnedNoRows)", GENERIC},
      {DbError::sqlite(SqliteError::condition(SqliteError::Kind::InvalidColumnIndex, "invalid column index: 7")),
       DbError::Kind::Sqlite, "sqlite error: invalid column index: 7",
       "Sqlite(InvalidColumnIndex(\"invalid column index: 7\"))", GENERIC},
      {DbError::migration("V3 failed"), DbError::Kind::Migration, "migration error: V3 failed",
       "Migration(\"V3 failed\")", GENERIC},
      {DbError::lock_poisoned(), DbError::Kind::LockPoisoned, "mutex poisoned", "LockPoisoned", "db lock poisoned"},
      {DbError::workspace_mismatch("entity e1"), DbError::Kind::WorkspaceMismatch, "workspace mismatch: entity e1",
       "WorkspaceMismatch(\"entity e1\")", "workspace mismatch: entity e1"},
      {DbError::invalid_link_endpoint_kind("tag"), DbError::Kind::InvalidLinkEndpointKind,
       "invalid link endpoint kind: tag", "InvalidLinkEndpointKind(\"tag\")", "invalid link endpoint kind: tag"},
      {DbError::invalid_link_member_folder("f2"), DbError::Kind::InvalidLinkMemberFolder,
       "invalid link member folder: f2", "InvalidLinkMemberFolder(\"f2\")", "invalid link member folder: f2"},
      {DbError::other("unknown projection column: zz"), DbError::Kind::Other, "unknown projection column: zz",
       "Other(\"unknown projection column: zz\")", "unknown projection column: zz"},
      {DbError::other(""), DbError::Kind::Other, "", "Other(\"\")", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.display(), c.display);
    // The fmt formatter has to give the same text as display(), since callers may use either one.
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(db_error_message(c.error, GENERIC), c.message);
  }
}

TEST(DbError, VariantOrderIsFixed) {
  const DbError::Kind order[] = {
      DbError::Kind::Io, DbError::Kind::Sqlite, DbError::Kind::Migration, DbError::Kind::LockPoisoned,
      DbError::Kind::WorkspaceMismatch, DbError::Kind::InvalidLinkEndpointKind, DbError::Kind::InvalidLinkMemberFolder,
      DbError::Kind::Other,
  };
  // The bound equals the number of kinds listed above. A new kind needs an entry in the array and
  // a higher bound, or it goes unchecked.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<int>(order[i]), i);
}

TEST(DbError, DebugQuoteEscapesQuotesAndControlBytes) {
  struct Case {
    // A std::string, because one input holds a NUL byte: "x\0y" is built with length 3, where a
    // plain C string would end after x.
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"l1\nl2\r\t", "\"l1\\nl2\\r\\t\""},
      {std::string("x\0y", 3), "\"x\\0y\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quote(c.in), c.out);
  // A payload inside a variant goes through the same escaping as a direct debug_quote call.
  EXPECT_EQ(DbError::workspace_mismatch("a\"b\n").debug(), "WorkspaceMismatch(\"a\\\"b\\n\")");
}

TEST(DbError, FromSqliteWithoutHandleUsesEngineText) {
  // With a null handle there is no connection to ask for a message, so the text has to come from
  // the result code alone.
  const DbError e = DbError::from_sqlite(nullptr, 5);  // SQLITE_BUSY
  ASSERT_NE(e.as_sqlite(), nullptr);
  EXPECT_EQ(e.as_sqlite()->code, 5);
  EXPECT_EQ(e.display(), "sqlite error: database is locked");
}

}  // namespace
}  // namespace lumora::db
