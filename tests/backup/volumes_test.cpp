// Other volumes: a snapshot, export and import across a small tmpfs, and a
// full one. Mounting needs privileges; without them the tests skip (the
// EXDEV and ENOSPC fault scripts cover the same paths either way).
#include <sys/mount.h>

#include <cstring>

#include "archive_fixtures.hpp"
#include "backup/ndjson.hpp"
#include "backup/retention.hpp"
#include "backup/snapshot_take.hpp"
#include "base/log.hpp"
#include "db/migrations.hpp"

namespace lumora::backup::test {
namespace {

// The tests mount small tmpfs volumes inside the temporary folder, so that the staging folder and
// the destination lie on different file systems, where a rename fails with EXDEV and data has to
// be copied. One volume has ample room, the other is too small for the data. mount_tmpfs records
// each successful mount in mounts_ for TearDown, or leaves the reason for a refusal in skip_ for
// the test to report.
class Volumes : public NoSleep {
 protected:
  // A tmpfs of `bytes` at tmp_/name, or a skip.
  bool mount_tmpfs(const std::string& name, std::size_t bytes) {
    const fs::path at = tmp_ / name;
    fs::create_directories(at);
    const std::string opts = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
      // Only stored here, because GTEST_SKIP returns from the function it stands in and so has to
      // be used in the test body.
      skip_ = std::string("mounting a tmpfs is not permitted here: ") + std::strerror(errno);
      return false;
    }
    mounts_.push_back(at);
    return true;
  }
  void TearDown() override {
    // MNT_DETACH takes the mount out of the tree at once, even if a file on it is still open. This
    // comes before the base class cleans up.
    for (const auto& m : mounts_) ::umount2(m.c_str(), MNT_DETACH);
    NoSleep::TearDown();
  }
  SnapshotRequest snapshot_into(const fs::path& db, const fs::path& backups) {
    SnapshotRequest r;
    r.source_db_path = db;
    r.backups_dir = backups;
    r.staging_dir = tmp_ / "app" / "lumora-backup-staging";
    r.device_id = "1a2b3c4d5e6f7a8b";
    return r;
  }
  std::vector<fs::path> mounts_;
  std::string skip_;
};

TEST_F(Volumes, CrossVolumeSnapshotExportAndImport) {
  // 64 << 20 is 64 MiB, enough for the snapshot, the archive and the imported database together.
  if (!mount_tmpfs("other", 64 << 20)) GTEST_SKIP() << skip_;
  const fs::path db = tmp_ / "ws" / "lumora-db.sqlite";
  fs::create_directories(db.parent_path());
  make_workspace_db(db, 200, true);
  auto s = take_snapshot(snapshot_into(db, tmp_ / "other" / "backups"));
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(list_backups(tmp_ / "other" / "backups")->size(), 1u);
  EXPECT_TRUE(fs::is_empty(tmp_ / "app" / "lumora-backup-staging"));

  ExportRequest e;
  e.source_db = db;
  e.destination = tmp_ / "other" / "lib.zip";
  e.staging_dir = tmp_ / "app" / "lumora-backup-staging";
  auto x = export_workspace_ndjson(e);
  ASSERT_TRUE(x) << x.error().display();
  // Hashes the archive where it now lies, so damage on the way between volumes would show.
  EXPECT_EQ(x->sha256, *sha256_file_hex(e.destination));

  // The archive and the target share the small volume here, while the earlier steps wrote to it
  // from the main one.
  auto i = import_workspace_ndjson({e.destination, tmp_ / "other" / "ws" / "lumora-db.sqlite", 21, {}});
  ASSERT_TRUE(i) << i.error().display();
  EXPECT_EQ(i->rowCountsPerTable.at("entities"), 200u);
}

TEST_F(Volumes, AFullVolumeIsAClearErrorAndLosesNothing) {
  // 1 << 20 is 1 MiB, less than the database built below.
  if (!mount_tmpfs("tiny", 1 << 20)) GTEST_SKIP() << skip_;
  log::set_test_sink([](log::Level, std::string_view, std::string_view) {});
  const fs::path db = tmp_ / "ws" / "lumora-db.sqlite";
  fs::create_directories(db.parent_path());
  make_workspace_db(db, 1500, true);
  {
    // Embeddings that do not compress: the archive outgrows the volume.
    auto c = db::Connection::open(db);
    // randomblob is evaluated for each row; with one embedding per entity, 1500 times 2048 bytes
    // is about 3 MB that compression cannot shrink below 1 MiB.
    ASSERT_TRUE(c->exec("UPDATE entity_embedding SET vector = randomblob(2048)"));
  }
  // Read after the update, so the comparison at the end covers the random vectors too.
  const auto rows = table_rows(db);

  auto s = take_snapshot(snapshot_into(db, tmp_ / "tiny" / "backups"));
  ASSERT_FALSE(s);
  // The snapshot is expected to be refused by the space check, which names the backups folder. The
  // export below is held only to the general io error prefix.
  EXPECT_NE(s.error().display().find("not enough free space in " + (tmp_ / "tiny" / "backups").string()),
            std::string::npos)
      << s.error().display();
  EXPECT_TRUE(fs::is_empty(tmp_ / "app" / "lumora-backup-staging"));

  ExportRequest e;
  e.source_db = db;
  e.destination = tmp_ / "tiny" / "lib.zip";
  e.staging_dir = tmp_ / "app" / "lumora-backup-staging";
  auto x = export_workspace_ndjson(e);
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error().display().rfind("io error: ", 0), 0u) << x.error().display();
  // A failed export may leave nothing under the final name and nothing in staging.
  EXPECT_FALSE(fs::exists(e.destination));
  EXPECT_TRUE(fs::is_empty(e.staging_dir));

  // An import into a data folder on the full volume: the live file stays.
  e.destination = tmp_ / "lib.zip";
  // The same export succeeds once the destination is on the main volume, which provides a valid
  // archive for the import.
  ASSERT_TRUE(export_workspace_ndjson(e));
  const fs::path live = tmp_ / "tiny" / "ws" / "lumora-db.sqlite";
  fs::create_directories(live.parent_path());
  // A small database that fits on the tiny volume, so the failure comes from the import and not
  // from this set-up.
  make_db(live, "live");
  auto i = import_workspace_ndjson({e.destination, live, 21, {}});
  log::set_test_sink(nullptr);
  ASSERT_FALSE(i);
  EXPECT_EQ(i.error().display().rfind("io error: ", 0), 0u) << i.error().display();
  // The old marker shows that the live file was not replaced or cut short when room ran out.
  EXPECT_EQ(read_marker(live), "live");
  EXPECT_EQ(table_rows(db), rows);
}

}  // namespace
}  // namespace lumora::backup::test
