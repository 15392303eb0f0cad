/*
 * Checks the readers for memory, process start, pid, resident size and thread name, partly on
 * made-up proc trees and partly on the running system. For a made-up tree, write_file lays out
 * files under a temporary root and that root is passed to the reader in place of its default.
 * stat_line supplies the per-process line that the start-time tests feed in. Live memory and start
 * figures differ from run to run, so those tests check bounds instead of exact values.
 */
#include "platform/process_info.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the text is on disk before a
  // reader opens it. Truncating lets a test rewrite the same path with new content.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A /proc/<pid>/stat line with the given command and starttime (field 22).
std::string stat_line(const std::string& comm, std::uint64_t start_ticks) {
  std::string line = "4242 (" + comm + ") S";
  // Field n holds n times 10, from 40 up to 210, so a reader that is off by one field returns 210
  // or 123456 instead of start_ticks.
  for (int field = 4; field <= 21; ++field) line += " " + std::to_string(field * 10);
  line += " " + std::to_string(start_ticks) + " 123456 789 18446744073709551615\n";
  return line;
}

TEST(ReadMemoryStatus, ReadsTotalAndAvailableInBytes) {
  test::TempDir root;
  write_file(root / "meminfo",
             "MemTotal:       16318504 kB\n"
             "MemFree:         1034280 kB\n"
             "MemAvailable:    9182736 kB\n"
             "Buffers:          403656 kB\n");
  const auto m = read_memory_status(root.path().string());
  ASSERT_TRUE(m);
  // The file counts in kB of 1024 bytes: 16318504 becomes 16710148096.
  EXPECT_EQ(m->total_bytes, 16318504ull * 1024);
  EXPECT_EQ(m->available_bytes, 9182736ull * 1024);
}

TEST(ReadMemoryStatus, NoneWhenMissingOrIncomplete) {
  test::TempDir root;
  EXPECT_FALSE(read_memory_status(root.path().string()));  // no meminfo at all
  // MemAvailable is absent here, and MemFree does not take its place.
  write_file(root / "meminfo", "MemTotal:       16318504 kB\nMemFree: 1 kB\n");
  EXPECT_FALSE(read_memory_status(root.path().string()));
  write_file(root / "meminfo", "MemTotal: lots kB\nMemAvailable: 5 kB\n");
  EXPECT_FALSE(read_memory_status(root.path().string()));
}

TEST(ReadMemoryStatus, RealSystemHasPlausibleFigures) {
  const auto m = read_memory_status();
  ASSERT_TRUE(m);
  EXPECT_GT(m->total_bytes, 0u);
  EXPECT_LE(m->available_bytes, m->total_bytes);
}

TEST(ProcessStart, ParsesFieldAfterTheLastParenthesis) {
  test::TempDir root;
  const long hz = ::sysconf(_SC_CLK_TCK);
  write_file(root / "stat", "cpu  1 2 3 4\nintr 55\nbtime 1700000000\nprocesses 9\n");
  struct Case {
    const char* comm;
    std::uint64_t ticks;
    std::uint64_t expected;
  };
  // Expected is btime plus ticks divided by hz. With hz at 100, the last case has 399 ticks, which
  // is 3 whole seconds, giving 1700000003.
  const Case cases[] = {
      {"lumora", 0, 1700000000},
      {"a b) c", static_cast<std::uint64_t>(hz) * 250, 1700000250},  // spaces and ')' in the name
      {") (1 2 3 4 5)", static_cast<std::uint64_t>(hz) * 3 + hz - 1, 1700000003},  // whole seconds, rounded down
  };
  for (const auto& c : cases) {
    write_file(root / "4242" / "stat", stat_line(c.comm, c.ticks));
    EXPECT_EQ(process_start_unix_seconds(4242, root.path().string()), std::optional<std::uint64_t>(c.expected))
        << c.comm;
  }
}

TEST(ProcessStart, NoneForMissingOrBrokenStat) {
  test::TempDir root;
  write_file(root / "stat", "btime 1700000000\n");
  EXPECT_FALSE(process_start_unix_seconds(4242, root.path().string()));  // no such pid
  const char* broken[] = {
      "4242 lumora S 1 2 3",               // no parentheses
      "4242 (lumora) S 1 2 3 4 5",         // too few fields
      "4242 (lumora) S 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 x 23\n",  // starttime not a number
  };
  // The boot time written above stays valid through this loop, so each failure comes from the
  // process line alone.
  for (const char* text : broken) {
    write_file(root / "4242" / "stat", text);
    EXPECT_FALSE(process_start_unix_seconds(4242, root.path().string())) << text;
  }
  // Now the process line is good, which leaves the missing btime as the only cause of failure.
  write_file(root / "4242" / "stat", stat_line("ok", 100));
  write_file(root / "stat", "cpu 1 2 3\n");  // boot time missing
  EXPECT_FALSE(process_start_unix_seconds(4242, root.path().string()));
}

TEST(ProcessStart, OwnProcessStartedRecentlyAndNotInTheFuture) {
  const auto start = process_start_unix_seconds(current_pid());
  ASSERT_TRUE(start);
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_LE(*start, now + 1);  // boot time is itself rounded to the second
  // Allows the test process to have been running for just under an hour.
  EXPECT_GT(*start + 3600, now);
}

TEST(CurrentPid, MatchesGetpid) { EXPECT_EQ(current_pid(), static_cast<std::uint32_t>(::getpid())); }

TEST(CurrentRss, LiesBetweenOnePageAndTheMachinesMemory) {
  const auto rss = current_rss_bytes();
  const auto mem = read_memory_status();
  ASSERT_TRUE(rss);
  ASSERT_TRUE(mem);
  EXPECT_GE(*rss, static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
  EXPECT_LT(*rss, mem->total_bytes);
}

TEST(ThreadName, CutsToFifteenBytesOnACharacterBoundary) {
  struct Case {
    std::string given;
    std::string kept;
  };
  // Linux keeps 16 bytes for a thread name including the final zero, hence 15. In the last case 7
  // bytes plus two signs of 3 make 13, and a third sign would need 16.
  const Case cases[] = {
      {"short", "short"},
      {"exactly15-bytes", "exactly15-bytes"},
      {"lumora-thumbnailer", "lumora-thumbnai"},
      {"lumora-vorsch\xC3\xA4u", "lumora-vorsch\xC3\xA4"},     // two-byte letter ends at byte 15
      {"lumora-vorsc\xC3\xA4u", "lumora-vorsc\xC3\xA4u"},      // fits
      {"lumora-vorsche\xC3\xA4", "lumora-vorsche"},            // would split the letter
      {"lumora-\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", "lumora-\xE2\x82\xAC\xE2\x82\xAC"},  // three-byte signs
  };
  for (const auto& c : cases) {
    std::string got;
    // The naming happens on a short-lived thread so the test runner's own thread keeps its name.
    // The join comes before got is read.
    std::thread([&] {
      set_current_thread_name(c.given);
      char buf[64] = {};
      ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
      got = buf;
    }).join();
    EXPECT_EQ(got, c.kept) << c.given;
  }
}

}  // namespace
}  // namespace lumora::platform
