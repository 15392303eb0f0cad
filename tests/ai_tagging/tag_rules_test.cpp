// The tag rules through their commands and the rules' meaning in a pass.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ai/ai_test_support.hpp"
#include "ai_tagging/aggregate.hpp"
#include "ai_tagging/tag_rules.hpp"
#include "support/fork_quiet.hpp"

namespace lumora::ai_tagging {
namespace {

using nlohmann::json;

struct RulesFixture : test::AiCommandFixture {
  std::filesystem::path file() const { return tag_rules_path(data); }
  json get() {
    auto r = fx.call("ai_get_tag_rules");
    EXPECT_TRUE(r.ok) << r.error();
    return r.value;
  }
};

const json EMPTY = json::parse(R"({"blacklist":[],"mappings":[]})");

TEST(AiTagRules, SaveNormalisesAndBothFormsReadBack) {
  RulesFixture f;
  EXPECT_EQ(f.get(), EMPTY);
  // The cases share one fixture, and a save replaces the whole set, so the file check at the end
  // depends on the last case. In the first case "  Solo  " is trimmed, "solo" goes as the same
  // name in another case, and the blanks in "big  cat" become one hyphen. In the second the
  // mapping for "Cat" beats the later "cat", and "dog" goes because its target is blank.
  struct Case {
    const char* rules;
    const char* stored;
  } cases[] = {
      {R"({"blacklist":["  Solo  ","solo","big  cat",""]})", R"({"blacklist":["Solo","big-cat"],"mappings":[]})"},
      {R"({"mappings":[{"from":"Cat","to":"feline"},{"from":"cat","to":"kitty"},{"from":"dog","to":" "}]})",
       R"({"blacklist":[],"mappings":[{"from":"Cat","to":"feline"}]})"},
      {R"([["x"]])", R"({"blacklist":["x"],"mappings":[]})"},
      {R"({"mappings":[["a","b"]]})", R"({"blacklist":[],"mappings":[{"from":"a","to":"b"}]})"},
      {R"({"other":1})", R"({"blacklist":[],"mappings":[]})"},
      {R"({"blacklist":["Blue Sky","blue-sky","   "]})", R"({"blacklist":["Blue-Sky"],"mappings":[]})"},
  };
  for (const auto& c : cases) {
    auto r = f.fx.call("ai_save_tag_rules", {{"rules", json::parse(c.rules)}});
    ASSERT_TRUE(r.ok) << c.rules << ": " << r.error();
    EXPECT_EQ(r.value, json::parse(c.stored)) << c.rules;
    EXPECT_EQ(f.get(), json::parse(c.stored)) << c.rules;
  }
  // The file's own form: two blanks a level, no final line feed.
  EXPECT_EQ(test::read_file(f.file()), "{\n  \"blacklist\": [\n    \"Blue-Sky\"\n  ],\n  \"mappings\": []\n}");
}

TEST(AiTagRules, BadArgumentsAndBadFilesLeaveTheRulesAsTheyWere) {
  RulesFixture f;
  // The starting rules must not be empty, or a refused save could not be told from one that wiped
  // them.
  ASSERT_TRUE(f.fx.call("ai_save_tag_rules", {{"rules", {{"blacklist", {"keep"}}}}}).ok);
  const std::string before = test::read_file(f.file());
  // A missing key is accepted in the test above, but a null one is refused here. Likewise a
  // mapping with a blank target is dropped on save, while one without a target fails the whole
  // call.
  for (const char* bad : {R"(["x"])", R"({"blacklist":null})", R"({"blacklist":[1]})", R"([[],[],[]])",
                          R"({"mappings":[{"from":"a"}]})", R"({"mappings":[["a"]]})", R"(5)"}) {
    auto r = f.fx.call("ai_save_tag_rules", {{"rules", json::parse(bad)}});
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_EQ(test::read_file(f.file()), before) << bad;
  }
  // A hand-edited file that does not read gives empty rules, file untouched.
  for (const std::string& text : {std::string("{\"blacklist\":[\"a\"]"), std::string("\xEF\xBB\xBF{\"blacklist\":[\"a\"]}"),
                                 std::string("{\"blacklist\":[\"a\"]} x"), std::string("{\"mappings\":[{\"from\":\"a\"}],\"blacklist\":[\"b\"]}"),
                                 std::string("{\"blacklist\":[\"a\"],\"blacklist\":[\"b\"]}")}) {
    // Reading is all or nothing: in the fourth text one mapping lacks its target, and the
    // well-formed blacklist beside it is lost too.
    test::write_file(f.file(), text);
    EXPECT_EQ(f.get(), EMPTY) << text;
    EXPECT_EQ(test::read_file(f.file()), text);
  }
  // A folder in the file's place: the save fails and says so.
  std::filesystem::remove(f.file());
  std::filesystem::create_directories(f.file() / "x");
  auto r = f.fx.call("ai_save_tag_rules", {{"rules", {{"blacklist", {"a"}}}}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error().rfind("write tag rules: ", 0), 0u) << r.error();
  // No temporary sibling is left behind.
  for (const auto& e : std::filesystem::directory_iterator(f.file().parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST(AiTagRules, ManyRulesSaveAndLoadWhole) {
  RulesFixture f;
  json list = json::array();
  // i % 50000 yields "tag 0" to "tag 49999" twice, with a name and its repeat 50000 entries apart.
  // Comparing each entry with the names kept so far would take about 2.5 billion comparisons.
  for (int i = 0; i < 100000; ++i) list.push_back("tag " + std::to_string(i % 50000));
  auto r = f.fx.call("ai_save_tag_rules", {{"rules", {{"blacklist", list}}}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value["blacklist"].size(), 50000u);
  EXPECT_EQ(load_tag_rules(f.data).blacklist.size(), 50000u);
}

TEST(AiTagRules, ApplyBlacklistJunkAndMappings) {
  // "SOLO" is dropped although the user maps "solo" to "alone", so the built-in list wins over
  // mappings. "dog" becomes "Sky" although "Sky" is blacklisted, so a mapping's target is not
  // checked again.
  TagRules user{{"Sky"}, {{"cat", "feline"}, {"solo", "alone"}, {"dog", "Sky"}}};
  const auto rules = compile_tag_rules(user);
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {{"SOLO", std::nullopt},   {"1girl", std::nullopt}, {"Cat", "feline"}, {"dog", "Sky"},
               {"sky", std::nullopt},    {"16:9", std::nullopt},  {"x-ray", "x-ray"}, {"tom_and_jerry", "tom_and_jerry"},
               {"a@b-longer", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(apply_tag_rules(rules, c.in), c.out) << c.in;
  // An underscore alone does not make junk: "a_b" is junk, "tom_and_jerry" is not. The accented
  // names are split into two literals because a hex escape takes in the hex digits that follow it,
  // and the letter a is one.
  struct Junk {
    const char* name;
    bool junk;
  } junk[] = {{"16:9", true}, {"a_b", true},  {"tom_and_jerry", false}, {"\xC3\xA7" "a", true}, {"x-ray", false},
              {"2000s", false}, {"1girl", false}, {"x~yzzy", true}, {"", false}, {"\xC3\xA7" "abc", false}};
  for (const auto& j : junk) EXPECT_EQ(is_junk_tag(j.name), j.junk) << j.name;
}

TEST(AiTagRules, OutputTagsFollowTheInstalledModels) {
  RulesFixture f;
  auto r = f.fx.call("ai_list_output_tags");
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, json::array());
  const auto dir = f.data / "models/tagger-art";
  test::write_file(dir / "model.onnx", "m");
  test::write_file(dir / "revision.txt", "1");
  // hero_x has category 4 and is listed as a character, long_hair and Long_hair fold into one
  // entry, and solo, 1girl and general yield none.
  test::write_file(dir / "selected_tags.csv",
                   "tag_id,name,category,count\n1,long_hair,0,1\n2,hero_x,4,1\n3,solo,0,1\n4,1girl,0,1\n5,general,9,1\n"
                   "6,Long_hair,0,1\n");
  // The user's blacklist does not shorten the list: long-hair is named here and still comes back.
  test::write_file(f.data / "models/tag_rules.json", R"({"blacklist":["long-hair"]})");
  r = f.fx.call("ai_list_output_tags");
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, json::parse(R"([{"name":"hero-x","source":"character"},{"name":"long-hair","source":"art"},
                                     {"name":"nsfw","source":"other"}])"));
}

TEST(AiAggregate, MergesRoundsSelectsAndStamps) {
  const auto rules = compile_tag_rules({});
  using ai::experts::ExpertOutput;
  // The higher score wins, 0.87 over 0.41 for "Blue Sky", while the first spelling is kept and wd
  // stays among the sources although its own score is under the 0.5 threshold. 0.9996 is rounded
  // to 1.0, solo falls to the rules, and the recognised text adds "text" at 0.9. Entries run by
  // falling confidence.
  ExpertOutput a{{{"Blue Sky", "wd", 0.41f}, {"cat", "wd", 0.12345f}, {"solo", "wd", 0.99f}}, "A caption", std::nullopt,
                 std::vector<float>{1, 0}};
  ExpertOutput b{{{"blue sky", "clip", 0.87f}, {"cat", "clip", 0.9996f}}, "Second", "HELLO", std::nullopt};
  auto r = aggregate_image({a, b}, 0.5f, {{"wd", "caformer-b36-dbv4-1"}, {"clip", "siglip2-large-1"}},
                           std::string("cat\n\n  Big Dog  \r\nsolo"), rules);
  EXPECT_EQ(*r.inferredTags, R"([{"t":"cat","c":1.0,"s":["wd","clip"]},{"t":"text","c":0.9,"s":["ocr"]},)"
                             R"({"t":"Blue-Sky","c":0.87,"s":["wd","clip"]}])");
  // Earlier lines follow the new tags: cat is there already, the blank line is skipped, Big Dog is
  // trimmed and hyphenated, and solo is filtered out.
  EXPECT_EQ(*r.inferredTagsText, "cat\ntext\nBlue-Sky\nBig-Dog");
  EXPECT_EQ(r.inferredDescription, "A caption");
  EXPECT_EQ(r.inferredOcrText, "HELLO");
  EXPECT_EQ(r.embedding, (std::vector<float>{1, 0}));
  EXPECT_EQ(r.inferredStamp, R"({"experts":{"clip":"siglip2-large-1","wd":"caformer-b36-dbv4-1"}})");
  EXPECT_EQ(count_tag_lines(r.inferredTagsText), 4u);
  // Nothing succeeded: only the earlier lines, filtered, and the stamp.
  auto none = aggregate_image({}, 0.5f, {}, std::string("solo\n1girl"), rules);
  EXPECT_FALSE(none.inferredTags);
  EXPECT_FALSE(none.inferredTagsText);
  EXPECT_EQ(none.inferredStamp, R"({"experts":{}})");
  auto back = read_stored_candidates(*r.inferredTags);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->size(), 3u);
  EXPECT_TRUE(read_stored_candidates(R"([["a",0.5,["x"]]] )"));
  EXPECT_FALSE(read_stored_candidates(R"([{"t":"a","c":0.5}])"));
}

// A child saving two rule sets in turn, killed at several points, always
// leaves one of them whole in the file.
TEST(AiTagRulesCrash, AKillDuringASaveLeavesTheOldOrTheNewRules) {
  RulesFixture f;
  TagRules a{{"red", "blue"}, {{"cat", "feline"}}};
  TagRules b;
  for (int i = 0; i < 300; ++i) b.blacklist.push_back(fmt::format("name-{}", i));
  // Saved before the first fork, so that a child killed before its first save still leaves a whole
  // set to read.
  ASSERT_TRUE(save_tag_rules(a, f.data));
  for (int delay : {0, 1, 3, 10, 30, 80}) {
    const pid_t pid = ::lumora::test::fork_quiet();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Even rounds write b, odd ones a. A failed save leaves through _exit, which skips the
      // inherited exit handlers and destructors and shows up below as a status without a signal.
      for (int i = 0;; ++i)
        if (!save_tag_rules(i % 2 ? a : b, f.data)) ::_exit(3);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    // Parsed directly, because the command answers an unreadable file with empty rules, which
    // would hide the parse error of a torn file.
    auto read = parse_tag_rules(test::read_file(f.file()));
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(*read == a || *read == b) << to_json(*read).dump();
    EXPECT_EQ(f.get(), json::parse(to_json(*read).dump()));
  }
}

}  // namespace
}  // namespace lumora::ai_tagging
