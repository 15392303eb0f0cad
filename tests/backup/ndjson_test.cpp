// The export archive: its layout, row encoding, reading rules and the round
// trip through export and import.
#include "backup/ndjson.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "archive_fixtures.hpp"
#include "archive_read.hpp"
#include "backup/helpers.hpp"
#include "backup/recovery.hpp"
#include "backup/snapshot_take.hpp"
#include "backup/zip_writer.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "db/connection.hpp"
#include "db/migrations.hpp"

namespace lumora::backup::test {
namespace {

// Shared by the archive tests: it fills in export requests, runs exports and imports, and splits
// an exported table into lines. The sink captures this object, so TearDown removes it before the
// base class cleans up.
class Ndjson : public NoSleep {
 protected:
  void SetUp() override {
    NoSleep::SetUp();
    log::set_test_sink([this](log::Level l, std::string_view, std::string_view m) {
      if (l == log::Level::Warn) warnings_.emplace_back(m);
    });
  }
  void TearDown() override {
    log::set_test_sink(nullptr);
    NoSleep::TearDown();
  }
  // The staging folder lies below a folder that does not exist yet, so tests can tell from its
  // presence whether an export got as far as staging.
  ExportRequest request(const fs::path& source, const fs::path& dest) {
    ExportRequest r;
    r.source_db = source;
    r.destination = dest;
    r.staging_dir = tmp_ / "app" / "lumora-backup-staging";
    r.device_id = "1a2b3c4d5e6f7a8b";
    r.hostname = "host";
    r.app_version = "1.3.1";
    return r;
  }
  // gtest allows ASSERT only in functions that return void, so a failure is recorded with EXPECT
  // and an empty result is returned. A later at() on its row counts then throws and ends the test.
  ExportResult export_ok(const fs::path& source, const fs::path& dest) {
    auto r = export_workspace_ndjson(request(source, dest));
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : ExportResult{};
  }
  // Uses the build's latest schema version and leaves the limits at their defaults, so archives
  // exported by the same build are always of the current schema.
  Result<ImportResult, BackupError> import(const fs::path& archive, const fs::path& dest) {
    ImportRequest q;
    q.archive = archive;
    q.destination_db = dest;
    q.current_schema_version = static_cast<std::uint32_t>(db::latest_schema_version());
    return import_workspace_ndjson(q);
  }
  // Unpacks one table entry and cuts it at the newlines. It relies on each row ending in a
  // newline, the last one too, as the export writes them.
  std::vector<std::string> lines(const fs::path& archive, const std::string& table) {
    auto a = ExportArchive::open_file(archive);
    EXPECT_TRUE(a);
    std::string text = gunzip(entry_bytes(*a, table + ".ndjson.gz"));
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t nl = text.find('\n', at);
      out.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    return out;
  }
  std::vector<std::string> warnings_;
};

TEST_F(Ndjson, ArchiveLayoutManifestAndSidecar) {
  const fs::path db_path = tmp_ / "ws" / "lumora-db.sqlite";
  fs::create_directories(db_path.parent_path());
  make_workspace_db(db_path, 3, true);
  // Neither out nor new exists beforehand, so the export has to create the folders of its
  // destination.
  auto req = request(db_path, tmp_ / "out" / "new" / "backup.zip");
  req.workspace_roots = R"([{"id":"r1","path":"/lib","alias":null}])";
  req.origin_root_path = "/lib";
  auto r = export_workspace_ndjson(req);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->rowCountsPerTable.at("entities"), 3u);
  EXPECT_EQ(r->rowCountsPerTable.at("entity_embedding"), 3u);
  // Empty tables are listed with a count of 0, while the full-text table is left out altogether,
  // being an index that can be built again from the entities.
  EXPECT_EQ(r->rowCountsPerTable.at("entity_link"), 0u);
  EXPECT_FALSE(r->rowCountsPerTable.count("entities_fts"));
  // Hash and size describe the finished zip. They can be known only after the last byte is
  // written, so the manifest inside cannot carry them; its sha256 is empty and the sidecar holds
  // the real one.
  EXPECT_EQ(r->sha256, *sha256_file_hex(req.destination));
  EXPECT_EQ(r->byteSize, fs::file_size(req.destination));
  EXPECT_TRUE(fs::is_empty(req.staging_dir));

  auto a = ExportArchive::open_file(req.destination);
  ASSERT_TRUE(a) << a.error().display();
  ASSERT_FALSE(a->names().empty());
  EXPECT_EQ(a->names().back(), "manifest.json");
  // Leaves out the last name, the manifest, which stands after the tables and not in alphabetical
  // order.
  std::vector<std::string> sorted(a->names().begin(), a->names().end() - 1);
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
  // Table entries are gzip members already and deflating them again would gain little, so they are
  // stored. The manifest is plain JSON and is deflated.
  EXPECT_EQ(entry_method(*a, "entities.ndjson.gz"), ZIP_CM_STORE);
  EXPECT_EQ(entry_method(*a, "manifest.json"), ZIP_CM_DEFLATE);
  const std::string gz = entry_bytes(*a, "entity_link.ndjson.gz");
  // The length is given because the literal contains zero bytes, which would otherwise end the
  // string early. The header is the same for every export, so it cannot make two archives of the
  // same rows differ.
  EXPECT_EQ(gz.substr(0, 10), std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10));
  EXPECT_EQ(gunzip(gz), "");  // an empty table still has its member

  auto inside = read_export_manifest(*a);
  ASSERT_TRUE(inside) << inside.error().display();
  EXPECT_EQ(inside->sha256, "");
  EXPECT_EQ(inside->schemaVersion, static_cast<std::uint32_t>(db::latest_schema_version()));
  EXPECT_EQ(inside->originRootPath, "/lib");
  const std::string text = entry_bytes(*a, "manifest.json");
  // Parsing the manifest and writing it again gives the same bytes, so the reader loses no field
  // and the writer has one fixed form.
  EXPECT_EQ(text, export_manifest_text(*inside));
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\n  \"rowCounts\": {\n    \""), std::string::npos) << text;
  EXPECT_NE(text.find("\n    \"entities\": 3,\n"), std::string::npos) << text;

  auto side_text = read_file(path_with_suffix(req.destination, ".meta.json"));
  ASSERT_TRUE(side_text);
  auto side = parse_export_manifest(*side_text);
  ASSERT_TRUE(side) << side.error();
  EXPECT_EQ(side->sha256, r->sha256);
  // The sidecar is made after the archive, so its time may be later than the one inside but not
  // earlier.
  EXPECT_GE(side->createdAtMs, inside->createdAtMs);
  EXPECT_EQ(side->rowCounts, inside->rowCounts);
}

TEST_F(Ndjson, RowEncodingByStorageClass) {
  const fs::path p = tmp_ / "enc.sqlite";
  {
    auto c = db::Connection::open(p);
    ASSERT_TRUE(c);
    // alpha and b have no declared type, so SQLite stores what is inserted with its own class; s
    // turns numbers into text. Columns are exported in declared order, so Zeta stays ahead of
    // alpha.
    ASSERT_TRUE(c->exec("CREATE TABLE t (Zeta INTEGER, alpha, b, s TEXT)"));
    // The rows cover both ends of the 64-bit range, an empty blob, control characters and a text
    // that is not UTF-8. 9e999 overflows to infinity, which JSON cannot express, and comes out as
    // null. The 0.0 put into the text column is stored as the text "0.0".
    ASSERT_TRUE(c->exec(
        "INSERT INTO t VALUES (-9223372036854775808, 3.0, x'', 'a\"b\\c/\xC3\xA9\x01\x08\x09\x0A\x0C\x0D\x1F\x7F'), "
        "(9223372036854775807, 1e16, x'0001', CAST(x'ff41' AS TEXT)), (0, 1.5e-7, NULL, ''), (1, 0.00001, 9e999, 0.0)"));
  }
  auto r = export_ok(p, tmp_ / "enc.zip");
  // A whole real keeps its ".0" so that it does not come back as an integer. Text that is not
  // UTF-8 travels as base64 under its own marker, apart from blobs, so the import can restore the
  // class. The byte 7F needs no escape in JSON; it sits in an ordinary literal because raw strings
  // take no escapes.
  EXPECT_EQ(lines(tmp_ / "enc.zip", "t"),
            (std::vector<std::string>{
                R"({"Zeta":-9223372036854775808,"alpha":3.0,"b":{"__lumora_blob_b64":""},"s":"a\"b\\c/é\u0001\b\t\n\f\r\u001f)"
                "\x7F\"}",
                R"({"Zeta":9223372036854775807,"alpha":1e16,"b":{"__lumora_blob_b64":"AAE="},"s":{"__lumora_text_b64":"/0E="}})",
                R"({"Zeta":0,"alpha":1.5e-7,"b":null,"s":""})",
                R"({"Zeta":1,"alpha":0.00001,"b":null,"s":"0.0"})"}));
}

TEST_F(Ndjson, KeyedPagingAndIdsThePagesCannotReach) {
  const fs::path p = tmp_ / "ids.sqlite";
  {
    auto c = db::Connection::open(p);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->exec("CREATE TABLE k (id, v INTEGER); CREATE TABLE r (ID TEXT, v INTEGER)"));
    ASSERT_TRUE(c->exec("BEGIN"));
    // Makes id000001 to id025000. The zero padding lets text order agree with number order, so the
    // first exported line can be predicted.
    ASSERT_TRUE(c->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25000) "
                        "INSERT INTO k SELECT printf('id%06d', i), i FROM n"));
    // Four ids that are not ordinary texts: a null, which no comparison can reach, an empty text,
    // a number, which sorts before texts, and a blob, which sorts after them.
    ASSERT_TRUE(c->exec("INSERT INTO k VALUES (NULL, -1), ('', -2), (7, -3), (x'01', -4)"));
    ASSERT_TRUE(c->exec("INSERT INTO r(rowid, ID, v) VALUES (-5, 'neg', 1), (0, 'zero', 2), (10000, 'x', 3)"));
    ASSERT_TRUE(c->exec("COMMIT"));
  }
  auto r = export_ok(p, tmp_ / "ids.zip");
  // 25,000 made rows and the four odd ones. Each must appear once, neither lost between pages nor
  // written twice.
  EXPECT_EQ(r.rowCountsPerTable.at("k"), 25004u);
  EXPECT_EQ(r.rowCountsPerTable.at("r"), 3u);
  const auto k = lines(tmp_ / "ids.zip", "k");
  ASSERT_EQ(k.size(), 25004u);
  EXPECT_EQ(k.front(), R"({"id":"id000001","v":1})");
  EXPECT_EQ(k[25000], R"({"id":{"__lumora_blob_b64":"AQ=="},"v":-4})");  // blobs sort after texts
  EXPECT_EQ(k[25001], R"({"id":null,"v":-1})");
  // This table is read by rowid, and the row at -5 comes first. Paging that began at 0 would lose
  // it.
  EXPECT_EQ(lines(tmp_ / "ids.zip", "r").front(), R"({"ID":"neg","v":1})");
}

TEST_F(Ndjson, RoundTripKeepsIdsTextsBlobsAndMarkers) {
  const fs::path src = tmp_ / "a" / "lumora-db.sqlite";
  fs::create_directories(src.parent_path());
  make_workspace_db(src, 40, true);
  {
    // The block closes the connection before the export opens the file. The empty id is allowed
    // and must survive; the other row holds a text that is not UTF-8.
    auto c = db::Connection::open(src);
    ASSERT_TRUE(c);
    // A null id no longer imports: every read of the workspace would trip
    // over it (the hostile archive tests refuse it by name).
    ASSERT_TRUE(c->exec("INSERT INTO entities (id, kind, workspaceId, description, createdAt, updatedAt) VALUES "
                        "('', 'tag', 'ws', 'empty id', 'x', 'x'), "
                        "('odd', 'tag', 'ws', CAST(x'c328ff' AS TEXT), 'x', 'x')"));
  }
  const auto before = table_rows(src, {"entities", "entity_embedding"});
  auto exported = export_ok(src, tmp_ / "a.zip");
  EXPECT_EQ(exported.rowCountsPerTable.at("entities"), 42u);

  const fs::path dst = tmp_ / "b" / "lumora-db.sqlite";
  auto imported = import(tmp_ / "a.zip", dst);
  ASSERT_TRUE(imported) << imported.error().display();
  EXPECT_EQ(imported->rowCountsPerTable.at("entities"), 42u);
  // 42 entities and 40 embeddings. The one marker row was skipped and is not part of the total.
  EXPECT_EQ(imported->rowCountTotal, 82u);
  // The fixture's marker table is not in the schema: reported, not hidden.
  EXPECT_EQ(imported->skippedRowsPerTable, (std::map<std::string, std::uint64_t>{{"test_marker", 1}}));
  EXPECT_EQ(imported->rowCountsPerTable.at("test_marker"), 0u);
  EXPECT_EQ(integrity(dst), "ok");
  auto after = table_rows(dst, {"entities", "entity_embedding"});
  // rootId is back-filled on file rows; compare the rest.
  EXPECT_EQ(after["entity_embedding"], before.at("entity_embedding"));
  // Only the number of entities is compared, because the import fills in a column on some of them.
  // The embeddings above have to match row for row.
  ASSERT_EQ(after["entities"].size(), before.at("entities").size());
  auto conn = db::Connection::open(dst, SQLITE_OPEN_READONLY);
  // typeof shows that the value came back as text and not as a blob, and hex shows its bytes
  // without needing valid UTF-8.
  auto st = conn->prepare("SELECT typeof(description), hex(description) FROM entities WHERE id = 'odd'");
  ASSERT_TRUE(st && *st->step());
  EXPECT_EQ(*st->get_text(0), "text");
  EXPECT_EQ(*st->get_text(1), "C328FF");
  // The value filled in is the row's workspace id. The 40 files get it; the two tags are not of
  // kind 'file' and are not counted.
  auto roots = conn->prepare("SELECT count(*) FROM entities WHERE kind = 'file' AND rootId = 'ws'");
  ASSERT_TRUE(roots && *roots->step());
  EXPECT_EQ(*roots->get_int64(0), 40);
  auto odd = conn->prepare("SELECT count(*) FROM entities WHERE id IS NULL OR id = ''");
  ASSERT_TRUE(odd && *odd->step());
  EXPECT_EQ(*odd->get_int64(0), 1);
}

// The load sets the full-text triggers and the non-unique indexes aside
// and makes them again: the imported file must hold the schema a fresh
// database has, a full-text index over every row, and working triggers.
TEST_F(Ndjson, ImportedSchemaAndFullTextMatchAFreshDatabase) {
  const fs::path src = tmp_ / "a" / "lumora-db.sqlite";
  fs::create_directories(src.parent_path());
  make_workspace_db(src, 30);
  {
    auto c = db::Connection::open(src);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->exec("INSERT INTO entities (id, kind, workspaceId, name, createdAt, updatedAt) VALUES "
                        "('folder-1', 'directory', 'ws', 'sunset shots', 'x', 'x')"));
  }
  export_ok(src, tmp_ / "a.zip");
  const fs::path dst = tmp_ / "b" / "lumora-db.sqlite";
  auto imported = import(tmp_ / "a.zip", dst);
  ASSERT_TRUE(imported) << imported.error().display();

  // Collects the schema and the planner statistics as a set, so the order of creation plays no
  // part. coalesce is needed because automatic indexes have no SQL text, and joining a null would
  // turn the whole line into null.
  const auto schema = [](const fs::path& p) {
    auto c = db::Connection::open(p, SQLITE_OPEN_READONLY);
    EXPECT_TRUE(c);
    std::set<std::string> out;
    for (const char* q : {"SELECT type || '|' || name || '|' || tbl_name || '|' || coalesce(sql, '') FROM sqlite_master "
                          "WHERE name != 'test_marker'",
                          "SELECT 'stat|' || tbl || '|' || coalesce(idx, '') || '|' || stat FROM sqlite_stat1"}) {
      auto st = c->prepare(q);
      EXPECT_TRUE(st) << st.error().display();
      while (st && *st->step()) out.emplace(*st->get_text(0));
    }
    return out;
  };
  const fs::path fresh = tmp_ / "fresh.sqlite";
  // Opening a workspace database on a new path creates the current schema. The temporary is gone
  // at the end of the statement, so the file is closed before it is compared.
  ASSERT_TRUE(db::WorkspaceDb::open(fresh));
  EXPECT_EQ(schema(dst), schema(fresh));

  auto c = db::Connection::open(dst);
  ASSERT_TRUE(c);
  const auto matches = [&](const char* query) {
    auto st = c->prepare("SELECT count(*) FROM entities_fts WHERE entities_fts MATCH ?1");
    EXPECT_TRUE(st && st->bind_text(1, query) && *st->step());
    return st ? *st->get_int64(0) : -1;
  };
  EXPECT_EQ(matches("quoted"), 30);
  EXPECT_EQ(matches("sunset"), 1);
  // With rank 1 FTS5 compares the index with its content table as well as with itself, and the
  // statement fails on any difference.
  EXPECT_TRUE(c->exec("INSERT INTO entities_fts(entities_fts, rank) VALUES ('integrity-check', 1)"));
  // The triggers are back: later writes reach the index.
  ASSERT_TRUE(c->exec("UPDATE entities SET name = 'dawn shots' WHERE id = 'folder-1'"));
  // The count for "sunset" is 1 before and after, but for different rows: the rename takes out the
  // folder and the insert adds the tag. A stale entry left by the update would make it 2.
  ASSERT_TRUE(c->exec("INSERT INTO entities (id, kind, workspaceId, name, createdAt, updatedAt) VALUES "
                      "('tag-1', 'tag', 'ws', 'sunset tag', 'x', 'x')"));
  EXPECT_EQ(matches("dawn"), 1);
  EXPECT_EQ(matches("sunset"), 1);
  ASSERT_TRUE(c->exec("DELETE FROM entities WHERE id = 'tag-1'"));
  EXPECT_EQ(matches("sunset"), 0);
  EXPECT_TRUE(c->exec("INSERT INTO entities_fts(entities_fts, rank) VALUES ('integrity-check', 1)"));
}

TEST_F(Ndjson, ImportSwapsAndKeepsTheReplacedDatabase) {
  const fs::path src = tmp_ / "a.sqlite";
  make_workspace_db(src, 5);
  export_ok(src, tmp_ / "a.zip");
  const fs::path dst = tmp_ / "ws" / "lumora-db.sqlite";
  fs::create_directories(dst.parent_path());
  make_db(dst, "before", true);
  {
    // A second row written after the database was made. The set-aside copy must hold both rows,
    // which shows that later writes are not lost in the move.
    auto c = db::Connection::open(dst);
    ASSERT_TRUE(c->exec("INSERT INTO test_marker VALUES ('second')"));
  }
  auto imported = import(tmp_ / "a.zip", dst);
  ASSERT_TRUE(imported) << imported.error().display();
  std::vector<fs::path> aside;
  // The extension test leaves out any -wal or -shm file that carries the same name, so exactly one
  // database is expected.
  for (const auto& e : fs::directory_iterator(dst.parent_path()))
    if (e.path().filename().string().find(".corrupt-pre-import-") != std::string::npos &&
        e.path().extension() == ".sqlite")
      aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u) << aside.size();
  EXPECT_EQ(aside[0].filename().string().rfind("lumora-db.sqlite.corrupt-pre-import-", 0), 0u);
  EXPECT_EQ(table_rows(aside[0], {"test_marker"})["test_marker"].size(), 2u);
  EXPECT_EQ(table_rows(dst, {"entities"})["entities"].size(), 5u);
  for (const auto& e : fs::directory_iterator(dst.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".lumora-import-"), std::string::npos) << e.path();
}

// What an import killed mid-load leaves beside the live database (before
// 2026-12-17 it stayed through every restart): the next open sweeps it,
// unless a copy or an import holds the snapshot lock at that moment.
TEST_F(Ndjson, AKilledImportsStageIsSweptWhenNothingRuns) {
  const fs::path ws = tmp_ / "ws";
  fs::create_directories(ws);
  const std::string stage = ".lumora-import-0123456789abcdef0123456789abcdef.sqlite";
  // Leaves the stage with both of its side files, since a killed process can leave all three.
  const auto leave = [&] {
    for (const char* s : {"", "-wal", "-shm"}) write_text(ws / (stage + s), "x");
  };
  const auto left = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(ws)) n += e.path().filename().string().rfind(".lumora-import-", 0) == 0;
    return n;
  };
  leave();
  write_text(ws / "lumora-db.sqlite", "x");
  {
    // While the lock is held a stage may belong to a running import, so the sweep has to leave it
    // alone. The end of the block releases the lock and the next sweep may remove the files.
    auto busy = take_snapshot_lock("test");
    sweep_import_stages_if_idle(ws);
    EXPECT_EQ(left(), 3u);
  }
  sweep_import_stages_if_idle(ws);
  EXPECT_EQ(left(), 0u);
  EXPECT_TRUE(fs::exists(ws / "lumora-db.sqlite"));
}

// format and schema are written into an otherwise good manifest. A null text means that the import
// succeeds; any other text must equal the whole message, not just its start.
struct RefusedManifest {
  const char* what;
  std::uint32_t format;
  std::uint32_t schema;
  const char* text;
};

class ImportRefusals : public Ndjson, public ::testing::WithParamInterface<RefusedManifest> {};

TEST_P(ImportRefusals, LeaveTheLiveDatabaseAlone) {
  const auto& c = GetParam();
  const fs::path src = tmp_ / "a.sqlite";
  make_workspace_db(src, 2);
  export_ok(src, tmp_ / "a.zip");
  // Rewrite the manifest with the case's versions.
  auto a = ExportArchive::open_file(tmp_ / "a.zip");
  ASSERT_TRUE(a);
  // Starts from a real export and changes only the two versions, so nothing else in the archive
  // can be the reason for a refusal.
  auto m = read_export_manifest(*a);
  ASSERT_TRUE(m);
  m->formatVersion = c.format;
  m->schemaVersion = c.schema;
  {
    int fd = ::open((tmp_ / "b.zip").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ZipWriter z(fd);
    for (const auto& n : a->names()) {
      // The old manifest is left out so that the changed one can be added at the end. Copying both
      // would be refused as a duplicate name.
      if (n == "manifest.json") continue;
      // The copied bytes are gzip members already, so they are stored unchanged.
      ASSERT_TRUE(z.begin_entry(n, ZipWriter::Method::Stored, 0, 33));
      const std::string b = entry_bytes(*a, n);
      ASSERT_TRUE(z.write(b.data(), b.size()));
      ASSERT_TRUE(z.end_entry());
    }
    const std::string t = export_manifest_text(*m);
    ASSERT_TRUE(z.begin_entry("manifest.json", ZipWriter::Method::Deflate, 0, 33));
    ASSERT_TRUE(z.write(t.data(), t.size()));
    ASSERT_TRUE(z.end_entry());
    ASSERT_TRUE(z.finish());
    ::close(fd);
  }
  const fs::path dst = tmp_ / "ws" / "lumora-db.sqlite";
  fs::create_directories(dst.parent_path());
  make_db(dst, "live");
  auto r = import(tmp_ / "b.zip", dst);
  if (!c.text) {
    EXPECT_TRUE(r) << c.what << ": " << r.error().display();
    return;
  }
  ASSERT_FALSE(r) << c.what;
  EXPECT_EQ(r.error().display(), c.text);
  EXPECT_EQ(read_marker(dst), "live");
  // The live database must be the only file in its folder; a stage or a set-aside copy would raise
  // the count.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(dst.parent_path())) (void)e, ++files;
  EXPECT_EQ(files, 1u) << c.what;
}

// Older versions are accepted, down to format 0 and schema 3, and newer ones are refused. The last
// message contains the build's latest schema version, 21, so a new migration changes both that
// text and the number that counts as too new.
INSTANTIATE_TEST_SUITE_P(
    Versions, ImportRefusals,
    ::testing::Values(RefusedManifest{"format 0", 0, 21, nullptr}, RefusedManifest{"older schema", 1, 3, nullptr},
                      RefusedManifest{"format 2", 2, 21, "export format_version 2 is not supported by this build"},
                      RefusedManifest{"schema 22", 1, 22, "export schema_version 22 > current 21; upgrade lumora to import"}));

TEST_F(Ndjson, MissingSourcesAndArchives) {
  // The source is checked before anything is created, so the app folder for staging does not
  // appear. The import below likewise makes no destination folder when its archive is missing.
  auto e = export_workspace_ndjson(request(tmp_ / "none" / "lumora-db.sqlite", tmp_ / "x.zip"));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().display(), "io error: source db missing: " + (tmp_ / "none" / "lumora-db.sqlite").string());
  EXPECT_FALSE(fs::exists(tmp_ / "app"));
  auto i = import(tmp_ / "none.zip", tmp_ / "ws" / "lumora-db.sqlite");
  ASSERT_FALSE(i);
  EXPECT_EQ(i.error().display(), "io error: export missing: " + (tmp_ / "none.zip").string());
  EXPECT_FALSE(fs::exists(tmp_ / "ws"));
  write_text(tmp_ / "plain.zip", "not a zip");
  auto m = read_export_manifest(tmp_ / "plain.zip");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().display().rfind("zip error: ", 0), 0u) << m.error().display();
}

TEST_F(Ndjson, ManifestReadingRules) {
  ExportManifest m;
  m.rowCounts = {{"entities", 2}};
  m.deviceId = "d";
  const std::string text = export_manifest_text(m);
  EXPECT_EQ(*parse_export_manifest(text), m);  // roots absent read as null
  ExportManifest empty;
  EXPECT_NE(export_manifest_text(empty).find("\"rowCounts\": {},\n"), std::string::npos);
  // Drops one key from a good manifest, so each check depends on that key alone. The workspace
  // roots may be absent, but sha256 must be there even when it is empty.
  auto without = [&](std::string key) {
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
    j.erase(key);
    return j.dump();
  };
  EXPECT_TRUE(parse_export_manifest(without("workspaceRoots")));
  auto no_sha = parse_export_manifest(without("sha256"));
  ASSERT_FALSE(no_sha);
  EXPECT_NE(no_sha.error().find("sha256"), std::string::npos) << no_sha.error();
  std::string twice = text;
  // Position 2 lies just after the brace and its newline, so the text stays valid JSON. The
  // manifest already has a hostname, and the reader has to refuse the second one rather than pick
  // either.
  twice.insert(2, "\"hostname\": \"a\",\n  ");
  auto dup = parse_export_manifest(twice);
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().find("hostname"), std::string::npos) << dup.error();
  // 4294967296 is 2^32, one more than a 32-bit unsigned field can hold. It must be refused and not
  // wrap to 0, a format that the import accepts.
  EXPECT_FALSE(parse_export_manifest(std::string(text).replace(text.find("\"formatVersion\": 1"), 18,
                                                               "\"formatVersion\": 4294967296")));
}

TEST_F(Ndjson, EntryNames) {
  // Lower-case letters, digits and underscores are taken. Capitals, hyphens, dots, slashes,
  // spaces, non-ASCII letters and the empty name are not. The two long names lie on either side of
  // the length limit.
  for (const char* ok : {"entities", "a_b_9", "x123456789012345678901234567890123456789012345678901234567890123"})
    EXPECT_TRUE(check_archive_entry_name(ok)) << ok;
  for (const char* bad : {"", "Foo-Bar", "a/b", "..", "a.b", "a b", "caf\xC3\xA9",
                          "x1234567890123456789012345678901234567890123456789012345678901234"})
    EXPECT_FALSE(check_archive_entry_name(bad)) << bad;
}

TEST_F(Ndjson, JsonCellsToSqlValues) {
  using V = db::Value;
  // The wanted values differ in type as well as in number, so 1.0 must stay a real and true
  // becomes the integer 1. 2^64 - 1 does not fit a signed integer and is read as the nearest real,
  // 2^64. An object whose marker holds invalid base64 is kept as JSON text, unless its other
  // marker can be decoded.
  struct Case {
    const char* json;
    V want;
  } cases[] = {
      {"null", std::monostate{}},
      {"true", std::int64_t{1}},
      {"-1", std::int64_t{-1}},
      {"18446744073709551615", 18446744073709551616.0},
      {"1.0", 1.0},
      {R"("x")", std::string("x")},
      {"[1,2]", std::string("[1,2]")},
      {R"({"__lumora_blob_b64":"AAE="})", db::Blob{0, 1}},
      {R"({"__lumora_text_b64":"aGk="})", std::string("hi")},
      {R"({"__lumora_blob_b64":"not base64!","__lumora_text_b64":"aGk="})", std::string("hi")},
      {R"({"__lumora_blob_b64":"AAF="})", std::string(R"({"__lumora_blob_b64":"AAF="})")},
      {R"({"b":1,"a":[true]})", std::string(R"({"a":[true],"b":1})")},
  };
  // nlohmann::json sorts the keys of an object, so {"b":1,"a":[true]} is stored with a first.
  for (const auto& c : cases) EXPECT_EQ(ndjson_value_to_sql(nlohmann::json::parse(c.json)), c.want) << c.json;
  EXPECT_EQ(base64_decode_string("AA=="), std::string(1, '\0'));
  EXPECT_FALSE(base64_decode_string("AB=="));  // non-zero bits under the padding
  // One base64 digit carries 6 bits, too few for a byte, so no padding can make this valid.
  EXPECT_FALSE(base64_decode_string("A==="));
  EXPECT_EQ(base64_encode(std::string("\xff\x41", 2)), "/0E=");
}

// The import reads rows of the exported shape without a JSON tree; what that
// reader takes it must read as the tree reader does, and everything else it
// leaves to the tree reader.
TEST_F(Ndjson, FlatRowsReadAsTheTreeReadsThem) {
  // flat says whether the fast reader takes the row. False is no verdict on the JSON: nested
  // values, escaped keys and numbers out of range are valid but left to the tree reader, together
  // with rows that are malformed.
  struct Case {
    std::string text;
    bool flat;
  } cases[] = {
      {R"({"a":null,"b":true,"c":false,"d":-1,"e":0,"f":1.5,"g":-2.5e3,"h":"x","i":"","j":1E2,"k":-0})", true},
      {R"({"id":"caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t \u0000","n":-9223372036854775808})", true},
      {R"({"v":{"__lumora_blob_b64":"AAE="},"w":{ "__lumora_text_b64" : "/0E=" },"x":{"__lumora_blob_b64":""}})", true},
      {" { \"a\" : 1 ,\t\"a\" : 2 }\r\n", true},
      {R"({"n":9223372036854775808})", false},
      {R"({"n":-9223372036854775809})", false},
      {R"({"n":1e400})", false},
      {R"({"a":[1]})", false},
      {R"({"a":{"b":1}})", false},
      {R"({"v":{"__lumora_blob_b64":"AAF="}})", false},
      {R"({"v":{"__lumora_blob_b64":"AAE=","x":1}})", false},
      {R"({"v":{"__lumora_blob_b64":"A\/E="}})", false},
      {R"({"\u0061":1})", false},
      {"{}", false},
      {R"({"a":01})", false},
      {R"({"a":1.})", false},
      {R"({"a":1,})", false},
      {R"({"a":"\ud800"})", false},
      {R"({"a":"\udc00x"})", false},
      {R"({"a":"x"} x)", false},
      {R"({"a":tru})", false},
      {R"({"a":"\x"})", false},
      {"{\"a\":\"tab\there\"}", false},
      {"[1]", false},
  };
  // One reader and one cell list serve all the cases, so what an earlier row left behind must not
  // show in the next.
  FlatRowReader reader;
  std::vector<RowCell> cells;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(reader.read(c.text, cells), c.flat);
    if (!c.flat) continue;
    const auto tree = nlohmann::json::parse(c.text);
    std::map<std::string, db::Value> flat;
    // Assigning by key lets the last of two equal keys win, as the tree does: {"a":1,"a":2} gives
    // 2 either way.
    for (const auto& cell : cells) flat[std::string(cell.key)] = row_cell_value(cell);
    std::map<std::string, db::Value> want;
    for (const auto& [k, v] : tree.items()) want[k] = ndjson_value_to_sql(v);
    EXPECT_EQ(flat, want);
  }
  // The cells of one read stay whole while it lasts: decoded texts and
  // blobs do not share a buffer.
  ASSERT_TRUE(reader.read(R"({"a":"x\ny","b":{"__lumora_blob_b64":"AAE="},"c":"p\tq"})", cells));
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0].bytes, "x\ny");
  EXPECT_EQ(cells[1].bytes, std::string("\0\1", 2));
  EXPECT_EQ(cells[2].bytes, "p\tq");
}

// The staged import's check: quick_check, then every index's entry count
// against the rows it covers. An index whose stored condition was changed
// after it was built passes quick_check but not the counts; an index text
// the count reader does not take is checked in full.
TEST_F(Ndjson, StagedCheckCountsEveryIndexAgainstItsRows) {
  // Each changed condition covers another number of rows than the index was built with. "we(ird"
  // holds 2 entries and its new condition covers 3 rows, u holds 3 against 1, and wv holds 2
  // against 3.
  struct Case {
    const char* what;
    const char* index;   // "" leaves the schema as built
    const char* sql;     // its stored text, rewritten
    std::string reason;  // "" for a pass; a prefix for the full check's findings
  } cases[] = {
      {"as built", "", "", ""},
      {"a partial index's condition",
       "we(ird", R"(CREATE INDEX "we(ird" ON t((b || ')'), a) WHERE b IS NOT NULL)",
       "wrong # of entries in index we(ird"},
      {"a condition in parentheses", "u", "CREATE UNIQUE INDEX u ON t(a) WHERE(c IS NOT NULL)",
       "wrong # of entries in index u"},
      {"a partial index of a table without rowid", "wv", "CREATE INDEX wv ON w(v) WHERE v > 0",
       "wrong # of entries in index wv"},
      {"an index text with a comment, checked in full", "k",
       "CREATE INDEX k ON t(a) /* note */ WHERE a > 0", "row "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path p = tmp_ / "staged.sqlite";
    // The cases use the same path, so the previous file has to go before the tables are created
    // again.
    fs::remove(p);
    {
      auto conn = db::Connection::open(p);
      ASSERT_TRUE(conn);
      ASSERT_TRUE(conn->exec(
          "CREATE TABLE t (a INTEGER, b TEXT, c); CREATE TABLE w (k TEXT PRIMARY KEY, v INTEGER) WITHOUT ROWID;"
          "CREATE INDEX \"we(ird\" ON t((b || ')'), a) WHERE b <> ') WHERE';"
          "CREATE UNIQUE INDEX u ON t(a) WHERE(c IS NULL); CREATE INDEX e ON t(c DESC);"
          "CREATE INDEX k ON t(a) WHERE a > 1; CREATE INDEX wv ON w(v) WHERE v > 1;"
          "INSERT INTO t VALUES (1, 'x', NULL), (2, 'y', 5), (3, ') WHERE', NULL), (4, NULL, NULL);"
          "INSERT INTO w VALUES ('p', 1), ('q', 2), ('r', 3)"));
      if (*c.index) {
        // Lets the UPDATE below edit the stored index text directly. The entries stay as they were
        // built, so text and content no longer agree, which a normal DROP and CREATE could not
        // bring about.
        ASSERT_TRUE(conn->exec("PRAGMA writable_schema=ON"));
        auto up = conn->prepare("UPDATE sqlite_schema SET sql = ?1 WHERE name = ?2");
        ASSERT_TRUE(up && up->bind_text(1, c.sql) && up->bind_text(2, c.index) && up->step());
      }
    }
    // A new connection parses the schema from the file and so sees the changed text. The one that
    // made the edit had already loaded the old one.
    auto conn = db::Connection::open(p);
    ASSERT_TRUE(conn);
    auto r = check_staged_database(*conn, p);
    if (c.reason.empty()) {
      EXPECT_TRUE(r) << r.error().display();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), BackupError::Kind::IntegrityCheckFailed);
    // The full check describes the row it misses, so only the start is compared. The counting path
    // gives one fixed sentence per index.
    if (c.reason == "row ")
      EXPECT_EQ(r.error().text().rfind("row ", 0), 0u) << r.error().text();
    else
      EXPECT_EQ(r.error().text(), c.reason);
  }
}

// A gzip member deflated in parts on worker threads inflates to the text
// written, its trailer checked by the inflater, at about the size of the
// member deflated as one stream (each part primed with the text before it).
TEST_F(Ndjson, MemberDeflatedInPartsInflatesToItsText) {
  // 10,000 letters from a generator with a fixed seed, the same on each run. Within the block
  // there is little to compress; the gain comes from repeating it, at a distance that deflate's 32
  // KiB window can reach.
  std::string block(10'000, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (char& c : block) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>('a' + x % 26);
  }
  // 230 copies of the block. A part that could not refer to the text before it would have to spell
  // out a whole block again, close to 6 KB, and the size check below would notice.
  std::string big;
  while (big.size() < 2'300'000) big += block;
  constexpr std::size_t PART = 256 * 1024;
  // The lengths cover an empty member, a single byte, one byte to each side of PART and a text of
  // nearly nine times that length.
  for (const std::string& text : {std::string(), std::string("x"), big.substr(0, PART - 1), big.substr(0, PART),
                                  big.substr(0, PART + 1), big}) {
    std::map<unsigned, std::size_t> sizes;
    // The size with no workers is the yardstick for the other two.
    for (unsigned workers : {0u, 1u, 3u}) {
      SCOPED_TRACE(std::to_string(text.size()) + " bytes, " + std::to_string(workers) + " workers");
      const fs::path p = tmp_ / "member.zip";
      {
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ZipWriter z(fd);
        ASSERT_TRUE(z.begin_entry("t.ndjson.gz", ZipWriter::Method::Stored, 0, 33));
        {
          GzipMember gz(z, workers);
          // Four writes of 65,521 bytes end 60 short of PART, so the fifth reaches across it. An
          // empty text makes no write at all, and finish() alone must then produce a valid member.
          for (std::size_t at = 0; at < text.size(); at += 65'521)
            ASSERT_TRUE(gz.write(text.data() + at, std::min<std::size_t>(65'521, text.size() - at)));
          ASSERT_TRUE(gz.finish());
        }
        ASSERT_TRUE(z.end_entry());
        ASSERT_TRUE(z.finish());
        ::close(fd);
      }
      auto a = ExportArchive::open_file(p);
      ASSERT_TRUE(a);
      const std::string gz = entry_bytes(*a, "t.ndjson.gz");
      // Compared inside EXPECT_TRUE so that a failure does not print two texts of up to 2.3 MB.
      EXPECT_TRUE(gunzip(gz) == text);
      sizes[workers] = gz.size();
    }
    // Allows one percent for the seams between parts, and 64 bytes on top for short texts, where
    // one percent rounds down to nothing.
    EXPECT_LE(sizes[3], sizes[0] + sizes[0] / 100 + 64) << text.size();
    // How the text is cut must not depend on the number of workers, so one and three give members
    // of the same size.
    EXPECT_EQ(sizes[1], sizes[3]) << text.size();
  }
}

}  // namespace
}  // namespace lumora::backup::test
