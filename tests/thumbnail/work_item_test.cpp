/*
 * Exercises the path of one thumbnail item: thumbnail_up_to_date classifies what is on disk,
 * read_source_image turns that verdict into a cached, source or empty read, and
 * process_thumbnail_item produces the result that becomes JSON. The fixture supplies a temporary
 * folder, a baseline item and a list of logged warnings. Neither photo nor thumbnail exists until
 * a test writes it, and a thumbnail's time is set after writing because writing would change it.
 */
#include "thumbnail/work_item.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "base/log.hpp"
#include "support/image_builders.hpp"
#include "support/temp_dir.hpp"

namespace lumora::thumbnail {
namespace work_item_test {
namespace fs = std::filesystem;

void write(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// ms must not leave a negative remainder, since utimensat rejects a negative tv_nsec. ASSERT_EQ
// returns only from this helper, so a failure here does not stop the calling test.
void set_mtime_ms(const fs::path& p, std::int64_t ms) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = ms / 1000;
  ts[0].tv_nsec = ts[1].tv_nsec = (ms % 1000) * 1'000'000 + 123;  // sub-millisecond part is dropped
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

class ThumbnailWorkItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_ / "lumora-thumbnails";
    fs::create_directories(folder_);
    item_.id = "abcd0000-1111";
    item_.path = (dir_ / "photo.JPG").string();
    item_.updated_at = 1'700'000'000'000;
    // The sink captures this, so TearDown must replace it before warnings_ is destroyed. Warn and
    // the levels ordered before it are kept.
    log::set_test_sink([this](log::Level l, std::string_view, std::string_view m) {
      if (l <= log::Level::Warn) warnings_.emplace_back(m);
    });
  }
  void TearDown() override { log::set_test_sink({}); }
  fs::path shard(const std::string& suffix) const { return thumbnail_path(folder_, item_.id) / (item_.id + suffix); }

  test::TempDir dir_;
  fs::path folder_;
  ThumbnailWorkItem item_;
  std::vector<std::string> warnings_;
};

TEST_F(ThumbnailWorkItemTest, ThumbnailTypes) {
  for (const char* e : {"jpg", "jpeg", "png", "gif", "webp", "tiff", "tif", "bmp", "ico", "cur", "svg", "heic", "heif",
                        "dng", "cr3", "jfif", "pjpeg", "pjp", "apng"})
    EXPECT_TRUE(is_thumbnail_type(e)) << e;
  for (const char* e : {"jpe", "txt", "", "mp4", "avif"}) EXPECT_FALSE(is_thumbnail_type(e)) << e;
  EXPECT_TRUE(is_proxy_type("heif"));
  EXPECT_TRUE(is_proxy_type("raf"));
  EXPECT_FALSE(is_proxy_type("jpg"));
}

TEST_F(ThumbnailWorkItemTest, FreshnessTable) {
  const std::int64_t t = *item_.updated_at;
  // Only the type of expected matters: it selects the variant alternative to look for, and its
  // value is never compared. The steps below share one item and folder, so their order matters.
  auto check = [&](const char* name, auto expected) {
    const auto f = thumbnail_up_to_date(folder_, item_);
    EXPECT_TRUE(std::holds_alternative<decltype(expected)>(f)) << name << " index " << f.index();
  };
  item_.path = (dir_ / "notes.txt").string();
  check("not a thumbnail type", NotThumbnailType{});
  item_.path = (dir_ / "photo.jpe").string();
  check("jpe", NotThumbnailType{});
  item_.path = (dir_ / "photo.JPG").string();
  check("no thumbnail", Stale{});
  // One byte is no image, yet it later counts as Current: freshness looks at the file's presence
  // and time, not its content.
  write(shard(".webp"), {1});
  // The helper adds 123 ns, so Stale here requires both a strict comparison and truncation to
  // milliseconds.
  set_mtime_ms(shard(".webp"), t);
  check("equal time", Stale{});
  set_mtime_ms(shard(".webp"), t + 1);
  check("one millisecond newer", Current{});
  item_.updated_at.reset();
  check("no updatedAt", Stale{});
  item_.updated_at = t;
  // The thumbnail still dates from t + 1, but a raw source needs its proxy as well, so the verdict
  // returns to Stale.
  item_.path = (dir_ / "image.CR3").string();
  check("raw without proxy", Stale{});
  write(folder_ / (item_.id + "_hq.jpg"), {1});
  check("raw with flat proxy", Current{});
}

TEST_F(ThumbnailWorkItemTest, CurrentCarriesPathExtensionAndSourceFlag) {
  write(folder_ / (item_.id + ".png"), {1});
  set_mtime_ms(folder_ / (item_.id + ".png"), *item_.updated_at + 5000);
  item_.extract_metadata = true;
  item_.no_user_metadata = true;
  const auto f = thumbnail_up_to_date(folder_, item_);
  ASSERT_TRUE(std::holds_alternative<Current>(f));
  const auto& c = std::get<Current>(f);
  EXPECT_EQ(c.thumbnail, folder_ / (item_.id + ".png"));
  EXPECT_EQ(c.ext, "png");
  EXPECT_TRUE(c.needs_source);
}

TEST_F(ThumbnailWorkItemTest, NeedsMetadataSourceTable) {
  struct Case {
    bool extract, no_user;
    std::optional<std::string> tags;
    bool expected;
  } cases[] = {{true, true, std::nullopt, true}, {true, true, "  [] ", true}, {true, true, "", true},
               {true, true, "[ ]", false},       {true, true, "[\"a\"]", false}, {false, true, std::nullopt, false},
               {true, false, std::nullopt, false}};
  // Both flags must be set and the tags must be absent, empty or exactly [] after trimming. "[ ]"
  // with an inner space counts as tags, so the text is compared rather than parsed.
  for (const auto& c : cases) {
    ThumbnailWorkItem it;
    it.extract_metadata = c.extract;
    it.no_user_metadata = c.no_user;
    it.content_tags = c.tags;
    EXPECT_EQ(needs_metadata_source(it), c.expected) << c.tags.value_or("<none>");
  }
}

TEST_F(ThumbnailWorkItemTest, ResultJsonForms) {
  const auto u = thumbnail_result_json(thumbnail_unsupported_result("x1"));
  // Comparing the dumped text also fixes the key order and shows that these unset values are
  // written as null.
  EXPECT_EQ(u.dump(),
            R"({"id":"x1","phash":null,"visualFeatures":null,"colorPalette":null,"thumbnailExt":null,)"
            R"("thumbnailHashed":true,"width":null,"height":null,"status":"unsupported","error":null})");
  const auto e = thumbnail_result_json(thumbnail_error_result("x2", "boom"));
  EXPECT_EQ(e["status"], "error");
  EXPECT_EQ(e["error"], "boom");
  EXPECT_EQ(e["thumbnailHashed"], true);
  EXPECT_FALSE(e.contains("extractedMetadata"));
  ThumbnailResult ok = thumbnail_unsupported_result("x3");
  ok.status = "ok";
  ok.width = 10;
  ok.extracted_metadata = nlohmann::ordered_json{{"flatTags", {"a"}}};
  const auto j = thumbnail_result_json(ok);
  EXPECT_EQ(j["width"], 10);
  // back() is the last key inserted, so the metadata must follow the fixed fields.
  EXPECT_EQ(j.back()["flatTags"][0], "a");
}

TEST_F(ThumbnailWorkItemTest, ReusesCurrentThumbnail) {
  write(item_.path, test::make_jpeg(test::gradient_image(64, 64)));
  const auto webp_src = test::make_webp_still(test::gradient_image(120, 90));
  write(shard(".webp"), webp_src);
  set_mtime_ms(shard(".webp"), *item_.updated_at + 10);
  const auto fresh = thumbnail_up_to_date(folder_, item_);
  auto read = read_source_image(item_, fresh);
  ASSERT_TRUE(std::holds_alternative<SourceCached>(read));
  const auto r = process_thumbnail_item(folder_, item_, std::move(read));
  EXPECT_EQ(r.status, "skipped");
  EXPECT_EQ(r.thumbnail_ext, "webp");
  EXPECT_TRUE(r.phash);
  EXPECT_TRUE(r.visual_features);
  // Hash and features are still filled in, but the thumbnail's 120 x 90 size is not reported as
  // the photo's.
  EXPECT_FALSE(r.width);
  EXPECT_FALSE(r.height);
  std::ifstream in(shard(".webp"), std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), webp_src);
}

TEST_F(ThumbnailWorkItemTest, CorruptedThumbnailIsDeletedAndRegenerated) {
  write(item_.path, test::make_jpeg(test::gradient_image(800, 600)));
  write(folder_ / (item_.id + ".png"), {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  // A newer time lets the broken file pass the freshness check, so the damage surfaces only when
  // it is decoded.
  set_mtime_ms(folder_ / (item_.id + ".png"), *item_.updated_at + 10);
  const auto r = process_thumbnail_item(folder_, item_, read_source_image(item_, thumbnail_up_to_date(folder_, item_)));
  EXPECT_EQ(r.status, "ok");
  EXPECT_FALSE(fs::exists(folder_ / (item_.id + ".png")));
  EXPECT_TRUE(fs::exists(shard(".webp")));
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0].rfind("[THUMB] Cached thumbnail for " + item_.id + " is corrupted, regenerating: ", 0), 0u);
}

TEST_F(ThumbnailWorkItemTest, CorruptedThumbnailWithMissingSourceIsUnsupported) {
  write(shard(".webp"), {1, 2, 3});
  set_mtime_ms(shard(".webp"), *item_.updated_at + 10);
  // photo.JPG was never written, so nothing remains to regenerate from: the bad thumbnail is still
  // deleted and the result is unsupported, not error.
  const auto r = process_thumbnail_item(folder_, item_, read_source_image(item_, thumbnail_up_to_date(folder_, item_)));
  EXPECT_EQ(r.status, "unsupported");
  EXPECT_FALSE(fs::exists(shard(".webp")));
}

TEST_F(ThumbnailWorkItemTest, UnreadableThumbnailFallsBackToTheSource) {
  write(item_.path, test::make_jpeg(test::gradient_image(64, 64)));
  // Built by hand to name a file that does not exist, as if it vanished between check and read.
  // needs_source is false, so the source read comes from the fallback.
  Current c{folder_ / "gone.webp", "webp", false};
  auto read = read_source_image(item_, ThumbnailFreshness{c});
  EXPECT_TRUE(std::holds_alternative<CappedRead>(read));
  EXPECT_TRUE(std::holds_alternative<SourceNothing>(read_source_image(item_, NotThumbnailType{})));
}

TEST_F(ThumbnailWorkItemTest, UnsafeIdGetsNoFileIo) {
  ThumbnailWorkItem evil = item_;
  evil.id = "../../escape";
  write(item_.path, test::make_jpeg(test::gradient_image(64, 64)));
  CappedRead bytes;
  bytes.bytes = test::make_jpeg(test::gradient_image(64, 64));
  // The bytes are a valid JPEG passed in directly, so the refusal is due to the id, whose path
  // parts could lead out of folder_.
  const auto r = process_thumbnail_item(folder_, evil, bytes);
  EXPECT_EQ(r.status, "unsupported");
  EXPECT_TRUE(fs::is_empty(folder_));
  EXPECT_FALSE(fs::exists(dir_ / "escape.webp"));
}

}  // namespace work_item_test
}  // namespace lumora::thumbnail
