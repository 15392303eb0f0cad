/*
 * Runs the logger against real files and reads back what it wrote. Each LogTest gets its own
 * temporary folder; a test usually calls init with settings for that folder, writes records and
 * then inspects lumora.log, any rotated files beside it, or the records passed to a test sink. The
 * logger is reached through free functions whose state outlives a single test, so the fixture
 * removes the sink and shuts the logger down after each one.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace lumora::log {
namespace {

namespace fs = std::filesystem;

// Returns the raw bytes, so offsets in the string match file sizes. A file that cannot be opened
// reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// The final newline adds no empty entry: "a\nb\n" gives two lines and an empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Counts every entry but the current log, so a stray file of another name would also fail the
// tests that check the number.
std::vector<fs::path> rotated_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "lumora.log") out.push_back(e.path());
  return out;
}

class LogTest : public ::testing::Test {
 protected:
  // Leaves max_file_bytes at its default; tests that need rotation set it themselves.
  Settings settings(Level max = Level::Info) const {
    Settings s;
    s.console = Console::None;
    s.dir = dir_.path();
    s.max_level = max;
    return s;
  }
  fs::path log_path() const { return dir_ / "lumora.log"; }
  // Runs after the test body has returned, when locals captured by a sink are gone, so the sink is
  // removed before anything else. The shutdown comes before dir_ is destroyed and also runs for
  // tests that never called init.
  void TearDown() override {
    set_test_sink({});
    shutdown();
  }
  test::TempDir dir_;
};

TEST_F(LogTest, DropsRecordsLessSevereThanTheMaximum) {
  struct Case {
    Level max;
    Level record;
    bool kept;
  };
  // Off works as a maximum that drops even errors, but a record of level Off is not written even
  // at the widest maximum.
  const Case cases[] = {
      {Level::Info, Level::Error, true},   {Level::Info, Level::Warn, true},   {Level::Info, Level::Info, true},
      {Level::Info, Level::Debug, false},  {Level::Info, Level::Trace, false}, {Level::Error, Level::Error, true},
      {Level::Error, Level::Warn, false},  {Level::Trace, Level::Trace, true}, {Level::Debug, Level::Trace, false},
      {Level::Off, Level::Error, false},   {Level::Trace, Level::Off, false},
  };
  for (const auto& c : cases) {
    const std::string label = fmt::format("max {} record {}", level_name(c.max), level_name(c.record));
    // init appends to an existing log, so a "hello" left from the previous case would make a
    // dropped record look kept.
    fs::remove(log_path());
    ASSERT_TRUE(init(settings(c.max)).ok());
    int seen = 0;
    set_test_sink([&](Level, std::string_view, std::string_view) { ++seen; });

    EXPECT_EQ(enabled(c.record), c.kept) << label;
    write(c.record, "t", "hello");
    EXPECT_EQ(seen, c.kept ? 1 : 0) << label;
    // Read without a shutdown first, so the record has to be in the file by the time write
    // returns.
    const std::string text = read_file(log_path());
    EXPECT_EQ(text.find("hello") != std::string::npos, c.kept) << label << ": " << text;
  }
}

TEST_F(LogTest, WritesOneLineInTheDocumentedForm) {
  ASSERT_TRUE(init(settings()).ok());
  info("lumora_lib", "opened {} items", 3);
  warn("db", "slow");
  const auto lines = lines_of(read_file(log_path()));
  ASSERT_EQ(lines.size(), 2u);
  const std::regex form(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\]\[[^\]]+\] .*)");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, form)) << l;
  EXPECT_TRUE(lines[0].ends_with("[INFO][lumora_lib] opened 3 items")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("[WARN][db] slow")) << lines[1];
  EXPECT_EQ(read_file(log_path()).back(), '\n');
}

TEST_F(LogTest, LineCarriesLocalDateAndTime) {
  // Compare against the local clock read on both sides of the call, through
  // the same clock (time() is the coarse one and can lag a second boundary).
  auto stamp = [] {
    const time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    struct tm tm {};
    localtime_r(&now, &tm);
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}]", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
  };
  // The second may change during the call, so the line may match either reading: between 12:00:00
  // and 12:00:01 both stamps are accepted.
  const std::string before = stamp();
  const std::string line = format_line(Level::Error, "x", "y");
  const std::string after = stamp();
  // The stamp has a fixed width of 22 characters, 12 for the date and 10 for the time, brackets
  // included.
  const std::string got = line.substr(0, before.size());
  EXPECT_TRUE(got == before || got == after) << line;
  EXPECT_EQ(line.substr(before.size()), "[ERROR][x] y");
}

TEST_F(LogTest, RotatesOnlyFilesLargerThanTheLimit) {
  struct Case {
    std::uint64_t max;  // 0: the default
    std::uint64_t size;
    bool rotated;
  };
  // The size must exceed the limit: with a limit of 10, a file of 10 bytes is continued and one of
  // 11 is moved away.
  const Case cases[] = {
      {10, 9, false}, {10, 10, false}, {10, 11, true}, {0, 5'000'000, false}, {0, 5'000'001, true},
  };
  for (const auto& c : cases) {
    const std::string label = fmt::format("max {} size {}", c.max, c.size);
    // Clears the previous case's rotated files, since the checks below expect exactly one or none.
    for (const auto& p : rotated_files(dir_.path())) fs::remove(p);
    write_file(log_path(), "old\n");
    // Every size in the table is above the four bytes of "old\n", so this extends the file with
    // zeros and keeps the text.
    fs::resize_file(log_path(), c.size);  // sparse beyond the first bytes: quick even at 5 MB

    Settings s = settings();
    if (c.max != 0) s.max_file_bytes = c.max;
    ASSERT_TRUE(init(s).ok()) << label;
    info("t", "new record");
    // Closes the log before the files are listed and measured.
    shutdown();

    const auto rotated = rotated_files(dir_.path());
    const std::string current = read_file(log_path());
    if (c.rotated) {
      ASSERT_EQ(rotated.size(), 1u) << label;
      EXPECT_TRUE(std::regex_match(rotated[0].filename().string(),
                                   std::regex(R"(lumora_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.log)")))
          << rotated[0];
      EXPECT_EQ(fs::file_size(rotated[0]), c.size) << label;
      EXPECT_TRUE(read_file(rotated[0]).starts_with("old\n")) << label;
      EXPECT_EQ(current.front(), '[') << label;  // a fresh file holding only the new record
      EXPECT_EQ(lines_of(current).size(), 1u) << label;
    } else {
      EXPECT_TRUE(rotated.empty()) << label;
      EXPECT_TRUE(current.starts_with("old\n")) << label;  // continued
      ASSERT_GT(current.size(), c.size) << label;
      // The old bytes take up indexes 0 to size - 1, so the new record must start exactly at size.
      // The assertion above keeps this index in range.
      EXPECT_EQ(current[c.size], '[') << label;
    }
    EXPECT_NE(current.find("new record"), std::string::npos) << label;
  }
}

TEST(LogDefaults, FileLimitIsFiveMillionBytes) { EXPECT_EQ(Settings{}.max_file_bytes, 5'000'000u); }

TEST_F(LogTest, RotationNeverReplacesAnEarlierRotatedFile) {
  // Occupy the dated names for the next few seconds so the move must pick another.
  std::vector<std::pair<fs::path, std::string>> earlier;
  const time_t now = ::time(nullptr);
  // Takes the names for this second and the next three, so a short delay before init still meets
  // an occupied one.
  for (int i = 0; i < 4; ++i) {
    const time_t t = now + i;
    struct tm tm {};
    localtime_r(&t, &tm);
    const auto name = fmt::format("lumora_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", tm.tm_year + 1900, tm.tm_mon + 1,
                                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    earlier.emplace_back(dir_ / name, "earlier " + std::to_string(i));
    write_file(earlier.back().first, earlier.back().second);
  }
  write_file(log_path(), "an oversized log\n");
  Settings s = settings();
  // The log written above has 17 bytes, so init has to rotate it.
  s.max_file_bytes = 4;
  ASSERT_TRUE(init(s).ok());
  shutdown();

  for (const auto& [path, text] : earlier) EXPECT_EQ(read_file(path), text) << path;
  const auto rotated = rotated_files(dir_.path());
  ASSERT_EQ(rotated.size(), earlier.size() + 1);
  int moved = 0;
  for (const auto& p : rotated)
    if (read_file(p) == "an oversized log\n") {
      ++moved;
      // With the dated name taken, the moved file has a dash and a number added after the time.
      EXPECT_TRUE(std::regex_match(p.filename().string(),
                                   std::regex(R"(lumora_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}-\d+\.log)")))
          << p;
    }
  EXPECT_EQ(moved, 1);
  // init has already opened a new log, which stays empty because no record was written.
  EXPECT_EQ(fs::file_size(log_path()), 0u);
}

TEST_F(LogTest, ConcurrentWritersNeverInterleaveLines) {
  ASSERT_TRUE(init(settings()).ok());
  constexpr int threads = 8, per_thread = 200;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([t] {
      for (int i = 0; i < per_thread; ++i) info("t", "writer {} record {} {}", t, i, std::string(100, 'x'));
    });
  for (auto& th : pool) th.join();
  const auto lines = lines_of(read_file(log_path()));
  // 8 writers with 200 records each must give 1600 lines; a lost or split record changes the
  // count.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * per_thread));
  // Exactly 100 x must end the line, so a record cut short or mixed with another fails the match.
  const std::regex form(R"(\[[-\d]+\]\[[:\d]+\]\[INFO\]\[t\] writer \d+ record \d+ x{100})");
  for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, form)) << l;
}

TEST_F(LogTest, SinkSeesRecordsUntilRemovedAndInitCanBeRepeated) {
  ASSERT_TRUE(init(settings()).ok());
  std::vector<std::tuple<Level, std::string, std::string>> seen;
  // The views are stored as strings, so the records can be compared after the calls have ended.
  set_test_sink([&](Level l, std::string_view t, std::string_view m) { seen.emplace_back(l, t, m); });
  error("a", "one");
  // The sink stays in place across this init, and the new maximum lets the debug record below
  // through.
  ASSERT_TRUE(init(settings(Level::Debug)).ok());  // again, same file
  debug("b", "two");
  set_test_sink({});
  error("c", "three");

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_tuple(Level::Error, std::string("a"), std::string("one")));
  EXPECT_EQ(seen[1], std::make_tuple(Level::Debug, std::string("b"), std::string("two")));
  EXPECT_EQ(lines_of(read_file(log_path())).size(), 3u);  // appended, not truncated by the second init
}

TEST_F(LogTest, InitReportsAFolderThatCannotBeMade) {
  // A regular file stands where the parent folder would have to be, so creating "logs" under it
  // must fail.
  write_file(dir_ / "plain", "x");
  Settings s = settings();
  s.dir = dir_ / "plain" / "logs";
  const Status st = init(s);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().starts_with("create log folder ")) << st.error();
}

}  // namespace
}  // namespace lumora::log
