/*
 * Exercises the SQLite wrapper against real databases, in memory or in temporary folders.
 * Connections prepare statements, statements bind values, step and read columns, and failures come
 * back as results holding a DbError. Transactions and savepoints undo their writes at the end of
 * their scope unless committed, and cached statements return to their connection the same way.
 * Many tests therefore use inner blocks to decide when an object ends, and objects that use a
 * connection must end before it does.
 */
#include "db/sqlite.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace lumora::db {
namespace {

Connection open_memory() {
  auto c = Connection::open_in_memory();
  // Throws because gtest's ASSERT macros work only in functions returning void; the exception
  // fails the calling test instead.
  if (!c) throw std::runtime_error(c.error().debug());
  return std::move(c).value();
}

void exec_ok(Connection& c, std::string_view sql) {
  auto r = c.exec(sql);
  ASSERT_TRUE(r.ok()) << r.error().debug();
}

std::int64_t count(Connection& c, std::string_view table) {
  // The table name is pasted into the text because SQL parameters can stand for values but not for
  // identifiers.
  auto st = c.prepare(fmt::format("SELECT count(*) FROM {}", table));
  EXPECT_TRUE(st.ok());
  EXPECT_TRUE(*st->step());
  return *st->get_int64(0);
}

// Moves the process into a folder for one test and back.
class InDir {
 public:
  // The working directory belongs to the whole process, so the old one is saved before the change
  // and restored by the destructor.
  explicit InDir(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDir() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(Sqlite, EveryConnectionHasVariableLimitAndNoExtensions) {
  test::TempDir dir;
  auto file = Connection::open(dir / "a.sqlite");
  ASSERT_TRUE(file.ok()) << file.error().debug();
  auto memory = Connection::open_in_memory();
  ASSERT_TRUE(memory.ok());
  for (const Connection* c : {&*file, &*memory}) {
    // A new limit of -1 only reads the current value and changes nothing.
    EXPECT_EQ(sqlite3_limit(c->raw(), SQLITE_LIMIT_VARIABLE_NUMBER, -1), 32766);
    int load = -1;
    // Here too -1 leaves the setting alone and writes its state to load, which starts at -1 so
    // that an unwritten value can't pass as 0.
    ASSERT_EQ(sqlite3_db_config(c->raw(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, -1, &load), SQLITE_OK);
    EXPECT_EQ(load, 0);
  }
  EXPECT_EQ(file->filename(), (dir / "a.sqlite").string());
}

TEST(Sqlite, FilePrefixedRelativePathStaysAFile) {
  // Read as URIs, these names would lose their prefix, and the parameters would ask for a
  // read-only open or an unknown VFS. Opened as plain paths, each one creates a file with exactly
  // that name.
  const char* names[] = {"file:foo.sqlite", "file:x.db?mode=ro", "file:y.db?vfs=nope"};
  for (const char* name : names) {
    test::TempDir dir;
    {
      // Declared before the connection, so the connection closes first. The block then restores
      // the working directory before the temporary folder is removed.
      InDir in(dir.path());
      auto c = Connection::open(name);
      ASSERT_TRUE(c.ok()) << name << ": " << c.error().debug();
      exec_ok(*c, "CREATE TABLE t(x)");
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / name)) << name;
  }
}

TEST(Sqlite, OpenFailureIsSqliteCannotOpen) {
  test::TempDir dir;
  // SQLite can create a missing file but not a missing folder, so this open has to fail.
  auto c = Connection::open(dir / "missing" / "a.sqlite");
  ASSERT_FALSE(c.ok());
  ASSERT_NE(c.error().as_sqlite(), nullptr);
  EXPECT_EQ(c.error().as_sqlite()->code, SQLITE_CANTOPEN);
}

TEST(Sqlite, UncommittedTransactionLeavesNothing) {
  auto c = open_memory();
  exec_ok(c, "CREATE TABLE t(x)");
  {
    auto tx = Transaction::begin(c, Transaction::Mode::Immediate);
    ASSERT_TRUE(tx.ok());
    exec_ok(c, "INSERT INTO t VALUES (1), (2)");
    // The connection sees its own uncommitted rows; the count falls back to 0 once tx ends without
    // a commit.
    EXPECT_EQ(count(c, "t"), 2);
  }
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(count(c, "t"), 0);
}

TEST(Sqlite, RolledBackSavepointKeepsOuterWritesOnly) {
  auto c = open_memory();
  exec_ok(c, "CREATE TABLE t(x)");
  {
    auto tx = Transaction::begin(c);
    ASSERT_TRUE(tx.ok());
    exec_ok(c, "INSERT INTO t VALUES ('outer')");
    {
      // The quotes in the name check that it is escaped as an identifier in the savepoint
      // statements. Ending this block without a commit undoes only the row 'inner'.
      auto sp = Savepoint::begin(c, "inner \"sp\"");
      ASSERT_TRUE(sp.ok()) << sp.error().debug();
      exec_ok(c, "INSERT INTO t VALUES ('inner')");
    }
    {
      auto kept = Savepoint::begin(c, "kept");
      ASSERT_TRUE(kept.ok());
      exec_ok(c, "INSERT INTO t VALUES ('kept')");
      ASSERT_TRUE(kept->commit().ok());
    }
    // Committing the savepoint alone doesn't make its row permanent; this outer commit does so for
    // 'outer' and 'kept'.
    ASSERT_TRUE(tx->commit().ok());
  }
  auto st = c.prepare("SELECT group_concat(x, ',') FROM (SELECT x FROM t ORDER BY rowid)");
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(*st->get_text(0), "outer,kept");
}

TEST(Sqlite, UniqueViolationCarriesExtendedCodeAndMessage) {
  auto c = open_memory();
  exec_ok(c, "CREATE TABLE t(x UNIQUE); INSERT INTO t VALUES (1)");
  auto st = c.prepare("INSERT INTO t VALUES (?1)");
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(st->bind_int64(1, 1).ok());
  auto r = st->step();
  ASSERT_FALSE(r.ok());
  const DbError& e = r.error();
  ASSERT_EQ(e.kind(), DbError::Kind::Sqlite);
  EXPECT_EQ(e.as_sqlite()->code, SQLITE_CONSTRAINT);
  // The extended code carries the primary code in its low byte: 2067 is 8 * 256 + 19, and 19 is
  // SQLITE_CONSTRAINT.
  EXPECT_EQ(e.as_sqlite()->extended_code, 2067);
  EXPECT_EQ(e.display(), "sqlite error: UNIQUE constraint failed: t.x");
  EXPECT_EQ(e.debug(),
            "Sqlite(SqliteFailure(Error { code: ConstraintViolation, extended_code: 2067 }, "
            "Some(\"UNIQUE constraint failed: t.x\")))");
  EXPECT_EQ(db_error_message(e, "workspace database operation failed"), "workspace database operation failed");
  // The same failure through exec.
  auto x = c.exec("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(x.ok());
  EXPECT_EQ(x.error().as_sqlite()->extended_code, 2067);
}

TEST(Sqlite, ValuesRoundTripThroughBindAndGet) {
  auto c = open_memory();
  // The integer is one beyond 2^53 in size, so a detour through double would change it. The text
  // holds a NUL byte within its 7 bytes, and the empty blob and empty string must not turn into
  // NULL.
  const Value values[] = {
      Value{}, Value{std::int64_t{-9007199254740993}}, Value{0.5}, Value{std::string("h\xC3\xA9\0llo", 7)},
      Value{Blob{0, 1, 255}}, Value{Blob{}}, Value{std::string()},
  };
  auto st = c.prepare("SELECT ?1, typeof(?1)");
  ASSERT_TRUE(st.ok());
  const char* types[] = {"null", "integer", "real", "text", "blob", "blob", "text"};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    // SQLite refuses to bind to a statement that is still on a row, so each round after the first
    // needs this reset.
    ASSERT_TRUE(st->reset().ok());
    ASSERT_TRUE(st->bind_all(std::span(&values[i], 1)).ok());
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*st->get_value(0), values[i]) << i;
    EXPECT_EQ(*st->get_text(1), types[i]) << i;
  }
}

TEST(Sqlite, GettersCheckStorageClassAndIndex) {
  auto c = open_memory();
  auto st = c.prepare("SELECT 'abc' AS s, 42 AS i, NULL AS n, 1.5 AS f, x'00' AS b");
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(*st->step());
  using K = SqliteError::Kind;
  struct Case {
    const char* what;
    bool ok;
  };
  // A getter that succeeds maps to Failure, a kind that no case expects, so a wrong success shows
  // up as a failed case.
  auto kind_of = [](const auto& r) { return r.ok() ? K::Failure : r.error().as_sqlite()->kind; };
  const Case cases[] = {
      {"text as int64", kind_of(st->get_int64(0)) == K::InvalidColumnType},
      {"null as int64", kind_of(st->get_int64(2)) == K::InvalidColumnType},
      {"int as text", kind_of(st->get_text(1)) == K::InvalidColumnType},
      {"real as int64", kind_of(st->get_int64(3)) == K::InvalidColumnType},
      {"blob as text", kind_of(st->get_text(4)) == K::InvalidColumnType},
      {"text as optional int64", kind_of(st->get_optional_int64(0)) == K::InvalidColumnType},
      {"index past end", kind_of(st->get_int64(5)) == K::InvalidColumnIndex},
      {"negative index", kind_of(st->get_text(-1)) == K::InvalidColumnIndex},
      {"unknown name", kind_of(st->column_index("nope")) == K::InvalidColumnName},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.ok) << c.what;

  auto bad = st->get_int64(0);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().display(), "sqlite error: invalid column type text at index 0, name s; wanted integer");

  EXPECT_EQ(*st->get_int64(1), 42);
  EXPECT_EQ(*st->get_double(1), 42.0);  // integers widen to real
  EXPECT_EQ(*st->get_bool(1), true);
  // The optional getters turn only NULL into nullopt; a value of the wrong type is still an error,
  // as the text case above shows.
  EXPECT_EQ(*st->get_optional_int64(2), std::nullopt);
  EXPECT_EQ(*st->get_optional_text(2), std::nullopt);
  EXPECT_EQ(*st->get_optional_double(3), 1.5);
  EXPECT_EQ(*st->column_index("f"), 3);
  EXPECT_EQ(st->column_name(4), "b");
  EXPECT_EQ(st->column_count(), 5);
}

TEST(Sqlite, WrongParameterCountIsAnError) {
  auto c = open_memory();
  auto st = c.prepare("SELECT ?1 + ?2");
  ASSERT_TRUE(st.ok());
  const Value one[] = {Value{std::int64_t{1}}};
  // The query has two parameters and the list one value, so bind_all has to report the mismatch
  // instead of leaving ?2 as NULL.
  auto r = st->bind_all(one);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().as_sqlite()->kind, SqliteError::Kind::InvalidParameterCount);
  EXPECT_EQ(r.error().display(), "sqlite error: wrong number of parameters passed to query. got 1, needed 2");
}

TEST(Sqlite, RowidChangesAndPrepareErrors) {
  auto c = open_memory();
  exec_ok(c, "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3)");
  EXPECT_EQ(c.last_insert_rowid(), 3);
  exec_ok(c, "UPDATE t SET x = x + 1 WHERE x > 1");
  // Of the values 1, 2 and 3 only the last two pass x > 1, so two rows count as changed.
  EXPECT_EQ(c.changes(), 2);
  auto bad = c.prepare("SELEC 1");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().as_sqlite()->code, SQLITE_ERROR);
  EXPECT_NE(bad.error().display().find("syntax error"), std::string::npos) << bad.error().display();
  EXPECT_TRUE(c.busy_timeout(5000).ok());
}

TEST(Sqlite, CachedStatementsAreLentOnceAndComeBackClean) {
  auto conn = Connection::open_in_memory().value();
  ASSERT_TRUE(conn.exec("CREATE TABLE t(v INTEGER); INSERT INTO t VALUES (1), (2), (3)"));
  const char* sql = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";
  sqlite3_stmt* first_raw = nullptr;
  {
    auto a = conn.prepare_cached(sql).value();
    // Kept only to compare addresses later, to tell whether the same compiled statement is lent
    // again.
    first_raw = a.raw();
    ASSERT_TRUE(a.bind_int64(1, 2));
    ASSERT_TRUE(*a.step());  // left mid-way
    // While it is out, the same text gets a statement of its own.
    auto b = conn.prepare_cached(sql).value();
    // Sharing one statement would let the binding and steps of b disturb a, which is still on a
    // row.
    EXPECT_NE(b.raw(), first_raw);
    ASSERT_TRUE(b.bind_int64(1, 3));
    ASSERT_TRUE(*b.step());
    EXPECT_EQ(*b.get_int64(0), 3);
  }
  // Back again: the same compiled statement, reset, no bindings kept.
  {
  auto c = conn.prepare_cached(sql).value();
  // b ends before a in the block above, so the statement of a is the last one handed back, and it
  // is the one lent here.
  EXPECT_EQ(c.raw(), first_raw);
  EXPECT_FALSE(*c.step());  // NULL binding: v >= NULL matches nothing
  // A statement that has been stepped must be reset before it takes a new binding, even when it
  // gave no row.
  ASSERT_TRUE(c.reset());
  ASSERT_TRUE(c.bind_int64(1, 1));
  ASSERT_TRUE(*c.step());
  EXPECT_EQ(*c.get_int64(0), 1);
  }  // statements go back before their connection does
  // A moved connection keeps its cache; errors are not cached.
  Connection moved = std::move(conn);
  EXPECT_FALSE(moved.prepare_cached("SELECT nope FROM t"));
  // The failed prepare leaves the connection usable. As d is declared after moved, it ends first
  // and hands its statement back while the connection is still open.
  auto d = moved.prepare_cached("SELECT count(*) FROM t").value();
  ASSERT_TRUE(*d.step());
  EXPECT_EQ(*d.get_int64(0), 3);
}

}  // namespace
}  // namespace lumora::db
