// Manifest reading and the database checks.
#include "backup/snapshot.hpp"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "fixtures.hpp"

namespace lumora::backup::test {
namespace {

// The tests cover reading and writing backup manifests and the checks that open a database file.
// This text is the valid manifest they start from: one test reads it and writes it back, another
// derives each refused case from it with a small edit. Its "extra" key shows that unknown keys do
// not cause a refusal. The database tests then use sound, damaged and missing files to separate
// the outcomes.
constexpr std::string_view GOOD = R"({
  "schemaVersion": 21,
  "sourceDb": "workspace",
  "sourceDbByteSize": 4096,
  "rowCounts": {"entities": 3},
  "sha256": "ab",
  "deviceId": "1a2b3c4d5e6f7a8b",
  "hostname": "h",
  "createdAtMs": 1741943702123,
  "monotonicCounter": 7,
  "appVersion": "1.2.3",
  "backupFormatVersion": 1,
  "extra": [1, 2]
})";

class Snapshot : public NoSleep {};

TEST_F(Snapshot, ManifestReadsAndRoundTrips) {
  auto m = parse_backup_manifest(GOOD);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->schemaVersion, 21u);
  EXPECT_EQ(m->rowCounts.at("entities"), 3u);
  EXPECT_EQ(m->createdAtMs, 1741943702123);
  ASSERT_TRUE(write_backup_manifest(tmp_ / "m.meta.json", *m));
  auto back = read_backup_manifest(tmp_ / "m.meta.json");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *m);
  // ordered_json keeps insertion order, so looking at the first and last key pins the order in
  // which fields are written.
  nlohmann::ordered_json j = *m;
  EXPECT_EQ(j.begin().key(), "schemaVersion");
  EXPECT_EQ((--j.end()).key(), "backupFormatVersion");

  // A complete three-byte UTF-8 mark before the text is skipped; the two-byte fragment below is
  // not a mark and makes the file unreadable.
  write_text(tmp_ / "bom.meta.json", "\xEF\xBB\xBF" + std::string(GOOD));
  EXPECT_TRUE(read_backup_manifest(tmp_ / "bom.meta.json"));
  write_text(tmp_ / "half.meta.json", "\xEF\xBB" + std::string(GOOD));
  EXPECT_FALSE(read_backup_manifest(tmp_ / "half.meta.json"));
}

TEST_F(Snapshot, ManifestRefusals) {
  auto with = [](std::string_view from, std::string_view to) {
    std::string s(GOOD);
    // Replaces the first match. The searched text must occur in GOOD, otherwise find returns npos
    // and replace throws.
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // 4294967296 is one more than a 32-bit field can hold and would wrap to 0, while -1 would wrap
  // to 4294967295; both must be refused and not converted.
  const std::string cases[] = {
      with(R"("sha256": "ab",)", ""),                                   // missing key
      with(R"("sha256": "ab",)", R"("sha256": "ab", "sha256": "cd",)"),  // duplicate
      with(R"("workspace")", R"("other")"),                              // bad sourceDb
      with(R"("schemaVersion": 21)", R"("schemaVersion": 4294967296)"),  // u32 range
      with(R"("schemaVersion": 21)", R"("schemaVersion": -1)"),
      std::string(GOOD) + " x",                                         // trailing
      "[]",
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_backup_manifest(text)) << text;
  auto missing = read_backup_manifest(tmp_ / "none.meta.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "manifest unreadable at " + (tmp_ / "none.meta.json").string() + ": No such file or directory");
}

TEST_F(Snapshot, ChecksOnRealFiles) {
  make_db(tmp_ / "ok.sqlite");
  EXPECT_TRUE(integrity_check(tmp_ / "ok.sqlite"));
  EXPECT_TRUE(probe_database_with_retry(tmp_ / "ok.sqlite"));
  EXPECT_TRUE(checkpoint_truncate(tmp_ / "ok.sqlite"));
  auto size = checkpoint_then_integrity_check(tmp_ / "ok.sqlite");
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, fs::file_size(tmp_ / "ok.sqlite"));

  // A full page of text without the SQLite header, so opening works and the first read fails.
  write_text(tmp_ / "junk.sqlite", std::string(4096, 'j'));
  for (auto r : {integrity_check(tmp_ / "junk.sqlite"), probe_database_with_retry(tmp_ / "junk.sqlite")}) {
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().as_sqlite());
    // The mask reduces an extended SQLite result code to its primary code.
    EXPECT_EQ(r.error().as_sqlite()->code & 0xff, SQLITE_NOTADB);
  }
  // Checks never create a missing file.
  const fs::path missing = tmp_ / "missing.sqlite";
  EXPECT_FALSE(integrity_check(missing));
  EXPECT_FALSE(probe_database(missing));
  EXPECT_FALSE(checkpoint_truncate(missing));
  // SQLite's default open mode creates the file, so each of the three checks has to open without
  // that option.
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(recorded_sleeps().empty());  // damage and absence are not retried
}

TEST_F(Snapshot, FileNameThatLooksLikeAUriIsAFile) {
  // If this path were put into an SQLite URI unescaped, the question mark would start the
  // parameters, and mode=memory would open an empty database in memory instead of the file.
  fs::create_directories(tmp_ / "file:x.sqlite?mode=memory");
  const fs::path odd = tmp_ / "file:x.sqlite?mode=memory" / "db.sqlite";
  make_db(odd);
  EXPECT_TRUE(probe_database_with_retry(odd));
}

TEST(SchemaVersion, IsTheHighestMigration) {
  EXPECT_EQ(current_schema_version(), static_cast<std::uint32_t>(db::latest_schema_version()));
  // The literal makes a new migration fail here until the number is raised on purpose.
  EXPECT_EQ(current_schema_version(), 21u);
}

}  // namespace
}  // namespace lumora::backup::test
