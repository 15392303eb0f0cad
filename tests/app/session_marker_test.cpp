/*
 * Checks the marker file that tells a start whether the session before it ended cleanly: its text
 * form, its writing and removal, and the verdict drawn from it. A marker holds a pid and a time in
 * milliseconds, and a previous session is reported only if no live process can have written it. To
 * test that verdict without depending on real processes, FakeProc lays out a small process tree on
 * disk whose path is passed to check_previous_session. Other tests leave the path out and use the
 * running process itself. Each test works in its own temporary folder, so no marker carries over.
 */
#include "app/session_marker.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "platform/process_info.hpp"
#include "support/temp_dir.hpp"
#include "base/time.hpp"

namespace lumora::app {
namespace {

namespace fs = std::filesystem;
using Marker = std::optional<std::pair<std::uint32_t, std::uint64_t>>;

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ParseSessionMarker, AcceptsOnlyTwoPlainNumbers) {
  struct Case {
    std::string text;
    Marker expected;
  };
  // White space is dropped at the two ends but not around the bar, and each number may have one
  // plus sign. The limits are those of 32 and 64 bits: 4294967295 is accepted as a pid, while
  // 4294967296 is refused instead of wrapping to 0.
  const Case cases[] = {
      {"123|456", Marker{{123, 456}}},
      {" 123|456\n", Marker{{123, 456}}},
      {"\t\r\f\v123|456 \n\n", Marker{{123, 456}}},
      {"+123|+456", Marker{{123, 456}}},
      {"007|0", Marker{{7, 0}}},
      {"4294967295|18446744073709551615", Marker{{4294967295u, 18446744073709551615ull}}},
      {"123", std::nullopt},
      {"123|", std::nullopt},
      {"|456", std::nullopt},
      {"", std::nullopt},
      {"-1|5", std::nullopt},
      {"1|-5", std::nullopt},
      {"++1|5", std::nullopt},
      {"+|5", std::nullopt},
      {"1|2|3", std::nullopt},
      {"1 |2", std::nullopt},
      {"1| 2", std::nullopt},
      {"0x10|2", std::nullopt},
      {"4294967296|1", std::nullopt},
      {"1|18446744073709551616", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"\xC2\xA0" "1|2", std::nullopt},  // no-break space is not trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(parse_session_marker(c.text), c.expected) << '"' << c.text << '"';
}

// A /proc stand-in where pid 4242 started 100 s after a boot at 1,700,000,000.
class FakeProc {
 public:
  static constexpr std::uint32_t live_pid = 4242;
  static constexpr std::uint64_t live_start_s = 1'700'000'100;
  FakeProc() {
    // Process start times in stat are counted in clock ticks, whose rate depends on the system, so
    // the 100 seconds are converted with the real rate.
    const long hz = ::sysconf(_SC_CLK_TCK);
    write_file(root_ / "stat", "cpu 1 2 3\nbtime 1700000000\n");
    std::string stat = "4242 (lumora) S";
    // The text so far holds fields 1 to 3. Eighteen fillers for fields 4 to 21 put the start time
    // in field 22, where Linux has it.
    for (int field = 4; field <= 21; ++field) stat += " 1";
    stat += " " + std::to_string(100 * hz) + " 2 3\n";
    write_file(root_ / "4242" / "stat", stat);
  }
  std::string path() const { return root_.path().string(); }

 private:
  test::TempDir root_;
};

TEST(CheckPreviousSession, ReportsOnlyWhenTheWriterIsGone) {
  const FakeProc proc;
  const std::uint64_t start_ms = FakeProc::live_start_s * 1000;
  struct Case {
    const char* label;
    std::uint32_t pid;
    std::uint64_t marker_ms;
    bool reported;
  };
  // A live pid counts as the writer if it started at most 1000 ms after the marker. With a start
  // at 1700000100000, a marker of 1700000099000 is still its own and 1700000098999 belongs to an
  // earlier holder of the pid. The last row guards the arithmetic: adding 1000 to the largest
  // value would wrap to 999 and report a live session.
  const Case cases[] = {
      {"no such process", 4243, 1'650'000'000'000, true},
      {"writer alive, marker long after its start", FakeProc::live_pid, start_ms + 3'600'000, false},
      {"writer alive, started a second after the marker", FakeProc::live_pid, start_ms - 1000, false},
      {"pid reused, started just over a second after", FakeProc::live_pid, start_ms - 1001, true},
      {"pid reused, started a day after", FakeProc::live_pid, start_ms - 86'400'000, true},
      {"marker at the end of time", FakeProc::live_pid, UINT64_MAX, false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    write_file(dir / "session.lock", std::to_string(c.pid) + "|" + std::to_string(c.marker_ms));
    // The two clock readings bracket the call, so the detection time can be checked without a
    // fixed clock.
    const auto before = time::now_ms();
    const auto found = check_previous_session(dir.path(), proc.path());
    const auto after = time::now_ms();
    ASSERT_EQ(found.has_value(), c.reported) << c.label;
    if (!found) continue;
    EXPECT_EQ(found->pid, c.pid) << c.label;
    EXPECT_EQ(found->startedAtUnixMs, c.marker_ms) << c.label;
    EXPECT_GE(found->detectedAtUnixMs, before) << c.label;
    EXPECT_LE(found->detectedAtUnixMs, after) << c.label;
  }
}

TEST(CheckPreviousSession, OwnProcessCountsAsTheLiveWriter) {
  const auto pid = platform::current_pid();
  const auto start = platform::process_start_unix_seconds(pid);
  ASSERT_TRUE(start);
  test::TempDir dir;
  // The same limit of 1000 ms, this time against the real process table: exactly on it the process
  // is the writer, one millisecond further it is not.
  write_file(dir / "session.lock", std::to_string(pid) + "|" + std::to_string(*start * 1000 - 1000));
  EXPECT_FALSE(check_previous_session(dir.path()));
  write_file(dir / "session.lock", std::to_string(pid) + "|" + std::to_string(*start * 1000 - 1001));
  EXPECT_TRUE(check_previous_session(dir.path()));
}

TEST(CheckPreviousSession, IgnoresMissingUnreadableAndMalformedMarkers) {
  const FakeProc proc;
  test::TempDir dir;
  EXPECT_FALSE(check_previous_session(dir.path(), proc.path()));  // no marker
  const std::string bad[] = {"", "4243", "4243|", "4243|1|2", "\xFF" "4243|5", "4243|5\xC3"};
  for (const auto& text : bad) {
    write_file(dir / "session.lock", text);
    EXPECT_FALSE(check_previous_session(dir.path(), proc.path())) << text;
  }
  // The same content, well formed, is reported: the cases above failed on form alone.
  write_file(dir / "session.lock", "4243|5\n");
  EXPECT_TRUE(check_previous_session(dir.path(), proc.path()));
}

TEST(WriteSessionMarker, WritesPidAndNowAndReplacesOldContent) {
  test::TempDir tmp;
  const fs::path dir = tmp / "a" / "b";
  // Far longer than a real marker, so a write that did not drop the old content would leave a tail
  // of x and fail the match below.
  write_file(dir / "session.lock", std::string(200, 'x'));
  const auto before = time::now_ms();
  ASSERT_TRUE(write_session_marker(dir, 4242).ok());
  const auto after = time::now_ms();

  const std::string text = read_file(dir / "session.lock");
  EXPECT_TRUE(std::regex_match(text, std::regex(R"([1-9]\d*\|[1-9]\d*)"))) << text;
  const auto parsed = parse_session_marker(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->first, 4242u);
  EXPECT_GE(parsed->second, before);
  EXPECT_LE(parsed->second, after);

  std::vector<fs::path> entries(fs::directory_iterator(dir), fs::directory_iterator{});
  EXPECT_EQ(entries.size(), 1u) << "temporary file left behind";
}

TEST(WriteSessionMarker, RoundTripsAsALiveSession) {
  test::TempDir dir;
  // The marker's time is later than this process's own start, so the check finds its writer alive.
  ASSERT_TRUE(write_session_marker(dir.path(), platform::current_pid()).ok());
  EXPECT_FALSE(check_previous_session(dir.path()));
  remove_session_marker(dir.path());
  EXPECT_FALSE(fs::exists(dir / "session.lock"));
}

TEST(WriteSessionMarker, ExplainsFailures) {
  test::TempDir tmp;
  // A plain file stands where a parent folder is needed, so creating the data folder must fail.
  write_file(tmp / "plain", "x");
  const Status bad_dir = write_session_marker(tmp / "plain" / "data", 1);
  ASSERT_FALSE(bad_dir.ok());
  EXPECT_TRUE(bad_dir.error().starts_with("create app_data_dir: ")) << bad_dir.error();
  // Longer than the prefix alone: the message has to go on to give a reason.
  EXPECT_GT(bad_dir.error().size(), std::string("create app_data_dir: ").size());

  // A folder where the marker belongs cannot be replaced by a file.
  fs::create_directories(tmp / "data" / "session.lock");
  const Status bad_file = write_session_marker(tmp / "data", 1);
  ASSERT_FALSE(bad_file.ok());
  const std::string prefix = "write " + (tmp / "data" / "session.lock").string() + ": ";
  EXPECT_TRUE(bad_file.error().starts_with(prefix)) << bad_file.error();
  EXPECT_GT(bad_file.error().size(), prefix.size());
  // The one entry allowed is the session.lock folder itself.
  std::vector<fs::path> entries(fs::directory_iterator(tmp / "data"), fs::directory_iterator{});
  EXPECT_EQ(entries.size(), 1u) << "temporary file left behind";
}

TEST(RemoveSessionMarker, IsQuietWhenThereIsNothingToRemove) {
  test::TempDir dir;
  int records = 0;
  log::set_test_sink([&](log::Level, std::string_view, std::string_view) { ++records; });
  remove_session_marker(dir.path());
  remove_session_marker(dir / "does" / "not" / "exist");
  // The sink refers to the local counter, so it is taken out before the test ends.
  log::set_test_sink({});
  EXPECT_EQ(records, 0);
  EXPECT_TRUE(fs::exists(dir.path()));
}

TEST(PreviousSessionUnclean, TrueOnlyForARecordBehindAHealthyLock) {
  PreviousSessionState none;
  EXPECT_FALSE(previous_session_unclean(none));

  PreviousSessionState some;
  *some.info.lock() = PreviousSessionInfo{1, 2, 3};
  EXPECT_TRUE(previous_session_unclean(some));

  PreviousSessionState poisoned;
  {
    // The braces end the guard before the state is examined below. A record is present here too,
    // so the poisoned lock alone makes the answer false.
    auto g = poisoned.info.lock();
    *g = PreviousSessionInfo{1, 2, 3};
    g.poison();
  }
  EXPECT_FALSE(previous_session_unclean(poisoned));
}

TEST(PreviousSessionInfoJson, KeepsTheFieldOrderInOrderedJson) {
  // The largest 64-bit value shows that times stay unsigned integers; a double could not print all
  // its digits.
  const PreviousSessionInfo info{4242, 1700000000123, 18446744073709551615ull};
  const nlohmann::ordered_json ordered = info;
  EXPECT_EQ(ordered.dump(),
            R"({"pid":4242,"startedAtUnixMs":1700000000123,"detectedAtUnixMs":18446744073709551615})");
  // Plain json sorts its keys, so it is compared by value and not by text.
  const nlohmann::json plain = info;
  EXPECT_EQ(plain, nlohmann::json::parse(ordered.dump()));
}

}  // namespace
}  // namespace lumora::app
