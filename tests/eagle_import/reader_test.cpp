/*
 * Checks the reading side of an Eagle import, from the library's folder check through the root
 * folder tree and single item files to the passes over a whole library. The parsers get JSON text
 * directly, while the passes run on small libraries written to a temporary folder. Counting
 * returns its totals, whereas scanning sends batches through a channel and reports through shared
 * progress, counters and a list of failed items. The scan takes over the sending end, so the tests
 * run it to its end and then drain the receiver until it is empty.
 */
#include "eagle_import/reader.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "import_common/fs_ops.hpp"
#include "support/eagle_library.hpp"
#include "support/temp_dir.hpp"

namespace lumora::eagle_import {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(EagleReader, ValidationNamesWhatIsMissing) {
  test::TempDir dir;
  EXPECT_EQ(validate_eagle_library(dir / "nowhere").error(), NOT_A_LIBRARY_TEXT);
  test::EagleLibraryWriter lib(dir / "lib");
  EXPECT_TRUE(validate_eagle_library(lib.dir()));
  // A folder that exists but lacks tags.json gets the same text as a folder that does not exist.
  fs::remove(lib.dir() / "tags.json");
  EXPECT_EQ(validate_eagle_library(lib.dir()).error(), NOT_A_LIBRARY_TEXT);
  // "images" as a plain file passes here and fails the listing.
  test::EagleLibraryWriter flat(dir / "flat");
  fs::remove_all(flat.dir() / "images");
  test::write_bytes(flat.dir() / "images", "x");
  EXPECT_TRUE(validate_eagle_library(flat.dir()));
  EXPECT_EQ(count_eagle_items(flat.dir(), {}, false).error(),
            "Couldn't read the Eagle images folder (io: Not a directory)");
}

TEST(EagleReader, FolderTreeIsFlattenedInPreOrder) {
  // The keys stand in a different order in each folder, and unknown ones such as "extra" hold
  // nested values, so the parser may not count on key order and has to skip whole subtrees.
  const std::string text = R"({"folders":[
    {"id":"A","name":"Alpha","description":"  ","password":"","iconColor":"red","tags":["x","y"],
     "children":[{"children":[],"id":"A1","name":"One","password":"secret","description":" d "}]},
    {"name":"Beta","id":"B","extra":{"deep":[1,2,{"k":null}]}}],
    "tagsGroups":[{"id":"g1"},{"id":"g2"}],"smartFolders":[{"id":"s"}],"quickAccess":[1,2,3]})";
  auto meta = parse_eagle_root_metadata(text);
  ASSERT_TRUE(meta) << meta.error();
  ASSERT_EQ(meta->folders.size(), 3u);
  const auto& a = meta->folders[0];
  EXPECT_EQ(a.eagleId, "A");
  EXPECT_EQ(a.name, "Alpha");
  // Text is trimmed and counts as absent when nothing is left, so "  " gives no description, while
  // " d " below gives "d". An empty password likewise means the folder is not locked.
  EXPECT_FALSE(a.description);
  EXPECT_FALSE(a.locked);
  EXPECT_EQ(a.iconColor, "red");
  EXPECT_EQ(a.tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(a.parentEagleId);
  EXPECT_EQ(a.depth, 0u);
  EXPECT_EQ(a.entityId.size(), 36u);
  const auto& a1 = meta->folders[1];
  EXPECT_EQ(a1.eagleId, "A1");
  EXPECT_EQ(a1.parentEagleId, "A");
  EXPECT_EQ(a1.depth, 1u);
  EXPECT_TRUE(a1.locked);
  EXPECT_EQ(a1.description, "d");
  EXPECT_EQ(meta->folders[2].eagleId, "B");
  // Entity ids are made while parsing and are not taken from the Eagle ids, so the test can check
  // just their length and that they differ.
  EXPECT_NE(meta->folders[0].entityId, meta->folders[2].entityId);
  // These groups are not imported. They are merely counted, so that the user can be told what was
  // left out.
  EXPECT_EQ(meta->leftOut.tagGroups, 2u);
  EXPECT_EQ(meta->leftOut.smartFolders, 1u);
  EXPECT_EQ(meta->leftOut.quickAccess, 3u);
}

TEST(EagleReader, ChildrenBeforeTheirParentsIdStillKnowTheParent) {
  auto meta = parse_eagle_root_metadata(R"({"folders":[{"children":[{"id":"C"}],"id":"P"}]})");
  ASSERT_TRUE(meta) << meta.error();
  ASSERT_EQ(meta->folders.size(), 2u);
  // The parent still comes first in the list, although its id is read after the child. Whoever
  // walks the list can count on meeting a parent before its children.
  EXPECT_EQ(meta->folders[0].eagleId, "P");
  EXPECT_EQ(meta->folders[1].parentEagleId, "P");
}

// Builds a chain of folders, each the single child of the one before. Two levels give f0 holding
// f1: the first loop opens both objects and the second closes them from the inside out.
std::string nested_folders(std::size_t levels) {
  std::string text = R"({"folders":[)";
  for (std::size_t i = 0; i < levels; ++i) text += R"({"id":"f)" + std::to_string(i) + R"(","children":[)";
  for (std::size_t i = 0; i < levels; ++i) text += "]}";
  return text + "]}";
}

TEST(EagleReader, DeepTreesStopAtTheDepthLimitWithoutRecursion) {
  // 1002 levels have the depths 0 to 1001. The last folder kept is f1000, whose parent is f999, so
  // f1001 is left out and the parse still succeeds.
  auto meta = parse_eagle_root_metadata(nested_folders(1002));
  ASSERT_TRUE(meta) << meta.error();
  ASSERT_EQ(meta->folders.size(), MAX_FOLDER_DEPTH + 1);
  EXPECT_EQ(meta->folders.back().depth, MAX_FOLDER_DEPTH);
  EXPECT_EQ(meta->folders.back().parentEagleId, "f999");
  // Far deeper than any call stack: read in constant stack.
  auto deep = parse_eagle_root_metadata(nested_folders(200'000));
  ASSERT_TRUE(deep) << deep.error();
  EXPECT_EQ(deep->folders.size(), MAX_FOLDER_DEPTH + 1);
}

TEST(EagleReader, RootMetadataErrors) {
  struct Case {
    std::string text;
    std::string message;  // prefix of the error; empty: parses
  };
  // Null is accepted for description, iconColor and password, but refused for folders, name and
  // children. Repeated keys, a byte order mark and text after the object are errors too.
  const Case cases[] = {
      {"{}", ""},
      {R"({"folders":null})", "invalid type: null, expected a sequence"},
      {R"({"folders":[{"name":"x"}]})", "missing field `id`"},
      {R"({"folders":[{"id":1}]})", "invalid type: integer `1`, expected a string"},
      {R"({"folders":[{"id":"a","id":"b"}]})", "duplicate field `id`"},
      {R"({"folders":[],"folders":[]})", "duplicate field `folders`"},
      {R"({"folders":[{"id":"a","name":null}]})", "invalid type: null, expected a string"},
      {R"({"folders":[{"id":"a","tags":[1]}]})", "invalid type: integer `1`, expected a string"},
      {R"({"folders":[{"id":"a","children":null}]})", "invalid type: null, expected a sequence"},
      {R"({"folders":[{"id":"a","description":null,"iconColor":null,"password":null}]})", ""},
      {"\xEF\xBB\xBF{}", "expected value"},
      {"{} {}", "trailing characters"},
      {R"({"folders":[)", "EOF while parsing a list"},
      {"[]", "invalid type: sequence, expected struct EagleRootMetadata"},
      {R"({"folders":["a"]})", "invalid type: string \"a\", expected struct EagleRootFolder"},
  };
  for (const auto& c : cases) {
    auto r = parse_eagle_root_metadata(c.text);
    if (c.message.empty()) {
      // The streamed part is evaluated only when the check fails, so error() is not called on a
      // result that holds a value.
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_TRUE(r.error().starts_with(c.message)) << c.text << ": " << r.error();
      // The position comes after the message, which is why the table holds prefixes and the
      // position is looked for separately.
      EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
    }
  }
}

TEST(EagleReader, ItemMetadataFields) {
  // Covers trimming of url, a blank annotation that becomes absent, null for an optional date, and
  // keys such as "palettes" that are skipped. Comments may be any JSON values, here an object and
  // a number.
  auto item = parse_eagle_item_json(
      R"({"id":"I","name":"Photo","ext":"JPG","tags":["a"],"folders":["F1","F2"],"isDeleted":true,
          "url":"  https://x.org/a ","annotation":"  ","star":2.5,"comments":[{"x":1},2],"importedAt":5,
          "btime":null,"modificationTime":7,"size":1,"palettes":[]})");
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->id, "I");
  EXPECT_EQ(item->ext, "JPG");
  EXPECT_EQ(item->folders.size(), 2u);
  EXPECT_TRUE(item->isDeleted);
  EXPECT_EQ(item->url, "https://x.org/a");
  EXPECT_FALSE(item->annotation);
  EXPECT_EQ(item->star, 2.5);
  EXPECT_EQ(item->comments.size(), 2u);
  EXPECT_EQ(item->importedAt, 5);
  EXPECT_FALSE(item->btime);
  EXPECT_EQ(item->modificationTime, 7);
}

TEST(EagleReader, ItemMetadataTypeRules) {
  struct Case {
    std::string body;  // members after "id"
    bool ok;
  };
  // Lists and flags may be left out but not be null, while url, star and btime accept null. A star
  // may be whole or fractional, but importedAt must be a whole number.
  const Case cases[] = {
      {R"("tags":null)", false},        {R"("isDeleted":null)", false},   {R"("comments":null)", false},
      {R"("importedAt":1.5)", false},   {R"("star":"3")", false},         {R"("url":null)", true},
      {R"("star":null)", true},         {R"("btime":null)", true},        {R"("star":4)", true},
      {R"("folders":[1])", false},      {R"("name":"b","name":"c")", false},
      {R"("modificationTime":"x")", true},  // only a fallback: read when it is a whole number
  };
  for (const auto& c : cases) {
    // The body is spliced in after id and ext, so a case with two names tests a repeated key
    // inside one object.
    auto r = parse_eagle_item_json(R"({"id":"I","ext":"png",)" + c.body + "}");
    EXPECT_EQ(static_cast<bool>(r), c.ok) << c.body << (r ? "" : ": " + r.error());
  }
}

TEST(EagleReader, ItemReadFailuresAreRecordedWithTheRightId) {
  test::TempDir dir;
  auto write_item = [&](const std::string& folder, const std::string& bytes) {
    test::write_bytes(dir / (folder + ".info") / "metadata.json", bytes);
    return dir / (folder + ".info");
  };
  struct Case {
    std::string bytes;
    std::string eagle_id;
    std::string message_prefix;
  };
  // The record carries the id from the file when one could be read and is not empty, as with "X".
  // Otherwise it falls back to the folder's name. Bytes that are not UTF-8 count as a read
  // failure, not a parse failure.
  const Case cases[] = {
      {R"({"id":"","name":"a","ext":"png"})", "FOLDER", "Missing required fields (id/name/ext)"},
      {R"({"id":"X","name":"a","ext":""})", "X", "Missing required fields (id/name/ext)"},
      {R"({"name":"a","ext":"png"})", "FOLDER", "Missing required fields (id/name/ext)"},
      {"\xEF\xBB\xBF{}", "FOLDER", "parse metadata.json: "},
      {"{\"id\":\"\xFF\"}", "FOLDER", "read metadata.json: io: stream did not contain valid UTF-8"},
      {"{\"id\":", "FOLDER", "parse metadata.json: EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    const fs::path info = write_item("FOLDER", c.bytes);
    auto r = read_eagle_item_metadata(info, "FOLDER");
    auto* failed = std::get_if<EagleFailedItem>(&r);
    ASSERT_TRUE(failed) << c.bytes;
    EXPECT_EQ(failed->eagleId, c.eagle_id);
    EXPECT_EQ(failed->reason, "unreadable");
    EXPECT_EQ(failed->path, info.string());
    EXPECT_TRUE(failed->message.starts_with(c.message_prefix)) << failed->message;
  }
  // A missing metadata.json, and a FIFO in its place, fail the read at once.
  fs::create_directories(dir / "EMPTY.info");
  auto missing = read_eagle_item_metadata(dir / "EMPTY.info", "EMPTY");
  EXPECT_EQ(std::get<EagleFailedItem>(missing).message, "read metadata.json: io: No such file or directory");
  fs::create_directories(dir / "PIPE.info");
  // Opening a FIFO for reading normally blocks until a writer opens it, so the reader must find
  // out that it is no regular file before it waits on it. Otherwise this test would hang.
  ASSERT_EQ(::mkfifo((dir / "PIPE.info" / "metadata.json").c_str(), 0600), 0);
  auto pipe = read_eagle_item_metadata(dir / "PIPE.info", "PIPE");
  EXPECT_EQ(std::get<EagleFailedItem>(pipe).message, "read metadata.json: io: not a regular file");

  auto ok = read_eagle_item_metadata(write_item("GOOD", R"({"id":"G","name":"Photo","ext":"JPG"})"), "GOOD");
  const auto& item = std::get<EagleItem>(ok);
  // The path is put together from name and ext with their letter case kept, since file names here
  // are case-sensitive.
  EXPECT_EQ(item.filePath, (dir / "GOOD.info" / "Photo.JPG").string());
  EXPECT_EQ(item.infoDir, (dir / "GOOD.info").string());
}

TEST(EagleReader, ItemFolderNames) {
  // A valid name is 13 ASCII letters or digits, or a UUID with its hyphens in place, then the
  // suffix in either letter case. The non-ASCII case is 13 bytes long, two for the first letter
  // and 11 for the rest, so a check of length alone would let it pass.
  const std::pair<std::string, bool> cases[] = {
      {"ABCDEFGHIJKLM.INFO", true},
      {"K0000000000001.info", false},  // 14 before the suffix
      {"KBJ8Z2QF3Y1W9.info", true},
      {"abc.info", false},
      {"ABCDEFGHIJKL.info", false},
      {".info", false},
      {"ABCDEFGHIJKL-.info", false},
      {"ABCDEFGHIJKLM.infox", false},
      {"readme.txt", false},
      {"\xC3\x84" "BCDEFGHIJKL.info", false},
      // Libraries of older versions name item folders by UUID.
      {"0f8fad5b-d9cb-469f-a165-70867728950e.info", true},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E.INFO", true},
      {"0f8fad5b-d9cb-469f-a165-70867728950g.info", false},
      {"0f8fad5bd-9cb-469f-a165-70867728950e.info", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(is_info_dir(name), want) << name;
}

TEST(EagleReader, CountingAndScanningPasses) {
  test::TempDir dir;
  test::EagleLibraryWriter lib(dir / "lib");
  for (int i = 0; i < 449; ++i) lib.add_item(test::eagle_item_id(static_cast<std::uint64_t>(i)), "p", "png");
  lib.add_item("0f8fad5b-d9cb-469f-a165-70867728950e", "old", "jpg");  // older library's item
  // Left out while trashed items are not wanted, and its folders must then not show up in
  // firstFolderIds either.
  lib.add_item(test::eagle_item_id(900), "trash", "png", {{"isDeleted", true}, {"folders", {"F9", "F8"}}});
  lib.add_item(test::eagle_item_id(901), "doc", "psd");
  lib.add_item(test::eagle_item_id(902), "in", "png", {{"folders", {"F1", "F2"}}});
  test::write_bytes(dir / "lib/images/SHORT.info/metadata.json", "{}");
  test::write_bytes(dir / "lib/images/BADBADBADBADB.info/metadata.json", "{");
  test::write_bytes(dir / "lib/images/readme.txt", "x");

  auto count = count_eagle_items(lib.dir(), {}, false);
  ASSERT_TRUE(count) << count.error();
  // 449 plain items, the old one and "in" make 451. The trashed item, the psd and the broken
  // folder are not importable.
  EXPECT_EQ(count->importable, 451u);
  EXPECT_EQ(count->alreadyImported, 0u);
  // Each item gives just the first of its folders, so F2 is missing.
  EXPECT_EQ(count->firstFolderIds, (std::unordered_set<std::string>{"F1"}));
  auto with_trash = count_eagle_items(lib.dir(), {test::eagle_item_id(0), test::eagle_item_id(901)}, true);
  // Item 0 is now done and the trashed one is let in, so the sum is 451 again. The psd counts as
  // already imported because its id is looked up before its type matters.
  EXPECT_EQ(with_trash->importable, 451u);
  EXPECT_EQ(with_trash->alreadyImported, 2u);
  EXPECT_TRUE(with_trash->firstFolderIds.count("F9"));

  // The scan runs on this thread before anything is received, so the channel must have room for
  // all batches: 64 places for the three expected here. A smaller channel could block for good.
  auto [tx, rx] = pipeline::make_channel<EagleBatch>(64);
  Mutex<pipeline::PipelineProgress> progress;
  EagleImportCounters counters;
  FailedItemList failed;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(scan_eagle_items(lib.dir(), std::move(tx), progress, cancel, counters, failed));
  std::vector<std::size_t> sizes;
  while (auto b = rx.recv()) sizes.push_back(b->size());
  // The scan also sends the trashed item and the psd, so 453 items leave in batches of 200, 200
  // and 53.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 53}));
  // The 453 items sent plus the unreadable one. The folder with the short name is counted as
  // rejected instead, and readme.txt in neither number.
  EXPECT_EQ(counters.discovered.load(), 454u);
  EXPECT_EQ(counters.unreadable.load(), 1u);
  EXPECT_EQ(counters.regexRejected.load(), 1u);
  EXPECT_EQ(progress.lock()->scanned, 454u);
  ASSERT_EQ(failed.lock()->size(), 1u);
  EXPECT_EQ(failed.lock()->front().eagleId, "BADBADBADBADB");
}

TEST(EagleReader, ResumedPassesReadNoMetadataOfDoneItemFolders) {
  test::TempDir dir;
  test::EagleLibraryWriter lib(dir / "lib");
  for (int i = 0; i < 5; ++i) lib.add_item(test::eagle_item_id(static_cast<std::uint64_t>(i)), "p", "png");
  // A done item whose metadata broke since is still passed over, unread.
  test::write_bytes(dir / ("lib/images/" + test::eagle_item_id(1) + ".info/metadata.json"), "{");
  const std::unordered_set<std::string> done{test::eagle_item_id(0), test::eagle_item_id(1), test::eagle_item_id(2)};

  std::atomic<int> metadata_reads{0};
  import_common::GuardedFsOps ops = import_common::default_guarded_fs_ops();
  // A copy of the real reader, taken before the member is replaced, so that the wrapper calls it
  // and not itself.
  auto plain = ops.read_file;
  ops.read_file = [&, plain](const std::filesystem::path& p) {
    // The library has a metadata.json of its own, so the parent folder's suffix decides whether a
    // read belongs to an item.
    if (p.filename() == "metadata.json" && p.parent_path().extension() == ".info") ++metadata_reads;
    return plain(p);
  };
  import_common::ScopedGuardedFsOps seam(ops);

  auto count = count_eagle_items(lib.dir(), done, false);
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(count->alreadyImported, 3u);
  EXPECT_EQ(count->importable, 2u);
  EXPECT_EQ(metadata_reads.load(), 2);

  auto [tx, rx] = pipeline::make_channel<EagleBatch>(8);
  Mutex<pipeline::PipelineProgress> progress;
  EagleImportCounters counters;
  FailedItemList failed;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(scan_eagle_items(lib.dir(), std::move(tx), progress, cancel, counters, failed, done));
  std::size_t sent = 0;
  while (auto b = rx.recv()) sent += b->size();
  EXPECT_EQ(sent, 2u);
  // A running total over both passes: two reads from counting and two more from scanning.
  EXPECT_EQ(metadata_reads.load(), 4);
  // Done items are still discovered. The three passed over and the two sent add up to 5.
  EXPECT_EQ(counters.discovered.load(), 5u);
  EXPECT_EQ(counters.skippedAlreadyImported.load(), 3u);
  EXPECT_EQ(counters.unreadable.load(), 0u);
  EXPECT_TRUE(failed.lock()->empty());
}

TEST(EagleReader, ACancelledScanSendsNothing) {
  test::TempDir dir;
  test::EagleLibraryWriter lib(dir / "lib");
  lib.add_item(test::eagle_item_id(1), "p", "png");
  auto [tx, rx] = pipeline::make_channel<EagleBatch>(8);
  Mutex<pipeline::PipelineProgress> progress;
  EagleImportCounters counters;
  FailedItemList failed;
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  // Cancelling is not an error: the scan returns success and drops its sender, which lets the
  // recv() below return empty instead of waiting.
  ASSERT_TRUE(scan_eagle_items(lib.dir(), std::move(tx), progress, cancel, counters, failed));
  EXPECT_FALSE(rx.recv());
  EXPECT_EQ(counters.discovered.load(), 0u);
}

}  // namespace
}  // namespace lumora::eagle_import
