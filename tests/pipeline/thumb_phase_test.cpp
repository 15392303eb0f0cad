// The thumbnail phase over a real workspace database and generated images:
// pending pages, the result writer, the read and decode jobs, the stages
// and the phase around them.
#include <fcntl.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "db/commands/insert.hpp"
#include "metadata/builders.hpp"
#include "metadata/extractor.hpp"
#include "pipeline/byte_budget.hpp"
#include "pipeline/thumb_stages.hpp"
#include "pipeline/thumb_writer.hpp"
#include "pipeline/thumbnail_phase.hpp"
#include "support/entity_builders.hpp"
#include "support/image_builders.hpp"
#include "support/slow_files.hpp"
#include "support/temp_dir.hpp"
#include "thumbnail/encoders.hpp"
#include "thumbnail/layout.hpp"
#include "thumbnail/raw_preview.hpp"
#include "rows_support.hpp"

namespace lumora::pipeline {
namespace thumb_phase_test {

namespace fs = std::filesystem;
using metadata::fixtures::LogCapture;
using test::TempDir;
using thumbnail::ThumbnailResult;
using thumbnail::ThumbnailWorkItem;

// The raw INSERT in the fifty-thousand-row test and an expected log text spell this value out, so
// a change here must be made there too.
const std::string WS = "ws1";

// The defaults describe a live image of the workspace that still needs a thumbnail, so a test
// names only what differs. Designated initialisers must follow the order of declaration, so moving
// a field breaks the callers.
struct ImageRow {
  std::string id;
  std::string name;
  std::string path = "/";
  std::optional<std::string> rootId{};
  std::optional<std::string> phash{};
  std::string workspace = WS;
  std::string kind = "file";
  std::string fileType = "image";
  std::optional<std::string> deletedAt{};
  std::optional<std::int64_t> rating{};
  std::optional<std::string> description{};
  std::optional<std::string> contentTags{};
  std::optional<std::int64_t> width{};
  std::optional<std::int64_t> height{};
  std::string updatedAt = "2026-01-02T00:00:00.000Z";
};

// Stores one row through the normal insert command. The ASSERTs leave only this helper, so after a
// failed insert the calling test goes on with the failure recorded.
void insert_image(db::WorkspaceDb& db, const ImageRow& r) {
  db::Entity e = test::minimal_entity(r.id, *db::entity_kind_from_str(r.kind));
  e.workspaceId = r.workspace;
  e.name = r.name;
  e.nameLower = r.name;
  e.path = r.path;
  e.fileType = r.fileType;
  e.rootId = r.rootId;
  e.phash = r.phash;
  e.deletedAt = r.deletedAt;
  e.rating = r.rating;
  e.description = r.description;
  e.contentTags = r.contentTags;
  e.width = r.width;
  e.height = r.height;
  e.updatedAt = r.updatedAt;
  // These leftovers from an earlier thumbnail let tests see whether a later write clears or
  // replaces them.
  e.visualFeatures = "old-features";
  e.colorPalette = "old-palette";
  e.thumbnailExt = "old";
  auto w = db.lock_writer();
  ASSERT_TRUE(w);
  auto ins = db::commands::insert_entity(**w, e);
  ASSERT_TRUE(ins) << ins.error().display();
}

// One text or integer column of one row, as text; nullopt for NULL.
std::optional<std::string> column(db::WorkspaceDb& db, const std::string& id, const std::string& col) {
  auto r = db.checkout_reader();
  EXPECT_TRUE(r);
  // A column name can't be bound as a parameter, so it is joined into the text; the id is bound.
  auto st = (*r)->prepare("SELECT CAST(" + col + " AS TEXT) FROM entities WHERE id = ?1");
  EXPECT_TRUE(st);
  EXPECT_TRUE(st->bind_text(1, id));
  auto row = st->step();
  EXPECT_TRUE(row && *row) << id;
  // EXPECT does not stop the function, so a missing row has to return here. The caller gets the
  // same nullopt as for NULL, but the test is already marked as failed.
  if (!row || !*row) return std::nullopt;
  auto v = st->get_optional_text(0);
  if (!v || !*v) return std::nullopt;
  // Copies the text into a string before the statement that it was read from goes away.
  return std::string(**v);
}

// For queries that yield one integer in one row, such as COUNT. The value is read even after a
// failed expectation, so the query must be valid.
std::int64_t count_sql(db::WorkspaceDb& db, const std::string& sql) {
  auto r = db.checkout_reader();
  EXPECT_TRUE(r);
  auto st = (*r)->prepare(sql);
  EXPECT_TRUE(st);
  auto row = st->step();
  EXPECT_TRUE(row && *row);
  return *st->get_int64(0);
}

// Counts the threads of the whole process, whatever their names, so it is only useful against a
// count taken earlier in the same test.
std::size_t live_thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  // Lets tests name files in subfolders, or in a root that doesn't exist yet, without creating the
  // folders first.
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The width of 96 is what the phase test later expects in the database. Different seeds give
// different pictures.
std::vector<std::uint8_t> small_jpeg(std::uint32_t seed = 1) { return test::make_jpeg(test::noise_image(96, 64, seed)); }

// A JPEG whose XMP packet carries a rating of 4 and the tags "sky" and "sea".
std::vector<std::uint8_t> jpeg_with_xmp() {
  auto jpeg = small_jpeg(7);
  const auto packet = metadata::fixtures::xmp_packet(
      "xmp:Rating=\"4\"", "<dc:subject>" + metadata::fixtures::rdf_list("Bag", {"sky", "sea"}) + "</dc:subject>");
  const auto app1 = metadata::fixtures::xmp_app1(packet);
  // Offset 2 is just past the two-byte start marker, the place where a JPEG's application segments
  // begin.
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

// The folder is the first member because the others build their paths from it. Destruction runs
// the other way, so the database is closed before the folder is deleted.
struct Workspace {
  TempDir dir;
  db::WorkspaceDbHandle db = test::open_workspace_db(dir / "db" / "lumora-db.sqlite");
  fs::path root = dir / "root";
  fs::path data = dir / "data";
  fs::path thumbs = data / "lumora-thumbnails";
  Workspace() {
    fs::create_directories(root);
    // The thumbnail folder exists from the start because the phase takes a missing one as a reason
    // to reset the stored hashes of the workspace's images.
    fs::create_directories(thumbs);
  }
};

ThumbnailResult result_of(std::string id, std::string status) {
  ThumbnailResult r;
  r.id = std::move(id);
  r.status = std::move(status);
  return r;
}

// ---- pending rows ----------------------------------------------------------

TEST(ThumbPendingTest, Rfc3339TextsBecomeUnixMilliseconds) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  // Fractions are cut to milliseconds, not rounded: .123999 gives 123. Offsets are subtracted, so
  // 01:30 at +01:30 and 22:00 the day before at -02:00 both mean midnight UTC. A zone is required,
  // the day must exist in that year, hour 24 is refused, and so is trailing text, even a single
  // space.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-01-02T00:00:00.000Z", 1767312000000},
      {"2026-01-02 00:00:00.5Z", 1767312000500},
      {"2026-01-02t00:00:00.123999z", 1767312000123},
      {"2026-01-02T01:30:00+01:30", 1767312000000},
      {"2026-01-01T22:00:00-02:00", 1767312000000},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2026-01-02T00:00:00", std::nullopt},
      {"2026-01-02T24:00:00Z", std::nullopt},
      {"2026-13-02T00:00:00Z", std::nullopt},
      {"2026-01-02T00:00:00.Z", std::nullopt},
      {"2026-01-02T00:00:00Z ", std::nullopt},
      {"not a date", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_rfc3339_ms(c.text), c.ms) << c.text;
}

TEST(ThumbPendingTest, PagesHoldOnlyPendingLiveImagesOfTheWorkspaceInIdOrder) {
  Workspace w;
  // A date that can't be parsed must not drop the row; it only leaves updatedAtMs empty.
  insert_image(*w.db, {.id = "c", .name = "c.jpg", .rating = 3, .updatedAt = "garbage"});
  insert_image(*w.db, {.id = "a", .name = "a.jpg", .description = "", .contentTags = "[]"});
  // An empty hash counts as pending, just like NULL.
  insert_image(*w.db, {.id = "b", .name = "b.jpg", .phash = ""});
  // From here to "h", each row breaks one condition: it has a hash, belongs to another workspace,
  // is deleted, is a video, or is a folder.
  insert_image(*w.db, {.id = "d", .name = "d.jpg", .phash = "abc"});
  insert_image(*w.db, {.id = "e", .name = "e.jpg", .workspace = "other"});
  insert_image(*w.db, {.id = "f", .name = "f.jpg", .deletedAt = "2026-01-03T00:00:00.000Z"});
  insert_image(*w.db, {.id = "g", .name = "g.mp4", .fileType = "video"});
  insert_image(*w.db, {.id = "h", .name = "h", .kind = "directory"});
  insert_image(*w.db, {.id = "i", .name = "i.jpg", .description = "x"});

  auto first = read_thumbnail_page(*w.db, WS, std::nullopt);
  ASSERT_TRUE(first) << first.error().display();
  std::vector<std::string> ids;
  for (const auto& c : *first) ids.push_back(c.id);
  // Rows went in as c, a, b, so this order comes from the query and not from insertion.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "i"}));
  EXPECT_EQ((*first)[0].updatedAtMs, 1767312000000);
  EXPECT_EQ((*first)[2].updatedAtMs, std::nullopt);
  EXPECT_EQ((*first)[0].contentTags, "[]");
  EXPECT_TRUE((*first)[0].no_user_metadata());   // empty description counts as none
  EXPECT_TRUE((*first)[1].no_user_metadata());
  EXPECT_FALSE((*first)[2].no_user_metadata());  // rating set
  EXPECT_FALSE((*first)[3].no_user_metadata());  // description set

  // The id is an exclusive lower bound: the page after "b" starts at "c". Repeating the last id
  // would process that image twice.
  auto after = read_thumbnail_page(*w.db, WS, std::string("b"));
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 2u);
  EXPECT_EQ((*after)[0].id, "c");
  auto past_end = read_thumbnail_page(*w.db, WS, std::string("i"));
  ASSERT_TRUE(past_end);
  EXPECT_TRUE(past_end->empty());
  // The count must use the same conditions as the pages, since it serves as the total for
  // progress.
  EXPECT_EQ(*count_pending_thumbnails(*w.db, WS), 4u);
}

TEST(ThumbPendingTest, PagesHoldFiftyThousandRows) {
  Workspace w;
  // A single statement makes the rows without one insert call per row. Zero padding matters: ids
  // are compared as text, and only with equal lengths does that match numeric order. The hash is
  // left unset, so each row is pending.
  test::exec_sql(*w.db,
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50001) "
                 "INSERT INTO entities (id, kind, workspaceId, path, name, fileType, createdAt, updatedAt) "
                 "SELECT printf('img%06d', i), 'file', 'ws1', '/', printf('%d.jpg', i), 'image', '', '' FROM n");
  EXPECT_EQ(*count_pending_thumbnails(*w.db, WS), 50001u);
  auto first = read_thumbnail_page(*w.db, WS, std::nullopt);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), THUMBNAIL_PAGE_SIZE);
  EXPECT_EQ(first->back().id, "img050000");
  // The last id of one page is the cursor for the next, which here holds the one remaining row.
  auto second = read_thumbnail_page(*w.db, WS, first->back().id);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].id, "img050001");
  auto third = read_thumbnail_page(*w.db, WS, (*second)[0].id);
  ASSERT_TRUE(third);
  // An empty page is how the reader learns that it has reached the end.
  EXPECT_TRUE(third->empty());
}

TEST(ThumbPendingTest, ResetClearsEveryLiveImageOfTheWorkspaceOnly) {
  Workspace w;
  insert_image(*w.db, {.id = "a", .name = "a.jpg", .phash = "h1"});
  // A failed image is reset too, so it gets another try.
  insert_image(*w.db, {.id = "b", .name = "b.jpg", .phash = "FAILED"});
  insert_image(*w.db, {.id = "c", .name = "c.jpg", .phash = "h3", .workspace = "other"});
  insert_image(*w.db, {.id = "d", .name = "d.jpg", .phash = "h4", .deletedAt = "x"});
  auto n = reset_thumbnail_hashes(*w.db, WS);
  ASSERT_TRUE(n);
  // Only "a" and "b" count: "c" is in another workspace and "d" is deleted.
  EXPECT_EQ(*n, 2u);
  for (const char* id : {"a", "b"}) {
    EXPECT_EQ(column(*w.db, id, "phash"), std::nullopt);
    EXPECT_EQ(column(*w.db, id, "visualFeatures"), std::nullopt);
    EXPECT_EQ(column(*w.db, id, "colorPalette"), std::nullopt);
    EXPECT_EQ(column(*w.db, id, "thumbnailHashed"), "0");
  }
  EXPECT_EQ(column(*w.db, "c", "phash"), "h3");
  EXPECT_EQ(column(*w.db, "d", "phash"), "h4");
}

// ---- result writer ---------------------------------------------------------

TEST(ThumbWriterTest, StatusesDecideTheStoredHashAndTheCounts) {
  Workspace w;
  for (const char* id : {"ok", "okbare", "skip", "err", "unsup", "odd"})
    insert_image(*w.db, {.id = id, .name = std::string(id) + ".jpg", .width = 10, .height = 20});
  // The results are queued before the writer runs on this same thread, so the capacity must hold
  // all seven or a send would block forever.
  auto [tx, rx] = make_channel<ThumbnailResult>(16);
  auto ok = result_of("ok", "ok");
  ok.phash = "hash-ok";
  ok.visual_features = "vf";
  ok.color_palette = "cp";
  ok.thumbnail_ext = "webp";
  ok.width = 400;
  ok.height = 300;
  auto skip = result_of("skip", "skipped");
  skip.phash = "hash-skip";
  auto err_r = result_of("err", "error");
  // A hash delivered with an error must not reach the row, which gets "FAILED" instead.
  err_r.phash = "ignored";
  tx.send(ok);
  tx.send(result_of("okbare", "ok"));
  tx.send(skip);
  tx.send(err_r);
  tx.send(result_of("unsup", "unsupported"));
  tx.send(result_of("odd", "weird"));
  tx.send(result_of("no-such-row", "ok"));
  tx.close();
  // The two false values switch off metadata from the image and from sidecars. User, counters and
  // the last pointer are left empty.
  ThumbnailWriterContext ctx{w.db.get(), WS, false, false, std::nullopt, nullptr, nullptr};
  auto stats = run_thumbnail_writer(std::move(rx), ctx);
  ASSERT_TRUE(stats) << stats.error();
  // Counted by status and not by rows changed: "ok", "okbare" and the id without a row make three.
  EXPECT_EQ(stats->processed, 3u);  // includes the id without a row
  EXPECT_EQ(stats->skipped, 1u);
  // "err" and "unsup" count as failed. The unknown status "weird" appears in none of the three
  // counts.
  EXPECT_EQ(stats->failed, 2u);
  EXPECT_EQ(stats->tagsApplied + stats->tagsCreated + stats->sidecarApplied, 0u);

  struct Want {
    const char* id;
    std::optional<std::string> phash, features, ext, width;
  };
  // Features and extension of the earlier thumbnail are cleared unless the result brings new ones,
  // so "old-features" survives nowhere. The width stays at 10 where none was delivered.
  const Want wants[] = {
      {"ok", "hash-ok", "vf", "webp", "400"},       {"okbare", std::nullopt, std::nullopt, std::nullopt, "10"},
      {"skip", "hash-skip", std::nullopt, std::nullopt, "10"}, {"err", "FAILED", std::nullopt, std::nullopt, "10"},
      {"unsup", "FAILED", std::nullopt, std::nullopt, "10"},    {"odd", std::nullopt, std::nullopt, std::nullopt, "10"},
  };
  // The writer stamps a chunk with one time, so the rows are compared with the value read from
  // "ok" and not with the clock.
  const auto stamp = column(*w.db, "ok", "updatedAt");
  ASSERT_TRUE(stamp);
  EXPECT_NE(*stamp, "2026-01-02T00:00:00.000Z");
  for (const Want& x : wants) {
    EXPECT_EQ(column(*w.db, x.id, "phash"), x.phash) << x.id;
    EXPECT_EQ(column(*w.db, x.id, "visualFeatures"), x.features) << x.id;
    EXPECT_EQ(column(*w.db, x.id, "thumbnailExt"), x.ext) << x.id;
    EXPECT_EQ(column(*w.db, x.id, "width"), x.width) << x.id;
    EXPECT_EQ(column(*w.db, x.id, "thumbnailHashed"), "1") << x.id;
    EXPECT_EQ(column(*w.db, x.id, "updatedAt"), stamp) << x.id;
  }
  // The pending count of 2 below is "okbare" and "odd", the two rows whose hash is now NULL.
  EXPECT_EQ(column(*w.db, "ok", "height"), "300");
  // "ok" without a hash stays pending; "FAILED" rows do not.
  EXPECT_EQ(*count_pending_thumbnails(*w.db, WS), 2u);
}

TEST(ThumbWriterTest, AnImportsPassLeavesEachRowsUpdatedAtAsItWas) {
  Workspace w;
  insert_image(*w.db, {.id = "a", .name = "a.jpg"});
  auto [tx, rx] = make_channel<ThumbnailResult>(4);
  auto ok = result_of("a", "ok");
  ok.phash = "h";
  tx.send(ok);
  tx.close();
  // The final true keeps updatedAt as it is; the context of the test above leaves it out and the
  // rows get a new stamp.
  ThumbnailWriterContext ctx{w.db.get(), WS, false, false, std::nullopt, nullptr, nullptr, true};
  ASSERT_TRUE(run_thumbnail_writer(std::move(rx), ctx));
  EXPECT_EQ(column(*w.db, "a", "phash"), "h");
  EXPECT_EQ(column(*w.db, "a", "updatedAt"), "2026-01-02T00:00:00.000Z");
}

TEST(ThumbWriterTest, AFailingRowUpdateRollsBackTheWholeChunk) {
  Workspace w;
  for (const char* id : {"a", "b", "c"}) insert_image(*w.db, {.id = id, .name = std::string(id) + ".jpg"});
  // The trigger refuses only "b", the middle row, so "a" has already been updated when the error
  // comes.
  test::exec_sql(*w.db,
                 "CREATE TRIGGER refuse_b BEFORE UPDATE OF phash ON entities WHEN NEW.id = 'b' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  std::vector<ThumbnailResult> chunk;
  for (const char* id : {"a", "b", "c"}) {
    chunk.push_back(result_of(id, "ok"));
    chunk.back().phash = "h";
  }
  ThumbnailWriterContext ctx{w.db.get(), WS, false, false, std::nullopt, nullptr, nullptr};
  ThumbnailPhaseStats stats;
  // The flush is called directly with a fixed time, so the chunk is exactly these three results.
  auto f = flush_thumbnail_batch(ctx, chunk, "2026-02-01T00:00:00.000Z", stats);
  ASSERT_FALSE(f);
  // rfind with position 0 tests for a prefix. The text names the failing row, and the database's
  // own reason follows it.
  EXPECT_EQ(f.error().rfind("thumb batch write: update phash b: ", 0), 0u) << f.error();
  EXPECT_NE(f.error().find("refused"), std::string::npos);
  // The update of "a" was undone with the rest, so the three images are picked up again by the
  // next run.
  EXPECT_EQ(column(*w.db, "a", "phash"), std::nullopt);
  EXPECT_EQ(*count_pending_thumbnails(*w.db, WS), 3u);
}

TEST(ThumbWriterTest, AFailedMetadataApplyLeavesNothingOfItselfWhileTheChunkCommits) {
  Workspace w;
  insert_image(*w.db, {.id = "good", .name = "good.jpg"});
  insert_image(*w.db, {.id = "bad", .name = "bad.jpg"});
  // Fails the description write, after the tags and the rating were written.
  test::exec_sql(*w.db,
                 "CREATE TRIGGER refuse_boom BEFORE UPDATE OF description ON entities WHEN NEW.description = 'boom' "
                 "BEGIN SELECT RAISE(ABORT, 'no boom'); END");
  // Builds metadata whose description decides the outcome: "boom" is refused by the trigger, and
  // other text is stored.
  auto meta = [](const char* tag, const char* description) {
    metadata::ExtractedMetadata m;
    m.flatTags = {tag};
    m.rating = 5;
    m.description = description;
    return metadata::to_json(m);
  };
  // The bad result comes first on purpose: the good one after it shows that the chunk goes on
  // after a failed metadata step.
  std::vector<ThumbnailResult> chunk{result_of("bad", "ok"), result_of("good", "ok")};
  chunk[0].phash = "hb";
  chunk[0].extracted_metadata = meta("partial-tag", "boom");
  chunk[1].phash = "hg";
  chunk[1].extracted_metadata = meta("kept-tag", "fine");
  // Shared atomic counters carry the totals outside the writer, next to the stats it fills.
  auto counters = std::make_shared<ThumbnailMetadataCounters>();
  ThumbnailWriterContext ctx{w.db.get(), WS, true, true, std::string("user1"), counters, nullptr};
  ThumbnailPhaseStats stats;
  LogCapture logs;
  auto f = flush_thumbnail_batch(ctx, chunk, "2026-02-01T00:00:00.000Z", stats);
  ASSERT_TRUE(f) << f.error();
  // The flush empties the chunk once it has been committed, so the caller can fill it again.
  EXPECT_TRUE(chunk.empty());
  // Losing the metadata does not cost the image its hash, so it isn't pending any more.
  EXPECT_EQ(column(*w.db, "bad", "phash"), "hb");
  EXPECT_EQ(column(*w.db, "good", "phash"), "hg");
  // Nothing of the failed apply: no tag, no rating, no contentTags.
  EXPECT_EQ(count_sql(*w.db, "SELECT COUNT(*) FROM entities WHERE kind = 'tag' AND name = 'partial-tag'"), 0);
  // Tags and rating were written before the description failed, so NULL here means that they were
  // taken back without undoing the hash written for the same row.
  EXPECT_EQ(column(*w.db, "bad", "rating"), std::nullopt);
  EXPECT_EQ(column(*w.db, "bad", "contentTags"), std::nullopt);
  // The other image's apply stands.
  EXPECT_EQ(count_sql(*w.db, "SELECT COUNT(*) FROM entities WHERE kind = 'tag' AND name = 'kept-tag'"), 1);
  EXPECT_EQ(column(*w.db, "good", "rating"), "5");
  EXPECT_EQ(column(*w.db, "good", "description"), "fine");
  // Only the good image is counted; the partly applied tag of the other adds nothing.
  EXPECT_EQ(stats.tagsApplied, 1u);
  EXPECT_EQ(stats.tagsCreated, 1u);
  EXPECT_EQ(stats.sidecarApplied, 1u);
  EXPECT_EQ(counters->tagsApplied.load(), 1u);
  EXPECT_EQ(counters->sidecarApplied.load(), 1u);
  int warnings = 0;
  // Exactly one warning, naming the image and the workspace, tells that metadata was lost although
  // the flush succeeded.
  for (const auto& r : logs.records)
    if (r.message.rfind("[PIPELINE] metadata apply failed for bad in ws ws1: ", 0) == 0) {
      ++warnings;
      EXPECT_EQ(r.target, THUMBNAILS_LOG_TARGET);
    }
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(count_sql(*w.db, "SELECT COUNT(*) FROM pragma_integrity_check WHERE integrity_check != 'ok'"), 0);
}

TEST(ThumbWriterTest, WithBothSwitchesOffNoMetadataIsApplied) {
  Workspace w;
  insert_image(*w.db, {.id = "a", .name = "a.jpg"});
  metadata::ExtractedMetadata m;
  m.flatTags = {"t"};
  m.rating = 2;
  std::vector<ThumbnailResult> chunk{result_of("a", "ok")};
  chunk[0].phash = "h";
  chunk[0].extracted_metadata = metadata::to_json(m);
  // The result carries tags and a rating, so the zero totals come from the two switches and not
  // from a lack of data.
  auto r = write_thumbnail_results(*w.db, chunk, "2026-02-01T00:00:00.000Z", false, false, WS, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tagsApplied + r->tagsCreated + r->sidecarApplied, 0u);
  EXPECT_EQ(column(*w.db, "a", "rating"), std::nullopt);
  EXPECT_EQ(column(*w.db, "a", "phash"), "h");
}

// ---- read and decode jobs --------------------------------------------------

TEST(ThumbJobsTest, TheReadCostFollowsTheFreshnessAndTheRawCap) {
  TempDir dir;
  const fs::path thumbs = dir / "thumbs";
  fs::create_directories(thumbs);
  write_file(dir / "a.jpg", std::vector<std::uint8_t>(1234, 1));
  {
    std::ofstream(dir / "big.nef").close();
    // Takes almost no disk space while reporting 80 million bytes, which is more than the cap for
    // raw files.
    fs::resize_file(dir / "big.nef", 80'000'000);  // sparse
  }
  ThumbnailWorkItem item;
  item.id = "abcd";
  item.path = (dir / "a.jpg").string();
  // The cost is the number of bytes a read will hold, worked out from the file size before
  // reading. Nothing is reserved if the file won't be read: it is no thumbnail type, or its
  // thumbnail is current.
  EXPECT_EQ(thumbnail_read_cost(item, thumbnail::NotThumbnailType{}), 0u);
  EXPECT_EQ(thumbnail_read_cost(item, thumbnail::Stale{}), 1234u);
  EXPECT_EQ(thumbnail_read_cost(item, thumbnail::Current{"x", "webp", false}), 0u);
  // The third value makes the difference: with it set, the source is read although the thumbnail
  // itself is current.
  EXPECT_EQ(thumbnail_read_cost(item, thumbnail::Current{"x", "webp", true}), 1234u);
  item.path = (dir / "big.nef").string();
  // Only the capped part of a raw file is ever held, so reserving its full size would block other
  // readers for nothing.
  EXPECT_EQ(thumbnail_read_cost(item, thumbnail::Stale{}), thumbnail::RAW_READ_CAP);
  item.path = (dir / "gone.jpg").string();
  // A missing file costs nothing; the failure is left to the read that follows.
  EXPECT_EQ(thumbnail_read_cost(item, thumbnail::Stale{}), 0u);
}

TEST(ThumbJobsTest, ReadItemReservesReadsAndSendsAndGivesBackWhenTheChannelIsClosed) {
  TempDir dir;
  write_file(dir / "a.jpg", small_jpeg());
  const auto size = fs::file_size(dir / "a.jpg");
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto budget = std::make_shared<ByteBudget>(1'000'000, cancel);
  // The window and the buffer pool are optional, and null leaves both out.
  ThumbReadContext ctx{cancel, dir / "thumbs", budget, nullptr, nullptr};
  ThumbnailWorkItem item;
  item.id = "abcd";
  item.path = (dir / "a.jpg").string();
  {
    auto [tx, rx] = make_channel<ThumbReadItem>(4);
    thumbnail_read_item(ctx, tx, item);
    auto got = rx.recv();
    ASSERT_TRUE(got);
    // The permit travels with the item and covers exactly the bytes it holds. It is returned when
    // the item is destroyed at the end of this block.
    EXPECT_EQ(got->permit.bytes(), size);
    EXPECT_EQ(budget->available(), 1'000'000 - size);
    ASSERT_TRUE(std::holds_alternative<thumbnail::CappedRead>(got->source));
    EXPECT_EQ(std::get<thumbnail::CappedRead>(got->source).bytes.size(), size);
  }
  EXPECT_EQ(budget->available(), 1'000'000u);
  {
    auto [tx, rx] = make_channel<ThumbReadItem>(4);
    // With the receiver gone the send fails, and the reserved bytes must come back, or the budget
    // would shrink with each lost item.
    rx.close();
    thumbnail_read_item(ctx, tx, item);
    EXPECT_EQ(budget->available(), 1'000'000u);
  }
  {
    auto [tx, rx] = make_channel<ThumbReadItem>(4);
    cancel->store(true);
    thumbnail_read_item(ctx, tx, item);
    // Closing makes recv return empty; on an open channel it would wait forever.
    tx.close();
    EXPECT_FALSE(rx.recv());
  }
}

TEST(ThumbJobsTest, TheReadAheadWindowIsTwiceTheDecodersWithinTheReadQueue) {
  struct Case {
    // Twice the decoders, at least 2 and at most the queue's length: 7 gives 14, 0 still gives 2,
    // and 1000 would give 2000 but stops at the limit.
    std::size_t decoders, window;
  } cases[] = {{0, 2}, {1, 2}, {7, 14}, {128, 256}, {1000, THUMB_READ_QUEUE}};
  for (const auto& c : cases) EXPECT_EQ(thumbnail_read_ahead(c.decoders), c.window) << c.decoders;
}

// The slot is taken before the read and returned only once the decoder is
// done, so at most the window's items hold source bytes at once; the
// decoder hands the source buffer to the pool and the next read fills it.
TEST(ThumbJobsTest, AReadItemHoldsAWindowSlotUntilDecodedAndItsBufferIsReused) {
  TempDir dir;
  fs::create_directories(dir / "thumbs");
  // The larger file first, so the second fits the first one's buffer.
  auto first = small_jpeg(1), second = small_jpeg(2);
  // Reuse is proved below by comparing addresses, which only works if the second file needs no new
  // storage.
  if (first.size() < second.size()) std::swap(first, second);
  write_file(dir / "a.jpg", first);
  write_file(dir / "b.jpg", second);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto budget = std::make_shared<ByteBudget>(1'000'000, cancel);
  // A window of one slot means that a second read can't start until the first item has been
  // decoded.
  auto window = std::make_shared<ByteBudget>(1, cancel);
  auto pool = std::make_shared<SourceBufferPool>(1);
  auto decoded = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Reader and decoder share the pool: the decoder gives buffers to it and the reader takes them.
  ThumbReadContext rctx{cancel, dir / "thumbs", budget, window, pool};
  ThumbDecodeContext dctx{cancel, dir / "thumbs", decoded, pool};
  auto item = [&](const char* id, const char* name) {
    ThumbnailWorkItem w;
    w.id = id;
    w.path = (dir / name).string();
    return w;
  };
  auto [tx, rx] = make_channel<ThumbReadItem>(4);
  auto [rtx, rrx] = make_channel<ThumbnailResult>(4);

  thumbnail_read_item(rctx, tx, item("aaaa", "a.jpg"));
  auto a = rx.recv();
  ASSERT_TRUE(a && a->slot);
  // The slot is still taken after the item has left the channel, so receiving alone does not free
  // it.
  EXPECT_EQ(window->available(), 0u);
  // The item is moved in, so its slot, its byte permit and its buffer are all given back by the
  // time the call returns.
  thumbnail_decode_item(dctx, rtx, std::move(*a));
  EXPECT_EQ(window->available(), 1u);
  EXPECT_EQ(budget->available(), 1'000'000u);
  ASSERT_EQ(pool->size(), 1u);

  // Takes the buffer out just to note its address. Moving a vector keeps its storage, so the
  // address is still right once the buffer is back in the pool.
  auto pooled = pool->take();
  const auto* storage = pooled.data();
  pool->give(std::move(pooled));
  thumbnail_read_item(rctx, tx, item("bbbb", "b.jpg"));
  auto b = rx.recv();
  ASSERT_TRUE(b);
  ASSERT_TRUE(std::holds_alternative<thumbnail::CappedRead>(b->source));
  const auto& bytes = std::get<thumbnail::CappedRead>(b->source).bytes;
  EXPECT_EQ(bytes, second);
  // The same address means that the second file was read into the first one's memory. The
  // comparison before it shows that no bytes of the first file remained.
  EXPECT_EQ(bytes.data(), storage);
  // The buffer is in use by the item, so the pool is empty until the decode below.
  EXPECT_EQ(pool->size(), 0u);
  thumbnail_decode_item(dctx, rtx, std::move(*b));
  EXPECT_EQ(decoded->load(), 2u);
  for (int i = 0; i < 2; ++i) {
    auto r = rrx.recv();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, "ok");
  }
  EXPECT_EQ(window->available(), 1u);
}

TEST(ThumbJobsTest, APoolKeepsAtMostItsCountAndNoOversizedBuffer) {
  SourceBufferPool pool(2);
  EXPECT_TRUE(pool.take().empty());
  pool.give({});  // no storage: nothing to keep
  std::vector<std::uint8_t> big;
  // The limit applies to capacity and not to size: this vector is empty but still holds too much
  // memory to keep.
  big.reserve(SourceBufferPool::SOURCE_BUFFER_MAX + 1);
  pool.give(std::move(big));
  EXPECT_EQ(pool.size(), 0u);
  // The third buffer is simply dropped, because the pool was made for two.
  for (int i = 0; i < 3; ++i) pool.give(std::vector<std::uint8_t>(10));
  EXPECT_EQ(pool.size(), 2u);
  // A buffer comes back with its old size, so a reader has to set the length itself and not rely
  // on an empty vector.
  EXPECT_EQ(pool.take().size(), 10u);
  EXPECT_EQ(pool.size(), 1u);
}

TEST(ThumbJobsTest, AReaderWaitingForTheBudgetGivesUpOnCancel) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto budget = std::make_shared<ByteBudget>(100, cancel);
  TempDir dir;
  write_file(dir / "a.jpg", std::vector<std::uint8_t>(50, 1));
  // Takes the whole budget, so the reader's 50 bytes can't be granted and it has to wait.
  auto held = byte_budget_acquire(budget, 100);
  ASSERT_TRUE(held);
  ThumbReadContext ctx{cancel, dir / "thumbs", budget, nullptr, nullptr};
  ThumbnailWorkItem item;
  item.id = "abcd";
  item.path = (dir / "a.jpg").string();
  auto [tx, rx] = make_channel<ThumbReadItem>(4);
  // clang 14 cannot capture a structured binding itself.
  std::thread reader([&, &tx = tx] { thumbnail_read_item(ctx, tx, item); });
  // The flag may be set before the reader starts to wait or while it is waiting. It has to give up
  // in both cases, otherwise the join below would hang.
  cancel->store(true);
  reader.join();
  tx.close();
  EXPECT_FALSE(rx.recv());
  held.reset();
  // Only the bytes held by the test come back; the reader that gave up neither took nor returned
  // anything.
  EXPECT_EQ(budget->available(), 100u);
}

TEST(ThumbJobsTest, DecodeItemCountsOnlyWhatReachesTheWriterAndAlwaysGivesBack) {
  TempDir dir;
  fs::create_directories(dir / "thumbs");
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto budget = std::make_shared<ByteBudget>(1000, cancel);
  auto decoded = std::make_shared<std::atomic<std::uint64_t>>(0);
  ThumbDecodeContext ctx{cancel, dir / "thumbs", decoded, nullptr};
  // Each call reserves 10 bytes, so a lost permit would show as 990 in the checks below.
  auto make = [&] {
    ThumbnailWorkItem w;
    w.id = "abcd";
    w.path = (dir / "a.avif").string();
    return ThumbReadItem{w, thumbnail::SourceNothing{}, std::move(*byte_budget_acquire(budget, 10)), std::nullopt};
  };
  {
    auto [tx, rx] = make_channel<ThumbnailResult>(4);
    thumbnail_decode_item(ctx, tx, make());
    EXPECT_EQ(budget->available(), 1000u);
    auto r = rx.recv();
    ASSERT_TRUE(r);
    // An unsupported format still produces a result, which the writer needs to mark the row, and
    // it counts as decoded.
    EXPECT_EQ(r->status, "unsupported");
    EXPECT_EQ(decoded->load(), 1u);
  }
  {
    auto [tx, rx] = make_channel<ThumbnailResult>(4);
    rx.close();
    thumbnail_decode_item(ctx, tx, make());
    // The result could not be delivered, so the counter stays at 1; only the permit is returned.
    EXPECT_EQ(decoded->load(), 1u);
    EXPECT_EQ(budget->available(), 1000u);
  }
  {
    auto [tx, rx] = make_channel<ThumbnailResult>(4);
    auto item = make();
    // Cancelled after the read but before the decode: the item is dropped with no result, and its
    // bytes are still given back.
    cancel->store(true);
    thumbnail_decode_item(ctx, tx, std::move(item));
    tx.close();
    EXPECT_FALSE(rx.recv());
    EXPECT_EQ(decoded->load(), 1u);
    EXPECT_EQ(budget->available(), 1000u);
  }
}

TEST(ThumbJobsTest, SourcePathsDropLeadingSlashesOfTheFolder) {
  struct Case {
    const char* folder;
    const char* want;
  };
  // The folder in a row starts with a slash, and std::filesystem would let such an absolute part
  // replace the root when joining. Several slashes are dropped too, and an empty folder means the
  // root itself.
  for (const Case& c : {Case{"/", "/r/x.jpg"}, Case{"", "/r/x.jpg"}, Case{"///a/b", "/r/a/b/x.jpg"},
                        Case{"a", "/r/a/x.jpg"}})
    EXPECT_EQ(thumbnail_source_path("/r", c.folder, "x.jpg"), c.want) << c.folder;
}

// ---- stages and phase ------------------------------------------------------

struct PhaseRun {
  Mutex<PipelineProgress> progress;
  // Reports a fixed 64 MiB of memory use, so the published value is known and does not depend on
  // the machine.
  AdmissionState admission{[] { return std::optional<std::uint64_t>(64ull << 20); }};
  CancelToken cancel = std::make_shared<std::atomic<bool>>(false);
};

// The metadata switch also sets the sidecar switch. No list of roots is given, so files resolve
// against workspace_root.
ThumbnailPhaseInputs inputs_for(const Workspace& w, bool metadata = false) {
  ThumbnailPhaseInputs in;
  in.workspace_id = WS;
  in.workspace_root = w.root.string();
  in.data_folder = w.data.string();
  in.metadata = metadata;
  in.sidecar = metadata;
  in.read_concurrency = 2;
  return in;
}

TEST(ThumbPhaseTest, IndexingAppliesXmpRatingsAndTagsAndMarksFailures) {
  Workspace w;
  write_file(w.root / "sub" / "plain.jpg", small_jpeg());
  write_file(w.root / "sub" / "tagged.jpg", jpeg_with_xmp());
  // Three arbitrary bytes under an unsupported extension, so this image fails without any
  // decoding.
  write_file(w.root / "odd.avif", {1, 2, 3});
  insert_image(*w.db, {.id = "img-plain", .name = "plain.jpg", .path = "/sub"});
  insert_image(*w.db, {.id = "img-tagged", .name = "tagged.jpg", .path = "/sub"});
  insert_image(*w.db, {.id = "img-avif", .name = "odd.avif"});
  // The row has no file on disk, which counts as a failure of that image and not of the run.
  insert_image(*w.db, {.id = "img-gone", .name = "gone.jpg"});
  PhaseRun run;
  LogCapture logs;
  auto stats = run_thumbnail_phase(*w.db, inputs_for(w, true), run.progress, run.admission, run.cancel);
  ASSERT_TRUE(stats) << stats.error();
  // Plain and tagged succeed, while the AVIF file and the absent one fail. The phase returns a
  // value all the same, since single images can't make it fail.
  EXPECT_EQ(stats->processed, 2u);
  EXPECT_EQ(stats->failed, 2u);
  EXPECT_EQ(stats->skipped, 0u);
  EXPECT_EQ(stats->tagsApplied, 2u);
  EXPECT_EQ(stats->tagsCreated, 2u);
  EXPECT_EQ(stats->sidecarApplied, 1u);

  EXPECT_EQ(column(*w.db, "img-tagged", "rating"), "4");
  const auto tags = column(*w.db, "img-tagged", "contentTags");
  ASSERT_TRUE(tags);
  EXPECT_EQ(count_sql(*w.db, "SELECT COUNT(*) FROM entities WHERE kind = 'tag' AND name IN ('sky', 'sea')"), 2);
  // contentTags holds a JSON array with one element for each applied tag.
  EXPECT_EQ(nlohmann::json::parse(*tags).size(), 2u);
  EXPECT_EQ(column(*w.db, "img-plain", "rating"), std::nullopt);
  for (const char* id : {"img-plain", "img-tagged"}) {
    const auto phash = column(*w.db, id, "phash");
    ASSERT_TRUE(phash) << id;
    // "FAILED" is stored in the same column as a real hash, so having a value is not enough to
    // prove success.
    EXPECT_NE(*phash, "FAILED");
    EXPECT_EQ(column(*w.db, id, "width"), "96");
    EXPECT_TRUE(thumbnail::find_existing_thumbnail(w.thumbs, id)) << id;
  }
  EXPECT_EQ(column(*w.db, "img-avif", "phash"), "FAILED");
  EXPECT_EQ(column(*w.db, "img-gone", "phash"), "FAILED");
  EXPECT_EQ(*count_pending_thumbnails(*w.db, WS), 0u);

  {
    // The block gives the lock back before the second run, which needs it for its own progress.
    auto p = run.progress.lock();
    EXPECT_EQ(p->phase, "thumbs");
    // Failed images count as done, so the bar reaches the total of 4 even though only two
    // thumbnails exist.
    EXPECT_EQ(p->thumbsDone, 4u);
    EXPECT_EQ(p->thumbsTotal, 4u);
    // The fixed 64 MiB of PhaseRun, published in megabytes.
    EXPECT_EQ(p->rssMb, 64u);
    EXPECT_EQ(p->metadataTagsApplied, 2u);
    EXPECT_EQ(p->metadataTagsCreated, 2u);
    EXPECT_EQ(p->metadataSidecarApplied, 1u);
  }
  bool completed = false;
  for (const auto& r : logs.records)
    completed |= r.message ==
                 "[PIPELINE] Thumbnail phase complete: processed=2, skipped=0, failed=2, metadata_tags_applied=2, "
                 "metadata_tags_created=2, metadata_sidecar_applied=1";
  EXPECT_TRUE(completed);

  // A second run finds nothing pending and reuses nothing.
  auto again = run_thumbnail_phase(*w.db, inputs_for(w, true), run.progress, run.admission, run.cancel);
  ASSERT_TRUE(again);
  // Failed rows carry a mark and are no longer pending, so they are not tried again on each run.
  EXPECT_EQ(again->processed + again->failed + again->skipped, 0u);
}

TEST(ThumbPhaseTest, AnUndecodablePictureKeepsTheMetadataInFrontOfItsImageData) {
  Workspace w;
  namespace mf = metadata::fixtures;
  // The text under 0x010E is expected in the description and the one under 0x013B in the creator.
  const auto exif = mf::exif_app1(mf::TiffBuilder().ascii(0x010E, "harbour at dusk").ascii(0x013B, "Ada").build());
  const auto xmp = mf::xmp_app1(
      mf::xmp_packet("xmp:Rating=\"3\"", "<dc:subject>" + mf::rdf_list("Bag", {"boat"}) + "</dc:subject>"));
  // Whole segments, then a scan of garbage with no frame header before it.
  write_file(w.root / "damaged.jpg", mf::jpeg_file({exif, xmp}));
  insert_image(*w.db, {.id = "img-damaged", .name = "damaged.jpg"});
  PhaseRun run;
  auto stats = run_thumbnail_phase(*w.db, inputs_for(w, true), run.progress, run.admission, run.cancel);
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->processed, 0u);
  // The picture counts as failed, yet its metadata is written in the same run: the two outcomes
  // are independent.
  EXPECT_EQ(stats->failed, 1u);
  EXPECT_EQ(column(*w.db, "img-damaged", "phash"), "FAILED");
  // Without a frame header there are no dimensions to store.
  EXPECT_EQ(column(*w.db, "img-damaged", "width"), std::nullopt);
  EXPECT_EQ(column(*w.db, "img-damaged", "description"), "harbour at dusk");
  EXPECT_EQ(column(*w.db, "img-damaged", "creator"), "Ada");
  EXPECT_EQ(column(*w.db, "img-damaged", "rating"), "3");
  EXPECT_EQ(stats->tagsApplied, 1u);
  EXPECT_FALSE(thumbnail::find_existing_thumbnail(w.thumbs, "img-damaged"));
}

TEST(ThumbPhaseTest, WithTheMetadataSwitchOffNothingIsApplied) {
  Workspace w;
  write_file(w.root / "tagged.jpg", jpeg_with_xmp());
  insert_image(*w.db, {.id = "img-tagged", .name = "tagged.jpg"});
  PhaseRun run;
  auto stats = run_thumbnail_phase(*w.db, inputs_for(w, false), run.progress, run.admission, run.cancel);
  ASSERT_TRUE(stats) << stats.error();
  // The thumbnail is made as usual; only the metadata in the file is ignored.
  EXPECT_EQ(stats->processed, 1u);
  EXPECT_EQ(stats->tagsApplied + stats->tagsCreated + stats->sidecarApplied, 0u);
  EXPECT_EQ(column(*w.db, "img-tagged", "rating"), std::nullopt);
  EXPECT_EQ(run.progress.lock()->metadataTagsApplied, 0u);
}

TEST(ThumbPhaseTest, FilesResolveAgainstTheirOwnRootAndOfflineRootsWait) {
  Workspace w;
  const fs::path second = w.dir / "second";
  write_file(second / "in-second.jpg", small_jpeg(2));
  write_file(w.root / "default.jpg", small_jpeg(3));
  write_file(w.root / "stale-root.jpg", small_jpeg(4));
  insert_image(*w.db, {.id = "img-second", .name = "in-second.jpg", .rootId = "r2"});
  insert_image(*w.db, {.id = "img-default", .name = "default.jpg"});
  // This root id is in no list entry, so the file is looked up in the default root, where it was
  // written.
  insert_image(*w.db, {.id = "img-stale", .name = "stale-root.jpg", .rootId = "removed"});
  insert_image(*w.db, {.id = "img-offline", .name = "x.jpg", .rootId = "r3"});
  auto in = inputs_for(w);
  // The folder of r3 has not been created yet, which is how a root that is offline looks to the
  // phase.
  in.roots = {{"r1", w.root.string()}, {"r2", second.string()}, {"r3", (w.dir / "unplugged").string()}};
  PhaseRun run;
  LogCapture logs;
  auto stats = run_thumbnail_phase(*w.db, in, run.progress, run.admission, run.cancel);
  ASSERT_TRUE(stats) << stats.error();
  // The offline image is in neither count. Marking it failed would keep it from being retried when
  // its root returns.
  EXPECT_EQ(stats->processed, 3u);
  EXPECT_EQ(stats->failed, 0u);
  EXPECT_EQ(column(*w.db, "img-offline", "phash"), std::nullopt);
  int offline_lines = 0;
  for (const auto& r : logs.records)
    offline_lines +=
        r.message == "[PIPELINE] 1 content root(s) offline — skipping their pending thumbnails" ? 1 : 0;
  EXPECT_EQ(offline_lines, 1);
  // Back online: picked up by the next run.
  write_file(w.dir / "unplugged" / "x.jpg", small_jpeg(5));
  auto later = run_thumbnail_phase(*w.db, in, run.progress, run.admission, run.cancel);
  ASSERT_TRUE(later);
  // Just the image that waited: the other three have their hashes by now.
  EXPECT_EQ(later->processed, 1u);
}

TEST(ThumbPhaseTest, AMissingThumbnailFolderIsMadeAgainAndEveryImageRedone) {
  Workspace w;
  write_file(w.root / "a.jpg", small_jpeg());
  insert_image(*w.db, {.id = "img-a", .name = "a.jpg", .phash = "old-hash"});
  insert_image(*w.db, {.id = "img-b", .name = "b.jpg", .phash = "FAILED"});
  // With the files gone, the stored hashes no longer describe anything on disk, so the phase
  // resets them before it looks for work.
  fs::remove_all(w.thumbs);
  PhaseRun run;
  LogCapture logs;
  auto stats = run_thumbnail_phase(*w.db, inputs_for(w), run.progress, run.admission, run.cancel);
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_TRUE(fs::is_directory(w.thumbs));
  EXPECT_EQ(stats->processed, 1u);
  // "b.jpg" was never written, so after the reset it is tried again and fails again.
  EXPECT_EQ(stats->failed, 1u);
  const auto phash = column(*w.db, "img-a", "phash");
  ASSERT_TRUE(phash);
  EXPECT_NE(*phash, "old-hash");
  bool logged = false;
  for (const auto& r : logs.records)
    logged |= r.message == "[PIPELINE] lumora-thumbnails was missing — reset phash on 2 image rows to force regeneration";
  EXPECT_TRUE(logged);
}

TEST(ThumbPhaseTest, NothingPendingShowsThumbsWithZeroTotalAndNoCompletionLine) {
  Workspace w;
  PhaseRun run;
  // A leftover from an earlier run, which has to be set back to 0 even if there is nothing to do.
  run.progress.lock()->thumbsDone = 9;
  LogCapture logs;
  auto stats = run_thumbnail_phase(*w.db, inputs_for(w), run.progress, run.admission, run.cancel);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->processed + stats->failed + stats->skipped, 0u);
  auto p = run.progress.lock();
  EXPECT_EQ(p->phase, "thumbs");
  EXPECT_EQ(p->thumbsDone, 0u);
  EXPECT_EQ(p->thumbsTotal, 0u);
  for (const auto& r : logs.records) EXPECT_EQ(r.message.find("Thumbnail phase complete"), std::string::npos);
}

TEST(ThumbPhaseTest, APoisonedProgressLockFailsThePhase) {
  Workspace w;
  PhaseRun run;
  // The temporary guard poisons the lock and is released at the end of the statement. The phase
  // returns an error for this instead of running without progress.
  run.progress.lock().poison();
  auto stats = run_thumbnail_phase(*w.db, inputs_for(w), run.progress, run.admission, run.cancel);
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error(), "progress lock poisoned");
}

TEST(ThumbPhaseTest, AWriterFailureEndsTheRunWithItsTextAndWritesNoRow) {
  Workspace w;
  for (int i = 0; i < 3; ++i) {
    write_file(w.root / ("f" + std::to_string(i) + ".jpg"), small_jpeg(i + 1));
    insert_image(*w.db, {.id = "img" + std::to_string(i), .name = "f" + std::to_string(i) + ".jpg"});
  }
  // Each hash update is refused, so the failure comes from the writer at the end of the line while
  // reading and decoding work normally.
  test::exec_sql(*w.db,
                 "CREATE TRIGGER refuse_all BEFORE UPDATE OF phash ON entities "
                 "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  PhaseRun run;
  const std::size_t threads_before = live_thread_count();
  auto stats = run_thumbnail_phase(*w.db, inputs_for(w), run.progress, run.admission, run.cancel);
  ASSERT_FALSE(stats);
  // The prefix stops before the number because decoding runs in parallel and any of the three rows
  // may come first.
  EXPECT_EQ(stats.error().rfind("thumb batch write: update phash img", 0), 0u) << stats.error();
  EXPECT_NE(stats.error().find("disk says no"), std::string::npos);
  EXPECT_EQ(*count_pending_thumbnails(*w.db, WS), 3u);
  // The thumbnail files are written before the rows, so they exist although the database knows
  // nothing of them.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(thumbnail::find_existing_thumbnail(w.thumbs, "img" + std::to_string(i)));
  // The error path must also join the stage threads before it returns.
  EXPECT_EQ(live_thread_count(), threads_before);
}

// A thumbnail the volume refused (full, quota, read-only) is no failed
// image: the run ends with a clear error naming the folder, no row gets
// "FAILED", and a run once space is back makes every thumbnail.
void expect_full_volume_then_recovery(Workspace& w, const std::function<void()>& make_full,
                                      const std::function<void()>& free_space) {
  for (int i = 0; i < 6; ++i) {
    write_file(w.root / ("f" + std::to_string(i) + ".jpg"), small_jpeg(static_cast<std::uint32_t>(i + 1)));
    insert_image(*w.db, {.id = "img" + std::to_string(i), .name = "f" + std::to_string(i) + ".jpg"});
  }
  // Runs after the sources and rows are in place, so that only the thumbnails meet the full
  // volume.
  make_full();
  {
    PhaseRun run;
    auto stats = run_thumbnail_phase(*w.db, inputs_for(w), run.progress, run.admission, run.cancel);
    // Space is freed before the first assertion, so a failure there can't leave the fault active
    // for later tests.
    free_space();
    ASSERT_FALSE(stats);
    EXPECT_EQ(stats.error().rfind("not enough space in " + w.thumbs.string() + " (", 0), 0u) << stats.error();
  }
  EXPECT_EQ(count_sql(*w.db, "SELECT COUNT(*) FROM entities WHERE phash = 'FAILED'"), 0);
  // The six images are still pending, which is what lets the second run make them without a reset.
  EXPECT_EQ(*count_pending_thumbnails(*w.db, WS), 6u);
  // A fresh record and cancel flag, so nothing from the failed run carries over.
  PhaseRun again;
  auto stats = run_thumbnail_phase(*w.db, inputs_for(w), again.progress, again.admission, again.cancel);
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->processed, 6u);
  EXPECT_EQ(*count_pending_thumbnails(*w.db, WS), 0u);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(thumbnail::find_existing_thumbnail(w.thumbs, "img" + std::to_string(i)));
}

TEST(ThumbPhaseTest, AFullVolumeEndsTheRunWithoutMarkingImagesFailed) {
  Workspace w;
  // The fault makes thumbnail writes fail with "no space left", and 0 switches it off again.
  expect_full_volume_then_recovery(
      w, [] { thumbnail::set_write_fault(ENOSPC); }, [] { thumbnail::set_write_fault(0); });
}

TEST(ThumbPhaseTest, AFullTmpfsEndsTheRunWithoutMarkingImagesFailed) {
  Workspace w;
  // Mounting needs privileges that many test machines don't give, so a refusal skips the case.
  if (::mount("tmpfs", w.data.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "mounting a tmpfs is not permitted here (" << std::strerror(errno) << ")";
  // Declared after the workspace and so destroyed before it: the mount is gone when the temporary
  // folder is deleted. The lazy unmount works even if a file in it is still open.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{w.data};
  // The mount hides the thumbnail folder made by the workspace, so it is created again on the
  // small volume.
  fs::create_directories(w.thumbs);
  const fs::path filler = w.data / "filler";
  expect_full_volume_then_recovery(
      w,
      [&] {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'x');
        // Flushing each block brings the write error to light at once; otherwise it could stay in
        // the stream's buffer and the loop would go on for longer.
        while (out.write(block.data(), std::streamsize(block.size())) && out.flush()) {
        }
      },
      [&] { fs::remove(filler); });
}

// The reader is held in the open of a slow file; the run is cancelled while
// it waits, so what comes after is never read.
TEST(ThumbStagesTest, CancellingMidRunStoresWhatWasDoneReturnsEveryPermitAndLeavesNoThread) {
  Workspace w;
  for (int i = 1; i <= 12; ++i) {
    char id[16];
    // Two digits keep the ids in numeric order as text, so a01 to a05 are read before the held
    // a06.
    std::snprintf(id, sizeof id, "a%02d", i);
    const std::string name = std::string(id) + ".jpg";
    write_file(w.root / name, small_jpeg(static_cast<std::uint32_t>(i)));
    insert_image(*w.db, {.id = id, .name = name});
  }
  const std::size_t threads_before = live_thread_count();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  ThumbStageInputs in;
  in.thumbnails = w.thumbs;
  in.db = w.db.get();
  in.workspace_id = WS;
  in.cancel = cancel;
  in.decoded = std::make_shared<std::atomic<std::uint64_t>>(0);
  // With one reader and one decoder the images pass strictly in order, which makes the number
  // finished before the cancel exact.
  in.reader_threads = 1;
  in.decoder_threads = 1;
  // Far more than the twelve small files need, so the reader is stopped by the held file and never
  // by the budget.
  in.budget = std::make_shared<ByteBudget>(64ull << 20, cancel);
  in.default_root = w.root.string();
  test::SlowFiles held({"a06.jpg"});
  // Waits until five images are decoded and the reader is stuck on the sixth. The cancel must come
  // before the release: the other way round, the reader could go on to read more files.
  std::thread canceller([&] {
    while (in.decoded->load() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(held.wait_for_held(1));
    cancel->store(true);
    held.release();
  });
  auto stats = run_thumbnail_stages(in);
  canceller.join();
  ASSERT_TRUE(stats) << stats.error();
  // Results finished before the cancel are still written, so cancelling loses no completed work.
  EXPECT_EQ(stats->processed, 5u);
  EXPECT_EQ(in.decoded->load(), 5u);
  // The full capacity is available again, so the item that was being read at the time of the
  // cancel gave its bytes back too.
  EXPECT_EQ(in.budget->available(), in.budget->capacity());
  EXPECT_EQ(live_thread_count(), threads_before);
  // Twelve images less the five stored leave seven, and none of them is marked as failed.
  EXPECT_EQ(*count_pending_thumbnails(*w.db, WS), 7u);
  EXPECT_TRUE(column(*w.db, "a05", "phash").has_value());
  EXPECT_FALSE(column(*w.db, "a06", "phash").has_value());
  EXPECT_FALSE(column(*w.db, "a12", "phash").has_value());
}

TEST(ThumbPhaseTest, DecodeThreadsAreAllProcessorsButOne) {
  // 0 stands for an unknown number of processors and still gives one thread. From two upwards one
  // processor is left free, so 8 gives 7.
  EXPECT_EQ(thumbnail_decoder_threads(0), 1u);
  EXPECT_EQ(thumbnail_decoder_threads(1), 1u);
  EXPECT_EQ(thumbnail_decoder_threads(2), 1u);
  EXPECT_EQ(thumbnail_decoder_threads(8), 7u);
}

TEST(ThumbPhaseTest, DecodeThreadsFollowTheProcessorsThisProcessMayUse) {
  // The original mask is kept because the change below affects the thread that runs the later
  // tests too.
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  // The first two allowed processors (or the one there is).
  cpu_set_t two;
  CPU_ZERO(&two);
  int taken = 0;
  for (int c = 0; c < CPU_SETSIZE && taken < 2; ++c)
    if (CPU_ISSET(c, &before)) CPU_SET(c, &two), ++taken;
  // The first argument 0 means the calling thread, and thumbnail_decoder_threads is called from
  // that same thread.
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  const std::size_t pinned = thumbnail_decoder_threads();
  // Restored before the expectations, so a wrong count can't leave the rest of the tests pinned.
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  // Two allowed processors less one give 1, and a machine with a single one also gives 1. The
  // number of processors in the machine plays no part.
  EXPECT_EQ(pinned, 1u);
  EXPECT_EQ(thumbnail_decoder_threads(), thumbnail_decoder_threads(static_cast<unsigned>(CPU_COUNT(&before))));
}

}  // namespace thumb_phase_test
}  // namespace lumora::pipeline
