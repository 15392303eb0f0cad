/*
 * Feeds the reader backup texts, built inline or through the support helpers, and pins what comes
 * back: a parsed backup or one error string. Faults fall into two levels. A bad envelope fails the
 * whole parse, while a bad file row becomes an entry in rowErrors and the other rows go on. Many
 * texts go through both the full parse and the peek, chosen by the second argument of
 * parse_allusion_backup, since the two must agree on refusals and row counts. The last parts go
 * through files on disk and through the date forms.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "allusion_import/reader.hpp"
#include "support/allusion_backup.hpp"
#include "support/temp_dir.hpp"

namespace lumora::allusion_import {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Ends in "(" on purpose: a case that wants just this constant is matched as a prefix, while one
// that appends the rest of the message is matched exactly.
const std::string PARSE = "Not a valid Allusion backup — couldn't parse the JSON (";

// A tags table holding nothing but the root row, for checking that a backup with no real tags
// counts as zero tags.
json one_tag() { return json::array({{{"id", "root"}, {"subTags", json::array()}}}); }

// The arguments are pasted in as raw JSON, not quoted here. A string must bring its own quotes, as
// "\"dexie\"" does, which lets a case pass null or a broken table list through the same frame.
std::string envelope_with(const std::string& format, const std::string& db, const std::string& tables) {
  return R"({"formatName":)" + format + R"(,"data":{"databaseName":)" + db + R"(,"data":)" + tables + "}}";
}

TEST(AllusionReader, EnvelopeValidationTexts) {
  const std::string tags = R"([{"tableName":"tags","rows":[{"id":"root"}]}])";
  struct Case {
    std::string text;
    std::string want;  // exact, or a prefix ending in "(" for parse failures
  };
  // The cases run from the outside in. A missing formatName gets the not-Dexie text, but a
  // formatName of 5 is a parse failure; likewise a null outer data means no contents, while a null
  // inner data fails the parse. The database name ignores case but not a trailing space:
  // "ALLUSION" gets as far as the empty check, "allusion " does not. Table names do mind case, so
  // "Files" is not found and that backup is empty, as is one with locations alone. Cutting at 40
  // characters ends the text inside the databaseName key.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF" + envelope_with("\"dexie\"", "\"Allusion\"", tags), PARSE + "expected value at line 1 column 1)."},
      {envelope_with("\"Dexie\"", "\"Allusion\"", tags), std::string(NOT_DEXIE_TEXT)},
      {R"({"data":{"databaseName":"Allusion","data":[]}})", std::string(NOT_DEXIE_TEXT)},
      {R"({"formatName":"dexie"})", std::string(NO_CONTENTS_TEXT)},
      {R"({"formatName":"dexie","data":null})", std::string(NO_CONTENTS_TEXT)},
      {envelope_with("\"dexie\"", "\"allusion-backup\"", tags), std::string(NOT_ALLUSION_TEXT)},
      {envelope_with("\"dexie\"", "\"allusion \"", tags), std::string(NOT_ALLUSION_TEXT)},
      {envelope_with("\"dexie\"", "null", tags), std::string(NOT_ALLUSION_TEXT)},
      {envelope_with("\"dexie\"", "\"ALLUSION\"", R"([{"tableName":"Files","rows":[{}]}])"),
       std::string(EMPTY_BACKUP_TEXT)},
      {envelope_with("\"dexie\"", "\"Allusion\"", R"([{"tableName":"locations","rows":[{"id":"l","path":"/"}]}])"),
       std::string(EMPTY_BACKUP_TEXT)},
      {"not json", PARSE},
      {envelope_with("\"dexie\"", "\"Allusion\"", tags).substr(0, 40), PARSE},
      {envelope_with("\"dexie\"", "\"Allusion\"", tags) + " x", PARSE},
      {R"({"formatName":"dexie","formatName":"dexie"})", PARSE},
      {R"({"formatName":5})", PARSE},
      {envelope_with("\"dexie\"", "\"Allusion\"", R"([{"tableName":null,"rows":[]}])"), PARSE},
      {envelope_with("\"dexie\"", "\"Allusion\"", R"([{"tableName":"tags","rows":null}])"), PARSE},
      {R"({"formatName":"dexie","data":{"databaseName":"Allusion","data":null}})", PARSE},
      {envelope_with("\"dexie\"", "\"Allusion\"",
                     R"([{"tableName":"tags","rows":[{"id":"a","deep":)" + std::string(200, '[') +
                         std::string(200, ']') + "}]}]"),
       PARSE},
  };
  for (const auto& c : cases) {
    auto r = parse_allusion_backup(c.text);
    ASSERT_FALSE(r) << c.text.substr(0, 80);
    // The wording inside the brackets differs from fault to fault, so a prefix case checks the
    // start and the closing ")." and leaves the middle open.
    if (c.want.ends_with("("))
      EXPECT_TRUE(r.error().starts_with(c.want) && r.error().ends_with(").")) << r.error();
    else
      EXPECT_EQ(r.error(), c.want) << c.text.substr(0, 80);
    // The peek refuses the same texts with the same words.
    auto peek = parse_allusion_backup(c.text, true);
    // The peek skips building the rows, so it could easily let a bad text through. Comparing the
    // error strings keeps the two modes from drifting apart.
    ASSERT_FALSE(peek);
    EXPECT_EQ(peek.error(), r.error());
  }
  // Parse failures name the place.
  auto r = parse_allusion_backup(R"({"formatName":"dexie",})");
  // The comma before the closing brace is the fault here. The text has a single line, so the line
  // is certain and the column is left open.
  EXPECT_NE(r.error().find("line 1 column"), std::string::npos) << r.error();
}

TEST(AllusionReader, ArrayFormsAndOnlyTheFirstTableOfAName) {
  // Envelope, database and table can each be a JSON array read by position instead of an object,
  // and the forms can mix: two tables here are arrays and the third is an object with its rows
  // ahead of its name. The second "tags" table is ignored, so the result is a and b, without c.
  const std::string text =
      R"(["dexie",["ALLUSION",[["tags",[{"id":"a"},{"id":"b"}]],["tags",[{"id":"c"}]],)"
      R"({"rows":[{"id":"x"}],"tableName":"locations"}]]])";
  auto b = parse_allusion_backup(text);
  ASSERT_TRUE(b) << b.error();
  ASSERT_EQ(b->tags.size(), 2u);
  EXPECT_EQ(b->tags[1].id, "b");
  EXPECT_TRUE(b->locations.empty());  // no path: dropped
}

TEST(AllusionReader, FileRows) {
  // Sixteen rows, of which ten fail and six become files. Null tags, a number among the tags, text
  // as size and a numeric id each spoil their whole row. The path with a zero byte is given its
  // length of 10, because a plain literal would end at "/x/a" and the row would pass.
  const json rows = json::array({
      json::array({"f1", "loc"}),                                           // array form
      json::array({"a", "b", "c", "d", json::array(), "e", 1, 2, 3, 4, 5, 6}),  // twelve: fails
      {{"id", "t-null"}, {"absolutePath", "/a.png"}, {"tags", nullptr}},
      {{"id", "t-num"}, {"absolutePath", "/a.png"}, {"tags", json::array({1})}},
      {{"id", "s-text"}, {"absolutePath", "/a.png"}, {"size", "1234"}},
      {{"id", 42}, {"absolutePath", "/a.png"}},
      "a string row",
      nullptr,
      {{"id", "blank"}, {"absolutePath", "   "}},
      {{"absolutePath", "/x/Cat.PNG"}, {"extension", " .JPG "}, {"size", 1234.9}, {"width", -5},
       {"dateCreated", 1600000000000LL}, {"unknown", {{"deep", json::array({1, 2})}}}},
      {{"id", "dots"}, {"absolutePath", "C:\\Refs\\Cat.PNG"}, {"extension", "..."}},
      {{"id", "hidden"}, {"absolutePath", "/x/.hidden"}},
      {{"id", "enddot"}, {"absolutePath", "/x/name."}},
      {{"id", "tgz"}, {"absolutePath", "/x/a.tar.gz"}, {"dateAdded", "NaN"}, {"dateCreated", 5}},
      {{"id", "nul"}, {"absolutePath", std::string("/x/a\0b.png", 10)}},
      {{"id", "  "}, {"absolutePath", "/sp.png"}, {"dateAdded", 1e300}},
  });
  auto b = parse_allusion_backup(test::allusion_envelope(rows, json::array(), json::array()).dump());
  ASSERT_TRUE(b) << b.error();
  // Failed rows count too, so this is the number of rows in the table and not files.size().
  EXPECT_EQ(b->fileRowCount, rows.size());
  std::vector<std::string> error_ids;
  // Fifteen characters are enough to tell the three kinds of message apart without tying the test
  // to their full wording. A malformed row has an empty id in front of the bar, even when the row
  // carried one, as "t-null" does.
  for (const auto& e : b->rowErrors) error_ids.push_back(e.fileId + "|" + e.message.substr(0, 15));
  const std::vector<std::string> want_errors = {
      "f1|file row has no",  // the array row has no path
      "|malformed file ", "|malformed file ", "|malformed file ", "|malformed file ",
      "|malformed file ", "|malformed file ", "|malformed file ",
      "blank|file row has no", "nul|file row's abso"};
  EXPECT_EQ(error_ids, want_errors);
  ASSERT_EQ(b->files.size(), 6u);
  const AllusionFile& cat = b->files[0];
  // With no id in the row, the path stands in for it. The given extension " .JPG " is trimmed,
  // loses its dot, is lowercased and wins over the PNG of the path. The size 1234.9 is cut to
  // 1234, and the negative width is kept as it came.
  EXPECT_EQ(cat.id, "/x/Cat.PNG");
  EXPECT_EQ(cat.extension, "jpg");
  EXPECT_EQ(cat.size, 1234);
  EXPECT_EQ(cat.width, -5);
  EXPECT_EQ(cat.dateAdded, 1600000000000LL);
  // An extension of "..." has nothing left once its dots are gone, so the path decides and Cat.PNG
  // gives "png". A leading dot (.hidden) or a closing one (name.) gives no extension, and a.tar.gz
  // gives just the last part.
  EXPECT_EQ(b->files[1].extension, "png");
  EXPECT_EQ(b->files[2].extension, "");
  EXPECT_EQ(b->files[3].extension, "");
  EXPECT_EQ(b->files[4].extension, "gz");
  EXPECT_EQ(b->files[4].dateAdded, 5);  // "NaN" is no date: dateCreated stands in
  // A blank id is still an id: it is kept with its spaces and not replaced by the path.
  EXPECT_EQ(b->files[5].id, "  ");
  // Past the years a date can hold: no date, and marked so for the report.
  EXPECT_FALSE(b->files[5].dateAdded);
  EXPECT_TRUE(b->files[5].undated);

  // A key repeated inside a row keeps its last value (the envelope refuses it).
  auto dup = parse_allusion_backup(
      R"({"formatName":"dexie","data":{"databaseName":"allusion","data":[{"tableName":"files","rows":[)"
      R"({"id":"w","absolutePath":"/a.png","width":1,"width":7}]}]}})");
  ASSERT_TRUE(dup) << dup.error();
  EXPECT_EQ(dup->files.at(0).width, 7);
}

// Rows are read straight from the text, or passed over and read later when
// they come before their table's name: both orders give the same backup,
// and a row the text reader cannot take is judged as a held value.
TEST(AllusionReader, RowsBeforeOrAfterTheTableNameReadAlike) {
  // Of these five rows a, b and e become files, while c and d become errors. Row b first has a
  // size of the wrong type and then a good one, so a reader that gave up at the first value would
  // wrongly refuse it.
  const std::string rows =
      R"([{"id":"a","absolutePath":"/a.png","tags":["t"],"width":1,"width":7,"x":{"y":[1,{"z":null}]}},)"
      R"({"id":"b","absolutePath":"/b.png","size":"big","size":5},)"  // the last value counts
      R"({"id":"c","absolutePath":"/c.png","size":"big"},)"
      R"(["d",null,null,"/d.png",[],"jpg",1,2,3,4,5,6],)"  // too long
      R"({"id":"e","absolutePath":"/e.png","dateAdded":"NaN","dateCreated":9}])";
  auto with = [&](const std::string& table) {
    return R"({"formatName":"dexie","data":{"databaseName":"allusion","data":[)" + table + "]}}";
  };
  const std::string name_first = with(R"({"tableName":"files","rows":)" + rows + "}");
  const std::string rows_first = with(R"({"rows":)" + rows + R"(,"tableName":"files"})");
  std::vector<std::string> seen;
  // Each result is flattened into one string, with -1 for a missing number, so that the two key
  // orders can be compared whole, error messages included.
  for (const std::string& text : {name_first, rows_first}) {
    auto b = parse_allusion_backup(text);
    ASSERT_TRUE(b) << b.error();
    std::string got;
    for (const auto& f : b->files)
      got += f.id + ":" + std::to_string(f.width.value_or(-1)) + ":" + std::to_string(f.size.value_or(-1)) + ":" +
             std::to_string(f.dateAdded.value_or(-1)) + ":" + std::to_string(f.tags.size()) + " ";
    for (const auto& e : b->rowErrors) got += "[" + e.fileId + "|" + e.message + "]";
    EXPECT_EQ(b->fileRowCount, 5u);
    // The peek has to count the two faulty rows as well, or its number would differ from the
    // import's for the same text.
    EXPECT_EQ(parse_allusion_backup(text, true)->fileRowCount, 5u);
    seen.push_back(got);
  }
  EXPECT_EQ(seen[0], seen[1]);
  // The errors start at the first "[", so the part before it is the files alone: a with width 7
  // and one tag, b with size 5, e with dateCreated 9 in place of "NaN".
  EXPECT_EQ(seen[0].substr(0, seen[0].find('[')), "a:7:-1:-1:1 b:-1:5:-1:0 e:-1:-1:9:0 ");
  // The faults read as a held value's: no position.
  EXPECT_EQ(seen[0].find(" at line "), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("[|malformed file row: invalid type: string \"big\""), std::string::npos) << seen[0];

  // Nesting beyond the limit fails the backup wherever the rows stand, for
  // the import and the peek alike, also under a key the row does not read.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // One row hides the nesting under an unread key, the other is itself the nested value. The
  // tables below include one named "other", whose rows are of no use to the import, so passing
  // over a value must apply the same depth limit as reading it.
  for (const std::string& row : {R"({"id":"a","absolutePath":"/a.png","junk":)" + deep + "}", deep}) {
    for (const std::string& text : {with(R"({"tableName":"files","rows":[)" + row + "]}"),
                                    with(R"({"rows":[)" + row + R"(],"tableName":"files"})"),
                                    with(R"({"tableName":"other","rows":[)" + row + "]}"),
                                    with(R"({"rows":[)" + row + R"(],"tableName":"tags"})")}) {
      auto r = parse_allusion_backup(text);
      ASSERT_FALSE(r) << text.substr(0, 120);
      EXPECT_TRUE(r.error().starts_with(PARSE)) << r.error();
      EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos) << r.error();
      auto peek = parse_allusion_backup(text, true);
      ASSERT_FALSE(peek);
      EXPECT_EQ(peek.error(), r.error());
    }
  }
}

TEST(AllusionReader, TagAndLocationRowsAndWhatIsLeftOut) {
  // Three of the six rows come through. A missing or empty id drops the row, while a missing name
  // just becomes empty. Row c is kept although its isHidden is text, and "yes" does not count as
  // hidden: the hidden count stays at 1.
  const json tags = json::array({{{"id", "root"}, {"subTags", json::array({"a"})}},
                                 {{"name", "no id"}},
                                 {{"id", ""}},
                                 {{"id", "a"}, {"isHidden", true}},
                                 {{"id", "b"}, {"subTags", nullptr}},
                                 {{"id", "c"}, {"color", "#fff"}, {"isHidden", "yes"}}});
  // An empty path is kept but a missing one drops the row, and so does a control character in the
  // path. The literal "/a\x01" "b" is split because the hex escape would otherwise take in the b.
  const json locations = json::array({{{"id", "l1"}, {"path", ""}},
                                      {{"id", "l2"}},
                                      json::object(),
                                      {{"id", "l3"}, {"path", "/a\x01" "b"}},
                                      {{"id", "l4"}, {"path", "D:\\Refs"}}});
  const json searches = json::array({{{"tableName", "searches"}, {"rows", json::array({json::object(), 1})}}});
  auto b = parse_allusion_backup(test::allusion_envelope(json::array(), tags, locations, searches).dump());
  ASSERT_TRUE(b) << b.error();
  ASSERT_EQ(b->tags.size(), 3u);
  EXPECT_EQ(b->tags[1].name, "");
  EXPECT_EQ(b->tags[2].color, "#fff");
  ASSERT_EQ(b->locations.size(), 2u);
  EXPECT_EQ(b->locations[0].path, "");
  EXPECT_EQ(b->locations[1].id, "l4");
  EXPECT_EQ(b->leftOut.hiddenTags, 1u);
  // Saved searches are counted by row without looking inside, so the bare 1 counts like the empty
  // object.
  EXPECT_EQ(b->leftOut.savedSearches, 2u);
}

TEST(AllusionReader, PeekCountsRowsOnDiskAndRefusesWhatIsNoFile) {
  test::TempDir dir;
  const json bad_files = json::array({1, "x", nullptr});
  const fs::path three = test::write_allusion_backup(dir / "three.json",
                                                     test::allusion_envelope(bad_files, json::array(), json::array()));
  auto b = read_allusion_backup(three);
  ASSERT_TRUE(b) << b.error();
  // None of the three rows can become a file, so the full read yields three errors and no files,
  // yet still succeeds. The peek reports the same table as three files because it counts rows.
  EXPECT_TRUE(b->files.empty());
  ASSERT_EQ(b->rowErrors.size(), 3u);
  EXPECT_EQ(b->rowErrors[0].fileId, "");
  auto peek = peek_allusion_backup(three);
  ASSERT_TRUE(peek) << peek.error();
  EXPECT_EQ(peek->fileCount, 3u);
  EXPECT_EQ(peek->tagCount, 0u);

  const fs::path root_only = test::write_allusion_backup(dir / "root.json",
                                                         test::allusion_envelope(json::array(), one_tag(), json::array()));
  EXPECT_EQ(peek_allusion_backup(root_only)->tagCount, 0u);  // the root tag is never imported

  fs::create_directories(dir / "folder.json");
  // Opening a pipe that has no writer normally blocks, so a reader that did not turn it away would
  // hang this test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  // The byte E9 starts a multi-byte UTF-8 sequence and "x" cannot continue it. Text that is not
  // UTF-8 is reported as a read failure, not as a JSON one.
  test::write_bytes(dir / "latin1.json", "{\"formatName\":\"d\xE9xie\"}");
  for (const char* name : {"folder.json", "pipe.json", "missing.json", "latin1.json"}) {
    auto r = peek_allusion_backup(dir / name);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().starts_with("Couldn't read the backup (io: ")) << r.error();
    EXPECT_TRUE(r.error().ends_with(")")) << r.error();
  }
}

// Dates as the export writes them: milliseconds, ISO-8601 text, "NaN".
TEST(AllusionReader, DatesAsNumbersIsoTextOrNone) {
  struct Case {
    json added, created;
    std::optional<std::int64_t> want;
  };
  // The first three spell the same instant: 23:13:20 at +01:00 is 22:13:20 UTC. A fraction of .5
  // is 500 ms, and a bare date is midnight UTC, 80000 seconds before 22:13:20. Day 30 of February
  // and hour 25 give no date; they do not roll over into the next day or month.
  const Case cases[] = {
      {1700000000000LL, nullptr, 1700000000000LL},
      {"2023-11-14T22:13:20.000Z", nullptr, 1700000000000LL},
      {"2023-11-14T23:13:20+01:00", nullptr, 1700000000000LL},
      {"2023-11-14T22:13:20.5Z", nullptr, 1700000000500LL},
      {"2023-11-14", nullptr, 1699920000000LL},
      {"NaN", "2023-11-14T22:13:20Z", 1700000000000LL},
      {"NaN", nullptr, std::nullopt},
      {"yesterday", "NaN", std::nullopt},
      {"2023-02-30T00:00:00Z", nullptr, std::nullopt},
      {"2023-11-14T25:00:00Z", nullptr, std::nullopt},
  };
  json rows = json::array();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    json row = {{"id", "f" + std::to_string(i)}, {"absolutePath", "/x/" + std::to_string(i) + ".png"},
                {"dateAdded", cases[i].added}};
    // A null here means that the row has no dateCreated key at all, so the fallback is tested as
    // absent and not as a null value.
    if (!cases[i].created.is_null()) row["dateCreated"] = cases[i].created;
    rows.push_back(std::move(row));
  }
  auto b = parse_allusion_backup(test::allusion_envelope(rows, json::array(), json::array()).dump());
  ASSERT_TRUE(b) << b.error();
  ASSERT_EQ(b->files.size(), std::size(cases));
  EXPECT_TRUE(b->rowErrors.empty());  // an undated file is still a file
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].added.dump());
    EXPECT_EQ(b->files[i].dateAdded, cases[i].want);
    EXPECT_EQ(b->files[i].undated, !cases[i].want.has_value());
  }
}

}  // namespace
}  // namespace lumora::allusion_import
