// Snapshot listing order, skipping rules and the retention passes.
#include "backup/retention.hpp"

#include <utime.h>

#include <nlohmann/json.hpp>

#include "fixtures.hpp"

namespace lumora::backup::test {
namespace {

class Retention : public NoSleep {
 protected:
  // A pair without a real database behind it: retention reads manifests only.
  void pair(std::string_view name, std::int64_t created, std::string device, std::uint64_t bytes = 100) {
    const fs::path p = tmp_ / (std::string(name) + ".sqlite");
    write_text(p, "db");
    BackupManifest m = manifest_for(p, created, 1, std::move(device));
    // The size is only claimed in the manifest. The file itself holds two bytes, so the 6 GiB
    // cases need no disk space.
    m.sourceDbByteSize = bytes;
    // The suffix goes after the full file name: "new" gives new.sqlite and new.sqlite.meta.json.
    ASSERT_TRUE(write_backup_manifest(path_with_suffix(p, ".meta.json"), m));
  }
  // Sets a file's modification time back by age_s seconds.
  void age(const fs::path& p, long age_s) {
    // Both access and modification time are set, counted back from now.
    struct utimbuf t{std::time(nullptr) - age_s, std::time(nullptr) - age_s};
    ASSERT_EQ(::utime(p.c_str(), &t), 0);
  }
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    auto l = list_backups(tmp_.path());
    EXPECT_TRUE(l);
    for (const auto& e : *l) out.push_back(e.backupPath.filename().string());
    return out;
  }
};

TEST_F(Retention, MissingFolderListsEmptyAndSweepsToZero) {
  auto l = list_backups(tmp_ / "none");
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->empty());
  auto r = enforce_retention(tmp_ / "none");
  ASSERT_TRUE(r);
  // A default-constructed report is all zeros, so a missing folder is a success with nothing done,
  // not an error.
  EXPECT_EQ(*r, RetentionReport{});
  nlohmann::ordered_json j = *r;
  EXPECT_EQ(j.dump(), R"({"kept":0,"deletedBackups":0,"deletedOrphans":0,"skippedLocked":0})");
}

TEST_F(Retention, ListingSkipsWhatIsNotAValidPair) {
  pair("new", 300, "d");
  pair("old", 100, "d");
  write_text(tmp_ / "db-lonely.sqlite", "x");
  // 7200 seconds puts it past the one-hour wait for orphans, so the sweep below may remove it.
  age(tmp_ / "db-lonely.sqlite", 7200);
  write_text(tmp_ / "A.SQLITE", "x");
  write_text(tmp_ / "bad.sqlite", "x");
  write_text(tmp_ / "bad.sqlite.meta.json", "{");
  pair("future", 200, "d");
  {
    auto m = read_backup_manifest(tmp_ / "future.sqlite.meta.json");
    // The manifest stays well formed and only its version changes, so the version alone keeps this
    // pair out of the listing.
    m->backupFormatVersion = 2;
    ASSERT_TRUE(write_backup_manifest(tmp_ / "future.sqlite.meta.json", *m));
  }
  fs::create_symlink(tmp_ / "new.sqlite", tmp_ / "link.sqlite");
  // The link gets a readable sidecar too, so it is not left out merely for lacking one.
  fs::copy_file(tmp_ / "new.sqlite.meta.json", tmp_ / "link.sqlite.meta.json");
  EXPECT_EQ(listed(), (std::vector<std::string>{"new.sqlite", "old.sqlite"}));

  auto r = enforce_retention(tmp_.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kept, 2u);
  EXPECT_EQ(r->deletedOrphans, 1u);  // db-lonely.sqlite
  EXPECT_FALSE(fs::exists(tmp_ / "db-lonely.sqlite"));
  EXPECT_TRUE(fs::exists(tmp_ / "A.SQLITE"));
  EXPECT_TRUE(fs::exists(tmp_ / "bad.sqlite"));        // unreadable: never pruned
  EXPECT_TRUE(fs::exists(tmp_ / "future.sqlite"));     // newer format: never pruned
}

TEST_F(Retention, OnlyOurOldOrphansGo) {
  // Ours and older than an hour: removed.
  write_text(tmp_ / "db-b.sqlite.meta.json", "{}");
  write_text(tmp_ / "db-c.sqlite", "x");
  write_text(tmp_ / "db-d.sqlite.part-0a1b", "x");
  // 3700 seconds is just past the 3600 that an orphan must reach before it is removed.
  for (const char* n : {"db-b.sqlite.meta.json", "db-c.sqlite", "db-d.sqlite.part-0a1b"}) age(tmp_ / n, 3700);
  // A snapshot being moved in (no sidecar yet), and files that are not ours: kept.
  write_text(tmp_ / "db-young.sqlite", "x");
  write_text(tmp_ / "notes.meta.json", "{}");
  write_text(tmp_ / "mine.sqlite", "x");
  // These two are well past the hour, so only their names, which lack the db- prefix, keep them.
  age(tmp_ / "notes.meta.json", 7200);
  age(tmp_ / "mine.sqlite", 7200);
  auto r = enforce_retention(tmp_.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->deletedOrphans, 3u);
  for (const char* kept : {"db-young.sqlite", "notes.meta.json", "mine.sqlite"}) EXPECT_TRUE(fs::exists(tmp_ / kept)) << kept;
  for (const char* gone : {"db-b.sqlite.meta.json", "db-c.sqlite", "db-d.sqlite.part-0a1b"})
    EXPECT_FALSE(fs::exists(tmp_ / gone)) << gone;
}

// A snapshot killed while copied in leaves its partial copy; once a later
// snapshot is complete, the partial goes without waiting the hour. Before
// 2026-12-17 it stayed (deletedOrphans 0).
TEST_F(Retention, PartialsOlderThanTheNewestCompleteSnapshotGo) {
  pair("db-done", 100, "d");
  // The three ages work together: the killed partial (300 s) is older than this snapshot (120 s)
  // and goes, while the one being written (10 s) is newer and stays. All are under an hour, so the
  // orphan wait alone would remove none. The manifest time of 100 plays no part, as it lies far
  // before both partials.
  age(tmp_ / "db-done.sqlite", 120);
  write_text(tmp_ / "db-killed.sqlite.part-0a1b", "x");
  age(tmp_ / "db-killed.sqlite.part-0a1b", 300);
  write_text(tmp_ / "db-next.sqlite.part-2c3d", "x");  // being written now
  age(tmp_ / "db-next.sqlite.part-2c3d", 10);
  write_text(tmp_ / "other.sqlite.part-4e5f", "x");  // not ours
  age(tmp_ / "other.sqlite.part-4e5f", 300);
  auto r = enforce_retention(tmp_.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->deletedOrphans, 1u);
  EXPECT_FALSE(fs::exists(tmp_ / "db-killed.sqlite.part-0a1b"));
  for (const char* kept : {"db-next.sqlite.part-2c3d", "other.sqlite.part-4e5f", "db-done.sqlite"})
    EXPECT_TRUE(fs::exists(tmp_ / kept)) << kept;
}

TEST_F(Retention, TheStateBeforeTheLastReplacementStays) {
  for (int i = 1; i <= 3; ++i) pair("s" + std::to_string(i), i, "d");
  record_database_replaced(tmp_.path());
  const auto at = database_replaced_at(tmp_.path());
  ASSERT_TRUE(at);
  // Times are offset from the recorded replacement, so s4 to s30 all fall after it and s1 to s3
  // before it.
  for (int i = 4; i <= 30; ++i) pair("s" + std::to_string(i), *at + i, "d");
  auto r = enforce_retention(tmp_.path());
  ASSERT_TRUE(r);
  // Five are the newest of the single device, s26 to s30. The sixth is s3, which the per-device
  // limit alone would have deleted.
  EXPECT_EQ(r->kept, 6u);
  const auto names = listed();
  EXPECT_EQ(names.front(), "s30.sqlite");
  EXPECT_EQ(names.back(), "s3.sqlite");  // newest from before the replacement
  EXPECT_FALSE(fs::exists(tmp_ / "s2.sqlite"));
  // No folder, no record.
  record_database_replaced(tmp_ / "none");
  EXPECT_FALSE(fs::exists(tmp_ / "none"));
}

TEST_F(Retention, EqualTimesKeepListingOrder) {
  pair("x", 5, "d");
  pair("y", 5, "d");
  auto l = list_backups(tmp_.path());
  ASSERT_TRUE(l);
  std::vector<std::string> dir_order;
  for (const auto& e : fs::directory_iterator(tmp_.path()))
    if (e.path().extension() == ".sqlite") dir_order.push_back(e.path().filename().string());
  // Directory order is unspecified, so the expected order is read from the folder rather than
  // assumed to be x, then y. A sort that did not keep ties in place could fail here.
  EXPECT_EQ(listed(), dir_order);
}

// In each row kept and deleted add up to devices times per_device.
struct PassCase {
  const char* what;
  int devices;
  int per_device;
  std::uint64_t bytes;
  std::uint64_t kept;
  std::uint64_t deleted;
};

class RetentionPasses : public Retention, public ::testing::WithParamInterface<PassCase> {};

TEST_P(RetentionPasses, Counts) {
  const auto& c = GetParam();
  std::int64_t t = 0;
  for (int i = 0; i < c.per_device; ++i)
    for (int d = 0; d < c.devices; ++d) {
      // One counter serves as both name and time, and devices take turns within each round, so
      // every device has snapshots spread over the whole time range.
      ++t;
      pair("s" + std::to_string(t), t, "dev" + std::to_string(d), c.bytes);
    }
  auto r = enforce_retention(tmp_.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kept, c.kept) << c.what;
  EXPECT_EQ(r->deletedBackups, c.deleted) << c.what;
  EXPECT_EQ(listed().size(), c.kept);
  // The newest always survives.
  EXPECT_EQ(listed().front(), "s" + std::to_string(t) + ".sqlite");
}

// The ull suffix matters: 6 << 30 does not fit in a 32-bit int.
constexpr std::uint64_t GiB6 = 6ull << 30;
// The rows separate the limits. Seven of one device fall to 5, and 25 snapshots from five devices
// fall to 20, yet 25 lone devices keep all 25 because each device's newest stays. Size works the
// same way: one device with three of 6 GiB keeps 1, since two would already make 12 GiB, while
// three devices with one each keep all 18 GiB.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetentionPasses,
    ::testing::Values(PassCase{"seven of one device", 1, 7, 100, 5, 2},
                      PassCase{"five devices of five", 5, 5, 100, 20, 5},
                      PassCase{"twenty-five lone devices", 25, 1, 100, 25, 0},
                      PassCase{"three of 6 GiB, one device", 1, 3, GiB6, 1, 2},
                      PassCase{"three of 6 GiB, three devices", 3, 1, GiB6, 3, 0}));

TEST_F(Retention, OldestGoFirstAcrossPasses) {
  for (int i = 1; i <= 7; ++i) pair("s" + std::to_string(i), i, "d");
  ASSERT_TRUE(enforce_retention(tmp_.path()));
  EXPECT_EQ(listed(), (std::vector<std::string>{"s7.sqlite", "s6.sqlite", "s5.sqlite", "s4.sqlite", "s3.sqlite"}));
  // The sidecar has to go with its database, or each pruned snapshot would leave an orphan behind.
  EXPECT_FALSE(fs::exists(tmp_ / "s1.sqlite.meta.json"));
}

TEST_F(Retention, EntryJson) {
  pair("e", 9, "d");
  auto l = list_backups(tmp_.path());
  ASSERT_TRUE(l);
  nlohmann::ordered_json j = l->front();
  EXPECT_EQ(j["backupPath"], (tmp_ / "e.sqlite").string());
  EXPECT_EQ(j["manifestPath"], (tmp_ / "e.sqlite.meta.json").string());
  EXPECT_EQ(j["manifest"]["createdAtMs"], 9);
}

}  // namespace
}  // namespace lumora::backup::test
