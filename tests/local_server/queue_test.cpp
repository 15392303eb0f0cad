// The import queue file: strict reading, compact atomic writes, one lock.
#include "local_server/queue.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "../backup/crash_harness.hpp"
#include "base/json_write.hpp"
#include "support/temp_dir.hpp"

namespace lumora::local_server {
namespace {

namespace fs = std::filesystem;

// Checks the queue file through its read, write, append and remove functions, comparing both the
// returned items and the exact bytes on disk. Append and remove read the whole file, change the
// list and write it back, which is why a failed read must stop them and why concurrent callers
// must not overlap. Writing goes through a temporary file beside the queue, so the tests also look
// at that name and at the state left after a writer dies partway.
void write_text(const fs::path& p, const std::string& t) { std::ofstream(p, std::ios::binary) << t; }
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Fills the seven required fields and leaves the five optional ones unset. Items with equal
// arguments compare equal, which lets tests check a whole item at once.
ImportQueueItem item(std::string id, std::string ws = "w") {
  ImportQueueItem i;
  i.id = std::move(id);
  i.workspaceId = std::move(ws);
  i.filePath = "/lib/a.png";
  i.filename = "a.png";
  i.folderPath = "/";
  i.contentTags = {"sky"};
  i.createdAt = "2026-12-17T10:00:00.123+00:00";
  return i;
}

// Holds exactly the seven required keys. The text starts with the opening brace, so a test can
// insert a further key at index 1.
constexpr const char* MINIMAL =
    R"({"id":"a","workspaceId":"w","filePath":"/p","filename":"p","folderPath":"/","contentTags":[],"createdAt":"t"})";

TEST(ImportQueue, MissingEmptyAndBlankFilesReadAsEmpty) {
  test::TempDir dir;
  // Read before anything is written, so this is the missing-file case.
  EXPECT_TRUE(read_import_queue(dir.path())->empty());
  for (std::string text : {"", "[]", " [] \n"}) {
    write_text(dir / "import-queue.json", text);
    auto r = read_import_queue(dir.path());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->empty()) << text;
  }
}

TEST(ImportQueue, OptionalKeysMayBeMissingAndAreWrittenAsNull) {
  test::TempDir dir;
  write_text(dir / "import-queue.json", std::string("[") + MINIMAL + "]");
  auto r = read_import_queue(dir.path());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_FALSE((*r)[0].parentId);
  EXPECT_FALSE((*r)[0].extractedMetadata);
  ASSERT_TRUE(write_import_queue(dir.path(), *r));
  // A byte comparison: it fixes the order of the twelve keys, the absence of spaces and null for
  // each of the five unset fields.
  EXPECT_EQ(slurp(dir / "import-queue.json"),
            R"([{"id":"a","workspaceId":"w","filePath":"/p","filename":"p","folderPath":"/","parentId":null,)"
            R"("rootId":null,"sourceName":null,"sourceUrl":null,"contentTags":[],"createdAt":"t","extractedMetadata":null}])");
  EXPECT_FALSE(fs::exists(dir / "import-queue.json.tmp"));
}

TEST(ImportQueue, UnreadableFilesAreReportedAndLeftAsTheyAre) {
  test::TempDir dir;
  // Index 1 is just behind the opening brace, so the text becomes {"later":{"x":[1]},"id":"a",...
  // and remains valid JSON.
  const std::string extra = std::string(MINIMAL).insert(1, R"("later":{"x":[1]},)");
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"\xEF\xBB\xBF[]", "Failed to parse import queue: "},
      {R"([{"id":"a","id":"b"}])", "Failed to parse import queue: duplicate field `id`"},
      {R"([{"id":"a","workspaceId":"w","filePath":"/p","filename":"p","folderPath":"/","createdAt":"t"}])",
       "Failed to parse import queue: missing field `contentTags`"},
      {"[] x", "Failed to parse import queue: trailing characters"},
      {"{}", "Failed to parse import queue: invalid type: map, expected a sequence"},
      {"[\xFF]", "Failed to read import queue: "},
  };
  for (const auto& c : cases) {
    write_text(dir / "import-queue.json", c.text);
    auto r = read_import_queue(dir.path());
    ASSERT_FALSE(r.ok()) << c.text;
    // rfind from position 0 tests for a prefix, so a message may go on with details. Bytes that
    // are not UTF-8 count as a failed read, while a leading byte order mark is a failed parse.
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    // An append stops at the failed read: the damaged file stays.
    EXPECT_FALSE(append_to_import_queue(dir.path(), {item("new")}).ok());
    EXPECT_EQ(slurp(dir / "import-queue.json"), c.text);
  }
  // A key outside the twelve is skipped and not written back.
  write_text(dir / "import-queue.json", "[" + extra + "]");
  // Appending nothing still reads and rewrites the file, and that rewrite drops the unknown key.
  ASSERT_TRUE(append_to_import_queue(dir.path(), {}).ok());
  EXPECT_EQ(slurp(dir / "import-queue.json").find("later"), std::string::npos);
}

TEST(ImportQueue, AFifoOrAFolderInPlaceOfTheQueueIsRefusedWithoutBlocking) {
  test::TempDir dir;
  // Opening a FIFO for reading normally blocks until a writer appears. None ever does here, so a
  // plain blocking open would hang the test.
  ASSERT_EQ(::mkfifo((dir / "import-queue.json").c_str(), 0600), 0);
  auto r = read_import_queue(dir.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to read import queue: ", 0), 0u);
  EXPECT_FALSE(remove_from_import_queue(dir.path(), {"a"}).ok());
  fs::remove(dir / "import-queue.json");
  fs::create_directory(dir / "import-queue.json");
  EXPECT_FALSE(read_import_queue(dir.path()).ok());
  EXPECT_FALSE(append_to_import_queue(dir.path(), {item("a")}).ok());
  // The refused append must not have put a file in the folder's place.
  EXPECT_TRUE(fs::is_directory(dir / "import-queue.json"));
  // A FIFO planted under the temporary name fails the write, never hangs.
  test::TempDir other;
  ASSERT_EQ(::mkfifo((other / "import-queue.json.tmp").c_str(), 0600), 0);
  auto w = write_import_queue(other.path(), {item("a")});
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().rfind("Write error: ", 0), 0u);
  EXPECT_FALSE(fs::exists(other / "import-queue.json"));
}

TEST(ImportQueue, AppendsKeepOrderAndRemovalsDropById) {
  test::TempDir dir;
  // The result is the number of items added, not the queue's length: the second append returns 2
  // although five items are then stored.
  ASSERT_EQ(append_to_import_queue(dir.path(), {item("1"), item("2"), item("3")}).value(), 3u);
  ASSERT_EQ(append_to_import_queue(dir.path(), {item("4", "other"), item("5")}).value(), 2u);
  auto all = read_import_queue(dir.path());
  ASSERT_TRUE(all.ok());
  std::vector<std::string> ids;
  for (const auto& i : *all) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ((*all)[0], item("1"));
  // Ids are matched across workspaces ("4" belongs to "other"), and an id that is not queued is
  // ignored.
  ASSERT_TRUE(remove_from_import_queue(dir.path(), {"2", "4", "nothing"}));
  ids.clear();
  const auto left = read_import_queue(dir.path());
  ASSERT_TRUE(left.ok());
  for (const auto& i : *left) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "3", "5"}));
}

TEST(ImportQueue, ConcurrentAppendsLoseNothing) {
  test::TempDir dir;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      // Thread t writes ids t * 100 to t * 100 + 9, so all 40 differ. If two appends read the same
      // old list, the later write would drop the other's item and the count would fall below 40.
      for (int n = 0; n < 10; ++n) ASSERT_TRUE(append_to_import_queue(dir.path(), {item(std::to_string(t * 100 + n))}).ok());
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(read_import_queue(dir.path())->size(), 40u);
}

TEST(ImportQueue, TheWrittenTextIsEachItemsJsonForm) {
  // The queue is written without a JSON tree per item: the bytes must be
  // those of dumping each item's JSON form, escapes and bad bytes included.
  std::vector<ImportQueueItem> items = {item("a")};
  // Quote, backslash, newline, tab, a control character and DEL: the cases where a hand-written
  // string writer and the JSON dumper could differ.
  auto odd = item("b\"\\\n\t\x01\x7f");
  odd.filePath = "/lib/\xff\xfe name.png";  // not UTF-8
  odd.parentId = "p";
  // Present but empty, which is a different case from the unset fields written as null.
  odd.rootId = "";
  odd.sourceName = "S\u00e9bastien";
  odd.sourceUrl = "https://example.org/a?b=c&d=\"e\"";
  odd.contentTags = {};
  metadata::ExtractedMetadata m;
  m.rating = 4;
  m.flatTags = {"x", "y"};
  m.description = "line\nnext";
  odd.extractedMetadata = m;
  items.push_back(odd);
  auto many = item("c");
  many.contentTags = {"one", "two", "\u6771\u4eac"};
  items.push_back(many);
  std::string want = "[";
  // The expected text has a comma before every item but the first, the same joining the serializer
  // must do.
  for (std::size_t i = 0; i < items.size(); ++i) want += (i ? "," : "") + json_write::dump(to_json(items[i]));
  want += "]";
  EXPECT_EQ(serialize_import_queue(items), want);
  EXPECT_EQ(serialize_import_queue({}), "[]");
}

TEST(ImportQueue, MetadataRoundTrips) {
  test::TempDir dir;
  auto i = item("m");
  metadata::ExtractedMetadata m;
  m.flatTags = {"a", "b"};
  m.rating = 4;
  m.creator = "Ann";
  i.extractedMetadata = m;
  i.sourceUrl = "https://example.org/page";
  ASSERT_TRUE(write_import_queue(dir.path(), {i}));
  auto back = read_import_queue(dir.path());
  ASSERT_TRUE(back.ok()) << back.error();
  // Equality covers the nested metadata too, so a field lost in writing or reading shows up here.
  EXPECT_EQ(back->at(0), i);
}

TEST(ImportQueue, AWriterKilledAtAnyStepLeavesAReadableQueue) {
  test::TempDir dir;
  const std::vector<ImportQueueItem> before = {item("1"), item("2")};
  std::vector<ImportQueueItem> after = before;
  after.push_back(item("3"));
  // The three callbacks prepare the folder, run the append that gets cut off, and check what is
  // left.
  const int points = backup::test::enumerate_crashes(
      [&] {
        // The folder is rebuilt for each run, so a temporary file left by one crash cannot affect
        // the next.
        fs::remove_all(dir / "q");
        fs::create_directory(dir / "q");
        ASSERT_TRUE(write_import_queue(dir / "q", before));
      },
      [&] { (void)append_to_import_queue(dir / "q", {item("3")}); },
      [&](const backup::test::CrashPoint& p) {
        auto r = read_import_queue(dir / "q");
        ASSERT_TRUE(r.ok()) << "crash at " << p.n << ": " << r.error();
        // Either list is acceptable after a crash, but nothing between them: the rename swaps the
        // old file for the new one in one step.
        EXPECT_TRUE(*r == before || *r == after) << "crash at " << p.n;
        // When the append ran to its end, the old list is no longer acceptable.
        if (p.completed) {
          EXPECT_EQ(*r, after);
        }
      });
  // A lower bound on the steps visited, so the test cannot pass by having cut off nothing.
  EXPECT_GE(points, 4) << "open, write, fsync, close and rename are all visited";
}

}  // namespace
}  // namespace lumora::local_server
