// Archives made to hurt: every one is refused with a clear error, quickly,
// without touching the live database.
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include <fmt/format.h>

#include "archive_fixtures.hpp"
#include "backup/ndjson.hpp"
#include "backup/zip_writer.hpp"
#include "base/log.hpp"
#include "db/migrations.hpp"

namespace lumora::backup::test {
namespace {

using Build = std::function<void(ZipWriter&)>;

// Writes the bytes as they are, with no gzip layer, so an empty string gives a table entry of zero
// length that is not even a gzip member. That is enough for cases refused on names, entry counts
// or the manifest. A failed ASSERT here ends this helper only; the lambda that called it goes on
// to its next entry.
void stored(ZipWriter& z, const std::string& name, const std::string& bytes) {
  ASSERT_TRUE(z.begin_entry(name, ZipWriter::Method::Stored, 0, 33));
  ASSERT_TRUE(z.write(bytes.data(), bytes.size()));
  ASSERT_TRUE(z.end_entry());
}

// A gzip member of `size` bytes produced by fill(offset, buffer).
void gz_entry(ZipWriter& z, const std::string& name, std::uint64_t size,
              const std::function<void(std::uint64_t, std::string&)>& fill) {
  // The entry uses Stored because its payload is already gzip. Steps nest: open the entry, stream
  // the member into it, finish the member so its trailer is written, and only then close the
  // entry.
  ASSERT_TRUE(z.begin_entry(name, ZipWriter::Method::Stored, 0, 33));
  {
    GzipMember gz(z);
    std::string chunk;
    // The loop advances by what fill produced, so fill must put at least one byte into the chunk
    // on each call or the loop never ends. It may ignore the offset, as the bomb cases do, or use
    // it to cut the next piece from a longer text.
    for (std::uint64_t at = 0; at < size;) {
      chunk.clear();
      fill(at, chunk);
      // Trims an oversized last chunk so the member inflates to exactly `size`. With size 71 and a
      // fill that hands over 100 bytes, 71 are written.
      if (chunk.size() > size - at) chunk.resize(size - at);
      ASSERT_TRUE(gz.write(chunk.data(), chunk.size()));
      at += chunk.size();
    }
    ASSERT_TRUE(gz.finish());
  }
  ASSERT_TRUE(z.end_entry());
}

// Schema 21 equals the current_schema_version that AreRefused passes, so a refusal comes from the
// case and not from the schema check. The row counts stay empty, so the manifest makes no claim
// about how many rows each table holds.
std::string good_manifest(std::uint32_t format = 1) {
  ExportManifest m;
  m.formatVersion = format;
  m.schemaVersion = 21;
  return export_manifest_text(m);
}

// Unlike the table entries this one is deflated by the zip layer, since its JSON has no gzip
// member of its own. The cases write it after their tables.
void manifest(ZipWriter& z, const std::string& text = good_manifest()) {
  ASSERT_TRUE(z.begin_entry("manifest.json", ZipWriter::Method::Deflate, 0, 33));
  ASSERT_TRUE(z.write(text.data(), text.size()));
  ASSERT_TRUE(z.end_entry());
}

// Runs the callback between opening and finishing the zip. An ASSERT that fails inside the
// callback returns from the callback alone, so finish() still runs. The inner block destroys the
// writer before its descriptor is closed.
void build_zip(const fs::path& p, const Build& b) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  {
    ZipWriter z(fd);
    b(z);
    ASSERT_TRUE(z.finish());
  }
  ::close(fd);
}

// One row of the parameter table, filled by position. error_start is compared as a prefix, so a
// case can leave out a tail that comes from a parser or an inflater. patch gets the bytes of the
// finished file, for damage that the writer itself would not produce.
struct Hostile {
  const char* what;
  Build build;
  const char* error_start;  // nullptr: the import succeeds (the entry is ignored)
  std::function<void(std::string&)> patch = nullptr;
};

class HostileArchives : public NoSleep, public ::testing::WithParamInterface<Hostile> {
 protected:
  void SetUp() override {
    NoSleep::SetUp();
    // The sink is shared by the whole process, so TearDown has to put it back. Here it swallows
    // the log output of the refusals.
    log::set_test_sink([](log::Level, std::string_view, std::string_view) {});
  }
  void TearDown() override {
    log::set_test_sink(nullptr);
    NoSleep::TearDown();
  }
};

TEST_P(HostileArchives, AreRefused) {
  const auto& c = GetParam();
  const fs::path archive = tmp_ / "hostile.zip";
  // The archive is built first, then damaged if the case asks for it, and imported last. The patch
  // step reads the whole file into memory and writes it back over the same path.
  build_zip(archive, c.build);
  if (c.patch) {
    std::string bytes = slurp(archive);
    c.patch(bytes);
    write_text(archive, bytes);
  }
  // The database gets a folder of its own, apart from the archive, so that the directory listing
  // at the end shows just what the import left beside it.
  const fs::path dst = tmp_ / "ws" / "lumora-db.sqlite";
  fs::create_directories(dst.parent_path());
  make_db(dst, "live");
  ImportRequest q;
  q.archive = archive;
  q.destination_db = dst;
  q.current_schema_version = 21;
  // These two caps appear as numbers in the expected messages: 24 << 20 is 25165824 for one entry
  // and 36 << 20 is 37748736 for the archive. Change a cap and those texts and the sizes of the
  // bombs must change with it.
  q.limits.max_entry_inflated = 24ull << 20;  // small caps keep the bombs quick
  q.limits.max_total_inflated = 36ull << 20;
  auto r = import_workspace_ndjson(q);
  if (!c.error_start) {
    // The streamed part of a gtest check is evaluated only when the check fails, so r.error() is
    // not touched on a successful result.
    EXPECT_TRUE(r) << c.what << ": " << r.error().display();
    EXPECT_FALSE(fs::exists(tmp_ / "escaped"));
    return;
  }
  ASSERT_FALSE(r) << c.what;
  // rfind with position 0 can match only at the start, which makes this a prefix test that does
  // not search the rest of the message.
  EXPECT_EQ(r.error().display().rfind(c.error_start, 0), 0u) << c.what << ": " << r.error().display();
  // A refusal has to leave the old content in place. The marker proves that the database was not
  // swapped, and the listing below proves that no stage file or set-aside copy stayed behind.
  EXPECT_EQ(read_marker(dst), "live") << c.what;
  for (const auto& e : fs::directory_iterator(dst.parent_path()))
    EXPECT_EQ(e.path().filename(), "lumora-db.sqlite") << c.what << ": left " << e.path();
}

// The smallest entity row these tests load. It has no newline at its end, so an entry made of it
// alone also covers a last line that ends with the data.
const std::string ROW = R"({"id":"a","kind":"tag","createdAt":"x","updatedAt":"x"})";

// An archive of the entity given, then a good one. The given row comes
// first: the load takes its columns from the first row of each batch.
Build entities_entry(std::string row) {
  // The lambda owns the joined text, because it runs long after entities_entry has returned. The
  // second row is valid, so a refusal can be blamed on the row under test.
  return [row = std::move(row) + "\n" + R"({"id":"z","kind":"tag","createdAt":"x","updatedAt":"x"})" + "\n"](ZipWriter& z) {
    // The fill hands over the whole text at once and size is its exact length, so the loop in
    // gz_entry runs a single time. Capturing by reference is enough, as the fill is not kept past
    // the call.
    gz_entry(z, "entities.ndjson.gz", row.size(), [&](std::uint64_t, std::string& s) { s = row; });
    manifest(z);
  };
}

// Each case breaks one rule and stays inside the others, so the message names the rule under test.
// In the blob cases AAEC is base64 for the bytes 00 01 02, which is why the message shows
// X'000102'. The long description is 2 MiB against a limit of 1048576 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileArchives,
    ::testing::Values(
        Hostile{"newline bomb",
                [](ZipWriter& z) {
                  // 32 MiB of newlines pass the 24 MiB cap for one entry. Blank lines yield no
                  // rows and no long line, so counting the inflated bytes is what stops this one;
                  // it ends before the 36 MiB total is reached.
                  gz_entry(z, "entities.ndjson.gz", 32ull << 20, [](std::uint64_t, std::string& s) { s.assign(1 << 20, '\n'); });
                  manifest(z);
                },
                "export archive malformed: entry entities.ndjson.gz inflates past 25165824 bytes"},
        Hostile{"17 MiB line",
                [](ZipWriter& z) {
                  // 17 MiB without a newline is one line of 17825792 bytes. That is past the line
                  // limit of 16777216 but under the 24 MiB entry cap, so the line limit has to
                  // answer first.
                  gz_entry(z, "entities.ndjson.gz", 17ull << 20, [](std::uint64_t, std::string& s) { s.assign(1 << 20, ' '); });
                  manifest(z);
                },
                "export archive malformed: NDJSON line in entities.ndjson.gz exceeds 16777216 bytes"},
        Hostile{"100,000 entries",
                [](ZipWriter& z) {
                  // The names are all different, so the duplicate check has nothing to find. The
                  // manifest is the extra one in the expected count of 100001.
                  for (int i = 0; i < 100'000; ++i) stored(z, "t" + std::to_string(i) + ".ndjson.gz", "");
                  manifest(z);
                },
                "export archive malformed: archive holds 100001 entries"},
        Hostile{"dot-dot and absolute names",
                [](ZipWriter& z) {
                  // Neither name is that of a table, so both entries are passed over and the
                  // import succeeds. No path from the archive may be used as a place to write to.
                  gz_entry(z, "../escaped.ndjson.gz", ROW.size(), [](std::uint64_t, std::string& s) { s = ROW; });
                  gz_entry(z, "/tmp/escaped.ndjson.gz", ROW.size(), [](std::uint64_t, std::string& s) { s = ROW; });
                  manifest(z);
                },
                nullptr},
        Hostile{"duplicate names",
                [](ZipWriter& z) {
                  // Both entries are empty and would load nothing. The repeated name alone is the
                  // ground for refusal.
                  stored(z, "entities.ndjson.gz", "");
                  stored(z, "entities.ndjson.gz", "");
                  manifest(z);
                },
                "export archive malformed: duplicate archive entry name"},
        Hostile{"duplicate manifests",
                [](ZipWriter& z) {
                  // The second manifest claims format 9, yet the expected error is about the name.
                  // Duplicates must be found before either manifest is believed, or the outcome
                  // would depend on which of the two is read.
                  manifest(z, good_manifest(1));
                  manifest(z, good_manifest(9));
                },
                "export archive malformed: duplicate archive entry name"},
        Hostile{"bad CRC",
                [](ZipWriter& z) {
                  // The entry comes first so that the patch can count from the start of the file:
                  // 30 bytes of local header, 18 of name and 12 into the gzip member, whose header
                  // takes 10, give offset 60. XOR with a non-zero value is sure to change the
                  // byte. The expected text stops after the entry name because the reason depends
                  // on where the inflater notices.
                  gz_entry(z, "entities.ndjson.gz", ROW.size(), [](std::uint64_t, std::string& s) { s = ROW; });
                  manifest(z);
                },
                "export archive malformed: entry entities.ndjson.gz: ",
                [](std::string& b) { b[30 + 18 + 12] ^= 0x55; }},  // a byte of the deflate data
        Hostile{"zip bomb (a deflated entry)",
                [](ZipWriter& z) {
                  // Here the zip layer deflates what gzip has already compressed, so the entry
                  // shrinks twice. The limit still applies to the text at the end of both layers,
                  // and the message is the same as for the plain newline bomb.
                  ASSERT_TRUE(z.begin_entry("entities.ndjson.gz", ZipWriter::Method::Deflate, 0, 33));
                  {
                    GzipMember gz(z);
                    std::string nl(1 << 20, '\n');
                    for (int i = 0; i < 32; ++i) ASSERT_TRUE(gz.write(nl.data(), nl.size()));
                    ASSERT_TRUE(gz.finish());
                  }
                  ASSERT_TRUE(z.end_entry());
                  manifest(z);
                },
                "export archive malformed: entry entities.ndjson.gz inflates past 25165824 bytes"},
        Hostile{"gzip bomb over many tables",
                [](ZipWriter& z) {
                  // Each table inflates to 14 MiB and so passes the 24 MiB entry cap. Together
                  // they make 42 MiB: after two tables 28 MiB are used, and the third crosses the
                  // total of 36 MiB.
                  for (const char* t : {"entities", "entity_link", "entity_embedding"})
                    gz_entry(z, std::string(t) + ".ndjson.gz", 14ull << 20, [](std::uint64_t, std::string& s) { s.assign(1 << 20, '\n'); });
                  manifest(z);
                },
                "export archive malformed: archive inflates past 37748736 bytes"},
        Hostile{"newer manifest format", [](ZipWriter& z) { manifest(z, good_manifest(2)); },
                "export format_version 2 is not supported by this build"},
        Hostile{"no manifest", [](ZipWriter& z) { stored(z, "entities.ndjson.gz", ""); },
                "export archive malformed: manifest.json: "},
        Hostile{"deep nesting",
                [](ZipWriter& z) {
                  // The brackets are balanced, so this is valid JSON and only its depth is wrong.
                  // At 200,000 bytes the line is far below the line limit. A recursive reader
                  // without a depth limit could run out of stack here.
                  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
                  gz_entry(z, "entities.ndjson.gz", deep.size(), [&](std::uint64_t, std::string& s) { s = deep; });
                  manifest(z);
                },
                "export archive malformed: NDJSON row in entities.ndjson.gz: nesting deeper than 64 levels"},
        // Before 2026-12-17 this imported with 200 and the workspace looked emptied.
        Hostile{"an entities entry of blank lines",
                [](ZipWriter& z) {
                  // 71 bytes of newlines hold 71 lines but no rows. Without a count in the
                  // manifest such an archive would be an empty but acceptable table, so the case
                  // sets rowCounts itself to make the 71 against 0 visible.
                  gz_entry(z, "entities.ndjson.gz", 71, [](std::uint64_t, std::string& s) { s.assign(71, '\n'); });
                  ExportManifest m;
                  m.formatVersion = 1;
                  m.schemaVersion = 21;
                  m.rowCounts["entities"] = 71;
                  manifest(z, export_manifest_text(m));
                },
                "the archive's manifest counts 71 rows of entities, but 0 were loaded; the workspace was left as it was"},
        // Before 2026-12-17 each imported, and from then on every search,
        // entity list, layout and graph read of the workspace failed.
        Hostile{"an entity whose id is null", entities_entry(R"({"id":null,"kind":"tag","createdAt":"x","updatedAt":"x"})"),
                "the archive's entity NULL cannot be imported: its field `id` is not text"},
        Hostile{"an entity whose id is a blob",
                entities_entry(R"({"id":{"__lumora_blob_b64":"AAEC"},"kind":"tag","createdAt":"x","updatedAt":"x"})"),
                "the archive's entity X'000102' cannot be imported: its field `id` is not text"},
        Hostile{"a description that is a blob",
                entities_entry(R"({"id":"a","kind":"file","createdAt":"x","updatedAt":"x","description":{"__lumora_blob_b64":"AAEC"}})"),
                "the archive's entity 'a' cannot be imported: its field `description` is neither text nor absent"},
        Hostile{"a description of 2 MiB",
                entities_entry(R"({"id":"a","kind":"file","createdAt":"x","updatedAt":"x","description":")" +
                               std::string(2 << 20, 'd') + "\"}"),
                "the archive's entity 'a' cannot be imported: its field `description` is past 1048576 bytes"},
        Hostile{"tags that are not JSON",
                entities_entry(R"({"id":"a","kind":"file","createdAt":"x","updatedAt":"x","contentTags":"{{{"})"),
                "the archive's entity 'a' cannot be imported: its field `contentTags` is not valid JSON"},
        Hostile{"an unknown kind", entities_entry(R"({"id":"a","kind":"planet","createdAt":"x","updatedAt":"x"})"),
                "the archive's entity 'a' cannot be imported: its field `kind` is no kind of entity"},
        Hostile{"a width that is text",
                entities_entry(R"({"id":"a","kind":"file","createdAt":"x","updatedAt":"x","width":"wide"})"),
                "the archive's entity 'a' cannot be imported: its field `width` is not an integer"},
        // Several faults: the first row, and in it the first field in
        // record order, the JSON fields after all the others.
        Hostile{"faults in several fields",
                entities_entry(R"({"id":"a","kind":"file","createdAt":"x","updatedAt":"x","contentTags":"{{{","rating":"high","weight":"heavy"})"),
                "the archive's entity 'a' cannot be imported: its field `weight` is not a number"},
        Hostile{"a boolean that is a number and tags that are not JSON",
                entities_entry(R"({"id":"a","kind":"file","createdAt":"x","updatedAt":"x","roots":"[","isNSFW":0.5})"),
                "the archive's entity 'a' cannot be imported: its field `isNSFW` is not a boolean"},
        Hostile{"two refused rows",
                entities_entry(R"({"id":"b","kind":"file","createdAt":"x","updatedAt":"x","width":"wide"})" "\n"
                               R"({"id":"a","kind":"planet","createdAt":"x","updatedAt":"x"})"),
                "the archive's entity 'b' cannot be imported: its field `width` is not an integer"}));

// The limit is inclusive: a manifest of exactly MANIFEST_MAX_BYTES is parsed and one byte more is
// refused.
TEST_F(NoSleep, ManifestSizeCap) {
  for (std::size_t size : {MANIFEST_MAX_BYTES, MANIFEST_MAX_BYTES + 1}) {
    std::string text = good_manifest();
    // Pads with spaces just after the opening brace, where JSON allows whitespace. The text stays
    // valid at exactly the wanted length, so size is the only difference between the two runs.
    text.insert(1, std::string(size - text.size(), ' '));
    const fs::path p = tmp_ / ("m" + std::to_string(size) + ".zip");
    // The padding deflates to very little, so the file on disk is small in both runs. The limit is
    // about the inflated size.
    build_zip(p, [&](ZipWriter& z) { manifest(z, text); });
    auto m = read_export_manifest(p);
    if (size == MANIFEST_MAX_BYTES) {
      EXPECT_TRUE(m) << m.error().display();
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().display(), "export archive malformed: manifest.json exceeds 1048576 bytes — refusing to parse");
    }
  }
}

// The newline counts towards the line limit. The JSON around the value takes 8 bytes and the
// newline one more, so limit - 9 letters with a newline fit exactly, limit - 8 with a newline are
// one too many, and limit - 8 without one fit again. Lines of spaces, tabs or a carriage return
// are skipped without being counted as rows.
TEST_F(NoSleep, LineCapsAndBlankLines) {
  auto conn = db::Connection::open_in_memory();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("CREATE TABLE t (v TEXT)"));
  struct Case {
    std::string body;
    bool ok;
    std::uint64_t rows;
  } cases[] = {
      {"{\"v\":\"" + std::string(NDJSON_LINE_MAX_BYTES - 9, 'x') + "\"}\n", true, 1},
      {"{\"v\":\"" + std::string(NDJSON_LINE_MAX_BYTES - 8, 'x') + "\"}\n", false, 0},
      {"{\"v\":\"" + std::string(NDJSON_LINE_MAX_BYTES - 8, 'x') + "\"}", true, 1},
      {"\n  \n\t\r\n{\"v\":\"a\"}\r\n{\"v\":\"b\"}", true, 2},
      {"[1,2]\n", false, 0},
      {"{\"v\":\"\xC3\"}\n", false, 0},
  };
  int i = 0;
  for (const auto& c : cases) {
    const fs::path p = tmp_ / ("l" + std::to_string(i++) + ".zip");
    build_zip(p, [&](ZipWriter& z) {
      // Uses the offset to hand out the body in pieces of 1 MiB, so the long lines reach the gzip
      // writer in several calls.
      gz_entry(z, "t.ndjson.gz", c.body.size(), [&](std::uint64_t at, std::string& s) { s = c.body.substr(at, 1 << 20); });
    });
    auto a = ExportArchive::open_file(p);
    ASSERT_TRUE(a);
    // The table is shared by the cases, so it is emptied before each load, and rows left by one
    // case cannot mix with the next.
    ASSERT_TRUE(conn->exec("DELETE FROM t"));
    auto n = read_ndjson_table(*a, "t.ndjson.gz", *conn, "t");
    // The index was already raised when the file was named, so the number printed on a failure
    // counts the cases from 1.
    EXPECT_EQ(static_cast<bool>(n), c.ok) << i << ": " << (n ? "" : n.error().display());
    if (n) {
      EXPECT_EQ(*n, c.rows) << i;
    }
  }
}

// The lines are read and parsed ahead of the writes, in blocks of about a
// megabyte: rows load whole and in order across the blocks, and of two
// faults the earlier line's is the one reported, whichever side finds it.
TEST_F(NoSleep, RowsAcrossReadAheadBlocks) {
  // The rows average about 970 bytes, so 6000 of them make nearly 6 MB and span several read-ahead
  // blocks.
  constexpr int ROWS = 6000;
  // Builds the rows in order and puts the two faulty lines in place of the rows at the given
  // indexes; -1 matches no index. Row i has a text of i * 37 % 1900 + 1 copies of one letter, so
  // row 3 holds 112 times 'd'. The query at the end works the same formula out again in SQL.
  const auto body = [](int bad_at, const std::string& bad, int worse_at, const std::string& worse) {
    std::string b;
    for (int i = 0; i < ROWS; ++i) {
      if (i == bad_at) b += bad;
      else if (i == worse_at) b += worse;
      else b += fmt::format("{{\"n\":{},\"v\":\"{}\"}}\n", i, std::string(static_cast<std::size_t>(i * 37 % 1900 + 1), static_cast<char>('a' + i % 26)));
    }
    return b;
  };
  // One line is valid JSON of the wrong type and the other has a lone UTF-8 lead byte. They are
  // tried in both orders, at rows 4000 and 5500, which lie well over a megabyte apart.
  const std::string not_object = "[1,2]\n", not_utf8 = "{\"n\":0,\"v\":\"\xC3\"}\n";
  struct Case {
    std::string body;
    std::string error;  // "" for a load
  } cases[] = {
      {body(-1, "", -1, ""), ""},
      {body(4000, not_object, 5500, not_utf8), "export archive malformed: NDJSON row in t.ndjson.gz not object"},
      {body(4000, not_utf8, 5500, not_object),
       "export archive malformed: NDJSON line in t.ndjson.gz not UTF-8: invalid utf-8 sequence"},
  };
  auto conn = db::Connection::open_in_memory();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("CREATE TABLE t (n INTEGER, v TEXT)"));
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(i);
    const fs::path p = tmp_ / ("blocks" + std::to_string(i++) + ".zip");
    build_zip(p, [&](ZipWriter& z) {
      // Pieces of 100,003 bytes end in the middle of rows, so no row can count on arriving in one
      // write.
      gz_entry(z, "t.ndjson.gz", c.body.size(), [&](std::uint64_t at, std::string& s) { s = c.body.substr(at, 100'003); });
    });
    // An emptied table without AUTOINCREMENT starts again at rowid 1, and the order check below
    // relies on row n having rowid n + 1.
    ASSERT_TRUE(conn->exec("DELETE FROM t"));
    auto a = ExportArchive::open_file(p);
    ASSERT_TRUE(a);
    auto n = read_ndjson_table(*a, "t.ndjson.gz", *conn, "t");
    if (!c.error.empty()) {
      ASSERT_FALSE(n);
      EXPECT_EQ(n.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(*n, static_cast<std::uint64_t>(ROWS));
    // Each comparison yields 1 or 0, so a sum equal to the row count means that it held for every
    // row. The first sum proves the order and the second the length and first letter of each text.
    auto st = conn->prepare(
        "SELECT count(*), sum(n = rowid - 1), sum(length(v) = n * 37 % 1900 + 1 AND substr(v, 1, 1) = char(97 + n % 26)) FROM t");
    ASSERT_TRUE(st && *st->step());
    EXPECT_EQ(*st->get_int64(0), ROWS);
    EXPECT_EQ(*st->get_int64(1), ROWS);
    EXPECT_EQ(*st->get_int64(2), ROWS);
  }
}

// Each row is written with the columns it carries. Before 2026-12-18 a
// batch took its columns from its first row: a later row's extra field was
// dropped without a word, and a first row without a known column skipped
// its whole batch of 10,000 rows.
TEST_F(NoSleep, EachRowKeepsItsOwnColumns) {
  auto conn = db::Connection::open_in_memory();
  ASSERT_TRUE(conn);
  // The three columns differ in what a missing field does: a becomes null, b makes the row
  // impossible to insert, and c takes its default.
  ASSERT_TRUE(conn->exec("CREATE TABLE t (a TEXT, b TEXT NOT NULL, c TEXT NOT NULL DEFAULT 'dflt')"));
  std::string body = "{\"zzz\":1}\n{\"a\":\"after a row without columns\",\"b\":\"x\"}\n";
  // Written as i + 3 < N so that the unsigned value cannot wrap. It adds N - 3 rows, with the
  // fields in another order than the row before them. For a batch of 10,000 that is 9,997 rows;
  // with the four other loadable rows the total is 10,001, or N + 1.
  for (std::size_t i = 0; i + 3 < IMPORT_BATCH_ROWS; ++i) body += "{\"b\":\"x\",\"a\":\"same batch\"}\n";
  body += "{\"b\":\"first of its batch\"}\n";
  // Three rows with three different sets of fields: one with an unknown field between known ones,
  // one without the required b, and one without a. None of them may change how its neighbours are
  // written.
  body += "{\"a\":\"later field\",\"b\":\"y\",\"extra\":1,\"c\":\"given\"}\n{\"a\":\"missing b\"}\n{\"b\":\"no a\"}\n";
  const fs::path p = tmp_ / "b.zip";
  build_zip(p, [&](ZipWriter& z) {
    gz_entry(z, "t.ndjson.gz", body.size(), [&](std::uint64_t at, std::string& s) { s = body.substr(at, 1 << 20); });
  });
  // Silences the log for the load and puts the sink back before the first ASSERT, because an early
  // return would otherwise leave it installed for later tests.
  log::set_test_sink([](log::Level, std::string_view, std::string_view) {});
  auto a = ExportArchive::open_file(p);
  auto n = read_ndjson_table(*a, "t.ndjson.gz", *conn, "t");
  log::set_test_sink(nullptr);
  ASSERT_TRUE(n) << n.error().display();
  // Every row but the one without a known column and the one without b.
  EXPECT_EQ(*n, IMPORT_BATCH_ROWS + 1);
  // The condition is pasted into the SQL, which is fine for the literals used here. If the
  // statement cannot be prepared the result is -1, which no expected count equals.
  const auto count = [&](const char* where) {
    auto st = conn->prepare(std::string("SELECT count(*) FROM t WHERE ") + where);
    EXPECT_TRUE(st && *st->step());
    return st ? *st->get_int64(0) : -1;
  };
  // The default in c shows that an absent field is left out of the INSERT. Binding it as null
  // would break the NOT NULL rule and lose the row.
  EXPECT_EQ(count("a = 'after a row without columns' AND c = 'dflt'"), 1);
  EXPECT_EQ(count("a = 'same batch'"), static_cast<std::int64_t>(IMPORT_BATCH_ROWS - 3));
  EXPECT_EQ(count("a IS NULL AND b = 'first of its batch' AND c = 'dflt'"), 1);
  EXPECT_EQ(count("a = 'later field' AND b = 'y' AND c = 'given'"), 1);
  EXPECT_EQ(count("a IS NULL AND b = 'no a' AND c = 'dflt'"), 1);
  EXPECT_EQ(count("a = 'missing b'"), 0);
  // A table the schema lacks is never read, whatever its entry holds.
  auto missing = read_ndjson_table(*a, "nope.ndjson.gz", *conn, "nope");
  // An unknown table is a success with no rows, not an error, and it is decided before the entry
  // is looked for: this archive has no entry of that name.
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, 0u);
}

}  // namespace
}  // namespace lumora::backup::test
