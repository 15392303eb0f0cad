/*
 * Pins the helpers the importers share: timestamps, failure lists, file naming, the set of already
 * imported ids, file system calls that give up on a hung drive, and the sweep of temporary copies.
 * The naming and resume tests build up state step by step, so the order of their cases and rows
 * matters. The guarded calls go through a replaceable table of operations and share a count of
 * outstanding helpers and a streak of timeouts beyond a single test. A test that hangs helpers on
 * purpose must therefore let them finish and reset the streak before it ends.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "import_common/common.hpp"
#include "import_common/fs_ops.hpp"
#include "support/command_fixture.hpp"
#include "support/entity_builders.hpp"
#include "support/temp_dir.hpp"

namespace lumora::import_common {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ImporterHelpers, IsoFromUnixMsFloorsNegativeTimes) {
  EXPECT_EQ(iso_from_unix_ms(0), "1970-01-01T00:00:00.000Z");
  // One millisecond before the epoch belongs to the previous second, so the division has to round
  // down; rounding toward zero would give second 0 with a negative remainder.
  EXPECT_EQ(iso_from_unix_ms(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(iso_from_unix_ms(1'700'000'000'000), "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(iso_from_unix_ms(951'782'400'123), "2000-02-29T00:00:00.123Z");
  // The accepted range runs from the first millisecond of year 1 to the last of year 9999, which
  // keeps the year at four digits. One millisecond beyond either end gives no value, and the
  // extreme integers must not overflow on the way to that answer.
  EXPECT_EQ(iso_from_unix_ms(-62'135'596'800'000), "0001-01-01T00:00:00.000Z");
  EXPECT_EQ(iso_from_unix_ms(253'402'300'799'999), "9999-12-31T23:59:59.999Z");
  EXPECT_FALSE(iso_from_unix_ms(-62'135'596'800'001));
  EXPECT_FALSE(iso_from_unix_ms(253'402'300'800'000));
  EXPECT_FALSE(iso_from_unix_ms(std::numeric_limits<std::int64_t>::min()));
  EXPECT_FALSE(iso_from_unix_ms(std::numeric_limits<std::int64_t>::max()));
  // Ten characters of date, the T, twelve of time with milliseconds, and the Z make 24.
  EXPECT_EQ(now_iso().size(), 24u);
}

TEST(ImporterHelpers, FailedListStopsAtItsCapAndWhenPoisoned) {
  FailedItemList list;
  // The list keeps the first entries and drops later ones: of the ids 0 to 1004, the last one kept
  // is 999.
  for (int i = 0; i < 1005; ++i) record_failed_item(list, {std::to_string(i), "unreadable", "/p", "m"});
  EXPECT_EQ(list.lock()->size(), FAILED_ITEM_CAP);
  EXPECT_EQ(list.lock()->back().eagleId, "999");

  FailedItemList poisoned;
  // Recording into a poisoned list does nothing and does not throw, and the list can still be
  // locked and read afterwards.
  poisoned.lock().poison();
  record_failed_item(poisoned, {"a", "unreadable", "/p", "m"});
  EXPECT_TRUE(poisoned.lock()->empty());
}

TEST(ImporterHelpers, NameKeysIgnoreLetterCase) {
  EXPECT_EQ(name_key_hash("Cat.JPG"), name_key_hash("cat.jpg"));
  // Folding must reach beyond ASCII, or two names that differ in the case of an umlaut would count
  // as different.
  EXPECT_EQ(name_key_hash("ÄRGER.png"), name_key_hash("ärger.png"));
  EXPECT_NE(name_key_hash("cat.jpg"), name_key_hash("cat.jpeg"));
  EXPECT_NE(name_key_hash(""), name_key_hash("a"));
}

TEST(ImporterHelpers, UniqueFileNamesCountUp) {
  std::unordered_set<std::uint64_t> taken;
  // The cases share one set and run in order, so each result depends on those before it. CAT.JPG
  // collides with cat.jpg, and (2) and (3) are taken as well, so it becomes CAT (4).JPG and keeps
  // its own letter case. The number goes before the last extension, and a name that already ends
  // in (2) gets a second suffix instead of being counted up.
  const std::pair<std::string, std::string> cases[] = {
      {"cat.jpg", "cat.jpg"},       {"cat.jpg", "cat (2).jpg"},       {"cat.jpg", "cat (3).jpg"},
      {"cat (2).jpg", "cat (2) (2).jpg"}, {"CAT.JPG", "CAT (4).JPG"}, {"archive.tar.gz", "archive.tar.gz"},
      {"archive.tar.gz", "archive.tar (2).gz"}, {"noext", "noext"}, {"noext", "noext (2)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(unique_file_name(taken, in), out) << in;
  // A library's names never become a dot-file or one of lumora's own.
  for (const char* own : {".hidden", ".lumora-relocate-inprogress", "lumora-db.sqlite-wal", "lumora-thumbnails"}) {
    // Just the prefix is pinned, since the rest of the replacement name is not part of the rule.
    const std::string given = unique_file_name(taken, own);
    EXPECT_EQ(given.rfind("image_", 0), 0u) << own << " -> " << given;
  }
  // Every returned name is taken afterwards.
  EXPECT_FALSE(taken.insert(name_key_hash("cat (3).jpg")).second);
}

// Builds an image row in workspace W; custom is stored as the row's metadata JSON, where the
// resume set looks for its key.
db::Entity imported_image(std::string id, std::optional<std::string> custom) {
  db::Entity e = test::minimal_entity(std::move(id));
  e.workspaceId = "W";
  e.fileType = "image";
  e.customMetadata = std::move(custom);
  return e;
}

TEST(ImporterHelpers, ResumeSetTakesTheKeyAndPassesOverBadRows) {
  test::TempDir dir;
  auto db = db::WorkspaceDb::open(dir / "ws.sqlite").value();
  test::insert_entity(*db, imported_image("e1", R"({"eagleId":"A1"})"));
  // A trashed image still counts as imported, so A2 is expected in the result.
  db::Entity trashed = imported_image("e2", R"({"eagleId":"A2","x":1})");
  trashed.deletedAt = "2026-01-01T00:00:00.000Z";
  test::insert_entity(*db, trashed);
  test::insert_entity(*db, imported_image("e3", R"({"eagleId":""})"));
  test::insert_entity(*db, imported_image("e4", R"({"other":"B"})"));
  // The key is present but holds a number; only non-empty strings are taken as ids.
  test::insert_entity(*db, imported_image("e6", R"({"eagleId":7})"));
  db::Entity elsewhere = imported_image("e7", R"({"eagleId":"C"})");
  elsewhere.workspaceId = "V";
  test::insert_entity(*db, elsewhere);
  test::insert_entity(*db, imported_image("e8", R"({"eagleId":"A3"})"));
  {
    // A malformed row between good ones must not stop the query.
    auto w = db->lock_writer().value();
    // The string and the object are never closed, so this is not valid JSON. It replaces the value
    // e4 was inserted with. The surrounding block ends the hold on the writer before the set is
    // built.
    ASSERT_TRUE(w->exec(R"(UPDATE entities SET customMetadata = '{"eagleId":"bad' WHERE id = 'e4')"));
  }
  auto ids = build_resume_set(*db, "W", "eagleId");
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(*ids, (std::unordered_set<std::string>{"A1", "A2", "A3"}));
}

TEST(ImporterHelpers, ResumeSetPagesByKey) {
  test::TempDir dir;
  auto db = db::WorkspaceDb::open(dir / "ws.sqlite").value();
  // One page and one more row: both pages are read.
  {
    auto w = db->lock_writer().value();
    ASSERT_TRUE(w->exec("BEGIN"));
    // One statement is reused for every row, and SQLite needs it reset before values are bound
    // again. The single transaction avoids a commit per row, which would make tens of thousands of
    // inserts very slow.
    auto st = w->prepare(db::insert_entity_sql()).value();
    for (std::int64_t i = 0; i <= RESUME_PAGE_ROWS; ++i) {
      // The zero padding makes the text order of the ids match their numeric order, so the last
      // row inserted is also last by key. With a page of 50,000 rows, E50000 is the one row on the
      // second page.
      db::Entity e = imported_image(fmt::format("id{:06}", i), fmt::format(R"({{"eagleId":"E{}"}})", i));
      ASSERT_TRUE(st.reset());
      ASSERT_TRUE(db::bind_entity_values(st, e));
      ASSERT_TRUE(st.step());
    }
    ASSERT_TRUE(w->exec("COMMIT"));
  }
  auto ids = build_resume_set(*db, "W", "eagleId");
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(ids->size(), static_cast<std::size_t>(RESUME_PAGE_ROWS + 1));
  EXPECT_TRUE(ids->count("E50000"));
}

// ---- guarded calls -------------------------------------------------------

// A call that blocks until the test lets it go.
struct Gate {
  // The mutex guards open, while waiting is atomic so the test can poll it without the lock. Once
  // released the gate stays open, and later calls pass straight through.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> waiting{0};
  void wait() {
    // Counted before blocking, so the number tells how many helpers have really arrived here.
    ++waiting;
    std::unique_lock lock(mu);
    // The predicate covers both a release that came before the wait and a spurious wake-up.
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    {
      // Setting the flag under the lock keeps a waiter from missing the notification between
      // testing the flag and going to sleep.
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

void write_file(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(ImporterHelpers, GuardedReadsAnswerThroughTheRealFiles) {
  test::TempDir dir;
  write_file(dir / "a.json", "\xEF\xBB\xBF{}");
  write_file(dir / "bad.json", "\xFF\xFE");
  fs::create_directory(dir / "sub");
  fs::create_directory_symlink(dir / "sub", dir / "link");
  // Opening a FIFO for reading normally blocks until a writer appears, so the read has to notice
  // the file type instead of waiting.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);

  EXPECT_EQ(read_to_string_guarded(dir / "a.json").value(), "\xEF\xBB\xBF{}");  // the mark stays
  EXPECT_EQ(read_to_string_guarded(dir / "bad.json").error().text(), "io: stream did not contain valid UTF-8");
  EXPECT_EQ(read_to_string_guarded(dir / "fifo").error().text(), "io: not a regular file");
  EXPECT_EQ(read_to_string_guarded(dir / "none").error().text(), "io: No such file or directory");

  auto listing = read_dir_guarded(dir.path()).value();
  // The map removes the dependence on listing order. The link to a folder is listed as no
  // directory, because entries are not followed, yet the existence check further down does follow
  // it.
  std::map<std::string, bool> seen;
  for (const auto& e : listing) seen[e.name] = e.isDir;
  EXPECT_EQ(seen, (std::map<std::string, bool>{
                      {"a.json", false}, {"bad.json", false}, {"sub", true}, {"link", false}, {"fifo", false}}));
  EXPECT_FALSE(read_dir_guarded(dir / "none"));
  EXPECT_TRUE(read_dir_guarded(dir / "sub").value().empty());

  EXPECT_TRUE(exists_guarded(dir / "link").value());
  EXPECT_FALSE(exists_guarded(dir / "none").value());
}

TEST(ImporterHelpers, AHungCallTimesOutAndHelpersAreCapped) {
  Gate gate;
  GuardedFsOps ops = default_guarded_fs_ops();
  // The helper captures the gate by reference and goes on running after its caller has timed out.
  // It must be let go and finish before the gate is destroyed.
  ops.read_file = [&](const fs::path&) -> Result<std::string, std::error_code> {
    gate.wait();
    return std::string("{}");
  };
  ops.call_limit = 20ms;
  const std::size_t before = outstanding_guarded_helpers();
  {
    ScopedGuardedFsOps scoped(ops);
    reset_guarded_timeout_streak();
    EXPECT_EQ(read_to_string_guarded("/x").error().text(), "timed out (drive not responding)");
    EXPECT_EQ(guarded_timeout_streak(), 1u);
    // Fill the helper slots; past the cap no helper starts at all.
    for (std::size_t i = before + 1; i < MAX_OUTSTANDING_HELPERS; ++i) EXPECT_FALSE(read_to_string_guarded("/x"));
    EXPECT_EQ(outstanding_guarded_helpers(), MAX_OUTSTANDING_HELPERS);
    const int helpers = static_cast<int>(MAX_OUTSTANDING_HELPERS - before);
    // A helper can hold a slot before its thread has reached the gate, so the test waits up to ten
    // seconds for all of them to arrive.
    for (int i = 0; i < 1000 && gate.waiting.load() < helpers; ++i) std::this_thread::sleep_for(10ms);
    const int started = gate.waiting.load();
    EXPECT_EQ(started, helpers);
    // With every slot taken the caller gets the same timeout text, but the waiting count stays
    // where it was, which shows that no new helper was started.
    EXPECT_EQ(read_to_string_guarded("/x").error().text(), "timed out (drive not responding)");
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(gate.waiting.load(), started);
    EXPECT_GE(guarded_timeout_streak(), MAX_OUTSTANDING_HELPERS - before);
    gate.release();
    // Slots are given back when the helpers finish, not when their callers gave up, so the count
    // falls only after the release.
    for (int i = 0; i < 500 && outstanding_guarded_helpers() > before; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(outstanding_guarded_helpers(), before);
    // An answered call ends the streak; it gets a limit a loaded machine meets.
    GuardedFsOps patient = ops;
    patient.call_limit = 10s;
    ScopedGuardedFsOps answered(patient);
    EXPECT_TRUE(read_to_string_guarded("/x"));
    EXPECT_EQ(guarded_timeout_streak(), 0u);
  }
  // The streak outlives this test and would otherwise carry over into later ones.
  reset_guarded_timeout_streak();
}

TEST(ImporterHelpers, AThrowingHelperReadsAsPanicked) {
  GuardedFsOps ops = default_guarded_fs_ops();
  // An exception that escapes a thread's function ends the whole process, so it has to be caught
  // on the helper and handed back as an error.
  ops.list_dir = [](const fs::path&) -> Result<DirListing, std::error_code> { throw std::runtime_error("boom"); };
  ScopedGuardedFsOps scoped(ops);
  EXPECT_EQ(read_dir_guarded("/x").error().text(), "io: worker thread panicked");
}

TEST(ImporterHelpers, SweepRemovesTemporaryCopiesOnly) {
  test::TempDir dir;
  fs::create_directories(dir / "a/b/c");
  fs::create_directories(dir / "outside");
  write_file(dir / "x.png.1.eagletmp", "t");
  write_file(dir / "a/b/c/y.png.2.eagletmp", "t");
  write_file(dir / "a/keep.png", "k");
  // The suffix is compared with its letter case, so this file stays.
  write_file(dir / "a/keep.EAGLETMP", "k");
  write_file(dir / "outside/z.eagletmp", "t");
  fs::create_directory_symlink(dir / "outside", dir / "a/link");
  sweep_eagle_temp_files(dir / "a");
  // A folder that does not exist is passed over without an exception.
  sweep_eagle_temp_files(dir / "missing");
  EXPECT_TRUE(fs::exists(dir / "x.png.1.eagletmp"));  // above the swept folder
  EXPECT_FALSE(fs::exists(dir / "a/b/c/y.png.2.eagletmp"));
  EXPECT_TRUE(fs::exists(dir / "a/keep.png"));
  EXPECT_TRUE(fs::exists(dir / "a/keep.EAGLETMP"));
  EXPECT_TRUE(fs::exists(dir / "outside/z.eagletmp"));  // behind a link
}

}  // namespace
}  // namespace lumora::import_common
