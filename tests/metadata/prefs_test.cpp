/*
 * Checks how a user's stored preferences steer metadata import and the number of parallel reads
 * during a rescan. The JSON text sits in the preferences column of the user's entities row, and
 * the readers fall back to defaults when the row, the JSON or a value is unusable. The disk
 * preference is then combined with the detected disk type to give a concurrency. Most tests use a
 * small in-memory table, and one repeats the reads on a real workspace database. The last test
 * covers the mapping of SQLite errors for updates.
 */
#include "metadata/prefs.hpp"

#include <gtest/gtest.h>

#include "metadata/builders.hpp"
#include "metadata/update_error.hpp"
#include "support/temp_dir.hpp"

namespace lumora::metadata {
namespace {

using fixtures::LogCapture;

// Only the columns the readers use.
db::Connection profile_with(const std::vector<std::pair<std::optional<std::string>, bool>>& users) {
  auto conn = db::Connection::open_in_memory();
  EXPECT_TRUE(conn.ok());
  EXPECT_TRUE(conn->exec("CREATE TABLE entities (id TEXT PRIMARY KEY, kind TEXT, preferences TEXT, deletedAt TEXT)").ok());
  int n = 0;
  for (const auto& [prefs, deleted] : users) {
    auto st = conn->prepare("INSERT INTO entities VALUES (?1, 'user', ?2, ?3)");
    EXPECT_TRUE(st->bind_text(1, "u" + std::to_string(++n)).ok());
    // No value is bound as SQL NULL, a different case from a text such as "{}" or broken JSON.
    EXPECT_TRUE((prefs ? st->bind_text(2, *prefs) : st->bind_null(2)).ok());
    EXPECT_TRUE((deleted ? st->bind_text(3, "2026-01-01T00:00:00.000Z") : st->bind_null(3)).ok());
    EXPECT_TRUE(st->step().ok());
  }
  // An in-memory SQLite database exists as long as its connection, so the connection itself is
  // moved out to the caller.
  return std::move(conn).value();
}

TEST(MetadataPrefs, SwitchesTable) {
  struct Case {
    std::optional<std::string> prefs;
    UserMetadataPrefs want;
  };
  // Just the JSON value false turns a switch off. The string "false", the number 0 and null leave
  // it on, as do a non-object and text that does not parse. The user id is still reported in those
  // cases.
  const std::vector<Case> cases = {
      {std::nullopt, {"u1", true, true}},
      {"{\"metadataAutoImport\": false}", {"u1", false, true}},
      {"{\"metadataAutoImport\": \"false\", \"metadataAutoImportSidecar\": false}", {"u1", true, false}},
      {"{\"metadataAutoImport\": 0, \"metadataAutoImportSidecar\": null}", {"u1", true, true}},
      {"[false]", {"u1", true, true}},
      {"{not json", {"u1", true, true}},
  };
  for (const auto& c : cases) {
    auto conn = profile_with({{c.prefs, false}});
    EXPECT_EQ(read_metadata_prefs(conn), c.want) << c.prefs.value_or("NULL");
  }
  // A deleted user is treated like no user: no id comes back, and the stored false has no effect.
  auto deleted = profile_with({{"{\"metadataAutoImport\": false}", true}});
  EXPECT_EQ(read_metadata_prefs(deleted), (UserMetadataPrefs{std::nullopt, true, true}));
  // The failed query is not passed on to the caller, who gets the same defaults as with an empty
  // table.
  auto broken = db::Connection::open_in_memory();  // no table: a query error
  EXPECT_EQ(read_metadata_prefs(*broken), (UserMetadataPrefs{std::nullopt, true, true}));
}

TEST(MetadataPrefs, DiskPreference) {
  // The match is exact, so "SSD" and " hdd" with a leading space fall back to "auto" instead of
  // being normalized.
  const std::vector<std::pair<std::optional<std::string>, std::string_view>> cases = {
      {"{\"diskOptimization\": \"ssd\"}", "ssd"}, {"{\"diskOptimization\": \"hdd\"}", "hdd"},
      {"{\"diskOptimization\": \"SSD\"}", "auto"}, {"{\"diskOptimization\": \" hdd\"}", "auto"},
      {"{\"diskOptimization\": 1}", "auto"},     {"{}", "auto"},
      {std::nullopt, "auto"},                    {"nope", "auto"},
  };
  for (const auto& [prefs, want] : cases) {
    auto conn = profile_with({{prefs, false}});
    EXPECT_EQ(read_disk_optimization_pref(conn), want) << prefs.value_or("NULL");
  }
}

TEST(MetadataPrefs, ReadConcurrencyRule) {
  // An explicit preference beats detection, and "auto" follows it. A hard disk gives 4 here, other
  // disks give the last argument, and an unknown disk counts as not being a hard disk.
  EXPECT_EQ(rescan_read_concurrency("hdd", DetectedDisk::Ssd, 16), 4u);
  EXPECT_EQ(rescan_read_concurrency("ssd", DetectedDisk::Hdd, 16), 16u);
  EXPECT_EQ(rescan_read_concurrency("auto", DetectedDisk::Ssd, 16), 16u);
  EXPECT_EQ(rescan_read_concurrency("auto", DetectedDisk::Hdd, 16), 4u);
  EXPECT_EQ(rescan_read_concurrency("auto", DetectedDisk::Unknown, 16), 16u);
  // Zero is raised to 1, so a rescan still has one reader.
  EXPECT_EQ(rescan_read_concurrency("ssd", DetectedDisk::Unknown, 0), 1u);

  auto conn = profile_with({{"{\"diskOptimization\": \"hdd\"}", false}});
  LogCapture logs;
  EXPECT_EQ(resolve_rescan_read_concurrency(conn, DetectedDisk::Unknown, 16), 4u);
  ASSERT_EQ(logs.records.size(), 1u);
  EXPECT_EQ(logs.records[0].message, "[RESCAN] disk optimization: pref=hdd, detected=Unknown, read_concurrency=4");
  EXPECT_EQ(logs.records[0].target, "lumora_lib::metadata::rescan");
  EXPECT_EQ(logs.records[0].level, log::Level::Info);
}

TEST(MetadataPrefs, OnAProfileDatabase) {
  test::TempDir dir;
  auto db = db::WorkspaceDb::open(dir / "save.sqlite");
  ASSERT_TRUE(db.ok()) << db.error().display();
  db::WorkspaceDb& profile = **db;
  // A new workspace has no user row yet, so the defaults come back without an id.
  EXPECT_EQ(read_metadata_prefs(profile), (UserMetadataPrefs{std::nullopt, true, true}));
  {
    // The inner block ends the writer guard before the reads below begin.
    auto w = profile.lock_writer();
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE((*w)->exec("INSERT INTO entities (id, kind, createdAt, updatedAt, preferences) VALUES "
                           "('me', 'user', 'x', 'x', '{\"metadataAutoImportSidecar\": false, "
                           "\"diskOptimization\": \"ssd\"}')")
                    .ok());
  }
  EXPECT_EQ(read_metadata_prefs(profile), (UserMetadataPrefs{"me", true, false}));
  EXPECT_EQ(read_disk_optimization_pref(profile), "ssd");
  auto text = read_user_preferences_json(profile);
  ASSERT_TRUE(text.ok());
  EXPECT_TRUE(text->has_value());
  // The stored "ssd" overrides the detected hard disk, so the result is the full 8 and not 4.
  EXPECT_EQ(resolve_rescan_read_concurrency(profile, DetectedDisk::Hdd, 8), 8u);
}

TEST(MetadataUpdateError, OtherWithTheEngineText) {
  auto conn = db::Connection::open_in_memory();
  // SQLite resolves table names when it compiles a statement, so the error already appears at
  // prepare and no step is needed.
  auto st = conn->prepare("SELECT * FROM missing_table");
  ASSERT_FALSE(st.ok());
  const db::DbError e = map_update_changed_error(st.error());
  EXPECT_EQ(e.kind(), db::DbError::Kind::Other);
  EXPECT_EQ(e.display(), "update changed: no such table: missing_table");
  // Built from SQLite's constraint code 19 and its extended unique code 2067; neither number shows
  // up in the text.
  EXPECT_EQ(map_update_changed_error(db::SqliteError::failure(19, 2067, "UNIQUE constraint failed")).display(),
            "update changed: UNIQUE constraint failed");
}

}  // namespace
}  // namespace lumora::metadata
