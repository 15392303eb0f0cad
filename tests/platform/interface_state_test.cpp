// The interface's kept state: the file's atomic, coalesced writes, damaged
// and hostile files, the operation's guard and limits, the start script.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/path_safety.hpp"
#include "platform/interface_state.hpp"
#include "support/temp_dir.hpp"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Binary mode keeps the bytes as they are on disk, which the exact comparisons below rely on. A
// file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sorted because a directory iterator gives its entries in no set order, and the tests compare
// whole lists and index into them.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Collects the warnings of the state file while alive.
struct Warnings {
  std::vector<std::string> lines;
  Warnings() {
    // The sink holds a pointer to this object, so the destructor has to clear it; a later log line
    // would otherwise write into a dead vector.
    log::set_test_sink([this](log::Level l, std::string_view, std::string_view m) {
      if (l == log::Level::Warn && m.find("[STATE]") != std::string_view::npos) lines.emplace_back(m);
    });
  }
  ~Warnings() { log::set_test_sink(nullptr); }
};

// Neither call is followed by a flush: leaving the inner scope must by itself put the last change
// on disk, since the file is read straight after.
TEST(InterfaceState, KeysAndValuesSurviveAReopen) {
  test::TempDir tmp;
  const fs::path file = tmp / std::string(INTERFACE_STATE_FILE);
  {
    InterfaceState state(file);
    EXPECT_TRUE(state.snapshot().empty());
    ASSERT_TRUE(state.set_items({{"lumora-zoom-level", "1.2"}, {"lumora-app-storage", "{\"state\":{}}"}}));
    // A null value removes its key, so the zoom level set one line earlier is gone from the file
    // and from the reopened state.
    ASSERT_TRUE(state.set_items({{"lumora-zoom-level", nullptr}, {"canvas:recentColors", "[]"}}));
  }
  EXPECT_EQ(json::parse(read_text(file)), json({{"lumora-app-storage", "{\"state\":{}}"}, {"canvas:recentColors", "[]"}}));
  InterfaceState again(file);
  EXPECT_EQ(again.snapshot(), (std::map<std::string, std::string>{{"lumora-app-storage", "{\"state\":{}}"},
                                                                   {"canvas:recentColors", "[]"}}));
  // Only the file itself: no temporary sibling left behind.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{std::string(INTERFACE_STATE_FILE)});
}

// The file is written from the map directly: the same bytes the JSON
// library writes, whatever the texts hold.
TEST(InterfaceState, TheFileHoldsWhatTheJsonLibraryWould) {
  test::TempDir tmp;
  const fs::path file = tmp / std::string(INTERFACE_STATE_FILE);
  const json items = {
      {"lumora-plain", "{\"state\":{\"a\":1},\"version\":0}"},
      {"lumora-quote", "say \"hi\""},
      {"lumora-backslash", "C:\\pics\\"},
      {"lumora-controls", std::string("tab\tnew\nline\x01" "end")},
      {"lumora-more-controls", std::string("\b\f\r\x1f" "\x7f/<>\"\\\"")},
      {"lumora-unicode", "caf\u00e9 \u2028 \U0001F600"},
      {"lumora-empty", ""},
  };
  {
    InterfaceState state(file);
    ASSERT_TRUE(state.set_items(items));
  }
  // The expected object is rebuilt key by key and dumped without indentation. The JSON library
  // keeps object keys sorted, so the byte comparison also fixes the key order of the file, not
  // just the escaping.
  json expected = json::object();
  for (const auto& [k, v] : items.items()) expected[k] = v;
  EXPECT_EQ(read_text(file), expected.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Makes 200 changes to one key and bounds the writes by the time that really passed, so a slow
// machine does not fail the test. At 300 ms the bound is 2 + 0 writes, at 1200 ms it is 2 + 2.
TEST(InterfaceState, ChangesAreCoalescedAndFlushedOnDemand) {
  test::TempDir tmp;
  const fs::path file = tmp / "s.json";
  InterfaceState state(file, {std::chrono::milliseconds(500), {}});
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(state.set_items({{"lumora-tree-hoist", std::to_string(i)}}));
  state.flush();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // One write at once, then at most one per 500 ms, then the flush.
  EXPECT_LE(state.writes(), 2u + static_cast<std::uint64_t>(elapsed.count() / 500));
  // Intermediate values may be skipped, but the flush must land the last one.
  EXPECT_EQ(json::parse(read_text(file))["lumora-tree-hoist"], "199");
  const auto after_flush = state.writes();
  state.flush();  // nothing pending: no write
  EXPECT_EQ(state.writes(), after_flush);
}

// Keys, value types and total size are checked before anything changes. One accepted entry is
// stored first, so the final snapshot shows both that nothing was added and that nothing was lost.
TEST(InterfaceState, RefusesKeysValuesAndSizesOutsideItsLimits) {
  test::TempDir tmp;
  InterfaceState state(tmp / "s.json");
  ASSERT_TRUE(state.set_items({{"lumora-theme", "dark"}}));
  const json refused[] = {
      json("not an object"),
      json({{"theme", "dark"}}),                    // not an interface key
      json({{"lumora-x y", "1"}}),                  // space
      json({{"lumora-" + std::string(300, 'k'), "1"}}),
      json({{"lumora-zoom-level", 1.2}}),           // not text
      json({{"lumora-zoom-level", json::object()}}),
      // A good key beside a bad one: nothing of the call is applied.
      json({{"lumora-theme", "light"}, {"lumora-zoom-level", true}}),
      json({{"lumora-a", std::string(9u * 1024 * 1024, 'a')}, {"lumora-b", std::string(8u * 1024 * 1024, 'b')}}),
  };
  // The last case holds values of 9 MiB and 8 MiB, 17 MiB together. The message is cut to 80
  // characters so that a failure does not print them in full.
  for (const auto& items : refused) {
    auto s = state.set_items(items);
    EXPECT_FALSE(s) << items.dump().substr(0, 80);
  }
  EXPECT_EQ(state.snapshot(), (std::map<std::string, std::string>{{"lumora-theme", "dark"}}));
}

// The cases are broken JSON, a root that is not an object, a value that is not text, one bad value
// beside a good one, and a text of 17 MiB. The fourth shows that a file with one bad value is set
// aside whole, its readable entries included.
TEST(InterfaceState, DamagedOrHostileFilesAreMovedAsideAndStartEmpty) {
  const std::string cases[] = {
      "{not json",
      "[\"lumora-theme\"]",
      "{\"lumora-theme\": 7}",
      "{\"lumora-theme\": \"dark\", \"lumora-x\": {\"a\": 1}}",
      "{\"lumora-theme\": \"" + std::string(17u * 1024 * 1024, 'x') + "\"}",
  };
  for (const auto& text : cases) {
    // A fresh folder for each case, so the count of two names below is not disturbed by earlier
    // rounds.
    test::TempDir tmp;
    const fs::path file = tmp / "interface-state.json";
    std::ofstream(file, std::ios::binary) << text;
    // Must exist before the state is made, because the constructor reads the file and gives the
    // warning.
    Warnings warnings;
    {
      InterfaceState state(file);
      EXPECT_TRUE(state.snapshot().empty()) << text.substr(0, 40);
      ASSERT_EQ(warnings.lines.size(), 1u) << text.substr(0, 40);
      EXPECT_NE(warnings.lines[0].find("damaged"), std::string::npos);
      ASSERT_TRUE(state.set_items({{"lumora-theme", "light"}}));
    }
    // The damaged bytes are kept beside the new file.
    auto names = names_in(tmp.path());
    ASSERT_EQ(names.size(), 2u) << text.substr(0, 40);
    // "interface-state-damaged-" has 24 characters and ".json" has 5, so the middle part is size -
    // 29 long and may be anything. The kept file sorts first because '-' comes before '.' in
    // "interface-state.json".
    EXPECT_EQ(names[0], "interface-state-damaged-" + names[0].substr(24, names[0].size() - 29) + ".json");
    EXPECT_EQ(read_text(tmp / names[0]), text);
    EXPECT_EQ(json::parse(read_text(file)), json({{"lumora-theme", "light"}}));
  }
}

// Unlike the damaged cases, these give a usable start: a missing or zero-length file is an empty
// state, and a key outside the interface's own is dropped while its neighbour is kept.
TEST(InterfaceState, MissingEmptyAndForeignKeysStartFromWhatIsUsable) {
  test::TempDir tmp;
  const fs::path file = tmp / "s.json";
  { InterfaceState missing(file); EXPECT_TRUE(missing.snapshot().empty()); }
  EXPECT_FALSE(fs::exists(file));  // nothing changed, nothing written
  std::ofstream(file) << "";
  { InterfaceState empty(file); EXPECT_TRUE(empty.snapshot().empty()); }
  std::ofstream(file, std::ios::trunc) << R"({"lumora-theme":"dark","other":"x"})";
  InterfaceState foreign(file);
  EXPECT_EQ(foreign.snapshot(), (std::map<std::string, std::string>{{"lumora-theme", "dark"}}));
}

TEST(InterfaceState, AFailedWriteKeepsTheStateInMemoryWithOneWarning) {
  test::TempDir tmp;
  // The file's folder is a file: every write fails, as on a read-only or
  // full disk.
  std::ofstream(tmp / "blocker") << "";
  // Declared before the state so that it is destroyed after it, which keeps the sink in place for
  // anything logged while the state closes.
  Warnings warnings;
  InterfaceState state(tmp / "blocker" / "s.json", {std::chrono::milliseconds(0), {}});
  // Each round changes the value and forces a write that fails. set_items must still succeed,
  // since the change is held in memory, and three failures must give one warning, not three.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(state.set_items({{"lumora-zoom-level", std::to_string(i)}}));
    state.flush();
  }
  EXPECT_EQ(state.snapshot().at("lumora-zoom-level"), "2");
  EXPECT_EQ(warnings.lines.size(), 1u);
}

TEST(InterfaceState, ACrashBetweenWriteAndRenameLeavesTheOldFile) {
  test::TempDir tmp;
  const fs::path file = tmp / "s.json";
  { InterfaceState first(file); ASSERT_TRUE(first.set_items({{"lumora-theme", "dark"}})); }
  const std::string before = read_text(file);
  // The statement runs in a child process. The hook passed to its state calls _exit(3), which runs
  // no destructors, so the child's state gets no closing write. The parent then looks at what the
  // child left on disk.
  EXPECT_EXIT(
      {
        InterfaceState state(file, {std::chrono::milliseconds(0), [](const fs::path&) { ::_exit(3); }});
        (void)state.set_items({{"lumora-theme", "light"}});
        state.flush();
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(read_text(file), before);
  InterfaceState after(file);
  EXPECT_EQ(after.snapshot().at("lumora-theme"), "dark");
}

// Each thread sets the shared key in order and ends on 299, so whichever thread comes last leaves
// "main299" or "viewer299". A lower number would mean a lost or reordered change. The two private
// keys show that neither thread overwrites the other's entries.
TEST(InterfaceState, TwoWritersAtOnceEndWithOneOfTheirValuesInValidJson) {
  test::TempDir tmp;
  const fs::path file = tmp / "s.json";
  {
    // An interval of 1 ms lets file writes fall between and during the changes of both threads.
    InterfaceState state(file, {std::chrono::milliseconds(1), {}});
    auto writer = [&state](const std::string& who) {
      for (int i = 0; i < 300; ++i) {
        (void)state.set_items({{"lumora-shared", who + std::to_string(i)}, {"lumora-" + who, std::to_string(i)}});
        if (i % 50 == 0) state.flush();
      }
    };
    std::thread a(writer, "main"), b(writer, "viewer");
    // Both threads use the state by reference, so they are joined before the scope ends and
    // destroys it.
    a.join();
    b.join();
  }
  const json saved = json::parse(read_text(file));
  EXPECT_TRUE(saved["lumora-shared"] == "main299" || saved["lumora-shared"] == "viewer299") << saved.dump();
  EXPECT_EQ(saved["lumora-main"], "299");
  EXPECT_EQ(saved["lumora-viewer"], "299");
}

TEST(InterfaceState, StartScriptEscapesWhatCouldEndOrBreakIt) {
  const std::map<std::string, std::string> items{
      {"lumora-a\"b", "say \"hi\"\\"},
      {"lumora-c", "</script><script>alert(1)</script>"},
      {"lumora-d", "line\xE2\x80\xA8sep\xE2\x80\xA9para\nnl"},
  };
  const std::string script = start_state_script(items);
  const std::string prefix = "window.__lumoraStartState = ";
  ASSERT_EQ(script.substr(0, prefix.size()), prefix);
  ASSERT_EQ(script.substr(script.size() - 2), ";\n");
  // With no '<' anywhere in the script, a stored "</script>" cannot close the element that holds
  // it.
  EXPECT_EQ(script.find('<'), std::string::npos);
  EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(script.find("\xE2\x80\xA9"), std::string::npos);
  // The one raw newline is the script's own last character; the newline inside the stored text has
  // to appear as an escape.
  EXPECT_EQ(script.find('\n'), script.size() - 1);
  // What the page reads back is the same texts.
  const json back = json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
  for (const auto& [k, v] : items) EXPECT_EQ(back.at(k), v) << k;
  EXPECT_EQ(start_state_script({}), prefix + "{};\n");
}

}  // namespace
}  // namespace lumora::platform
