/*
 * Follows a list of tags from its walk order through colours and names to the rows and the
 * hierarchy stored in a workspace database. The first two tests call pure helpers; the others
 * write through a TagEnv and read the result back with SQL. Tags refer to one another by their
 * backup ids, while the stored tree uses entity ids, so the checks translate through
 * entityIdByTagId. The last test holds the many-row insert to what the one-row insert writes.
 */
#include <gtest/gtest.h>

#include "allusion_import/tags.hpp"
#include "support/import_fixture.hpp"

namespace lumora::allusion_import {
namespace {

using nlohmann::json;

// The colour comes last here because few tags need one; the struct itself takes it before the
// child ids.
AllusionTag tag(std::string id, std::string name, std::vector<std::string> subs = {},
                std::optional<std::string> color = std::nullopt) {
  return {std::move(id), std::move(name), std::move(color), std::move(subs)};
}

std::vector<std::string> ids_of(const std::vector<const AllusionTag*>& order) {
  std::vector<std::string> out;
  for (const auto* t : order) out.push_back(t->id);
  return out;
}

TEST(AllusionTags, OrderIsThePreOrderOfTheTreeThenTheRest) {
  // From root the walk takes a, then its children b and c, then d, and last x, which no tag lists.
  // The unknown "nope", the second "a", the link from b back to a and the one from d to c add
  // nothing, so a tag appears once, at its first place. Root itself is left out.
  const std::vector<AllusionTag> tags = {tag("x", "X"),           tag("root", "", {"a", "d", "nope", "a"}),
                                         tag("a", "A", {"b", "c"}), tag("b", "B", {"a"}),
                                         tag("c", "C"),             tag("d", "D", {"c"})};
  AllusionTagById by_id;
  EXPECT_EQ(ids_of(allusion_tag_order(tags, by_id)), (std::vector<std::string>{"a", "b", "c", "d", "x"}));

  // A chain far deeper than the call stack would allow a recursive walk.
  std::vector<AllusionTag> chain;
  chain.push_back(tag("root", "", {"t0"}));
  for (int i = 0; i < 300'000; ++i) chain.push_back(tag("t" + std::to_string(i), "", {"t" + std::to_string(i + 1)}));
  // The last tag names t300000, which does not exist, and root is not counted, which leaves t0 to
  // t299999. The map still comes from the first call, so its old entries must not disturb this
  // one.
  EXPECT_EQ(allusion_tag_order(chain, by_id).size(), 300'000u);
}

TEST(AllusionTags, Colours) {
  // Three and six hex digits are taken after trimming, so " #F80 " doubles its digits to
  // "#ff8800". Names, bad digits and the eight-digit form fall back to grey. The text turns from
  // white to black between #8c8c8c and #8d8d8d, which pins the brightness limit.
  const std::vector<std::tuple<std::optional<std::string>, std::string, std::string>> cases = {
      {std::nullopt, "#808080", "#ffffff"}, {"", "#808080", "#ffffff"},         {"red", "#808080", "#ffffff"},
      {"#ff000080", "#808080", "#ffffff"},  {"#FFF", "#ffffff", "#000000"},      {" #F80 ", "#ff8800", "#000000"},
      {"#8c8c8c", "#8c8c8c", "#ffffff"},    {"#8d8d8d", "#8d8d8d", "#000000"},   {"#ffff00", "#ffff00", "#000000"},
      {"#gg0000", "#808080", "#ffffff"}};
  for (const auto& [in, bg, text] : cases) {
    const AllusionTagColors c = allusion_tag_colors(in);
    EXPECT_EQ(c.background, bg) << in.value_or("<none>");
    EXPECT_EQ(c.text, text) << in.value_or("<none>");
  }
}

struct TagEnv : test::ImportFixture {
  // Gives the first column of the first row as text. No row and a NULL value get different marks,
  // so a failed check shows which of them it met.
  std::string one(const std::string& sql) {
    auto r = ws->checkout_reader().value();
    auto st = r->prepare(sql).value();
    if (!st.step().value()) return "<none>";
    auto v = st.get_optional_text(0).value();
    return v ? std::string(*v) : "<null>";
  }
  // Puts in a tag as if it was there before the import. A null lower leaves nameLower NULL, so
  // finding this tag again cannot depend on that column being filled. The fixed colour shows later
  // whether the import changed it.
  void live_tag(const std::string& id, const std::string& name, const char* lower) {
    auto w = ws->lock_writer().value();
    auto st = w->prepare("INSERT INTO entities (id, kind, workspaceId, name, nameLower, backgroundColor, createdAt, "
                         "updatedAt) VALUES (?1, 'tag', 'W', ?2, ?3, '#123456', 't', 't')")
                  .value();
    ASSERT_TRUE(st.bind_text(1, id));
    ASSERT_TRUE(st.bind_text(2, name));
    ASSERT_TRUE(lower ? st.bind_text(3, lower) : st.bind_null(3));
    ASSERT_TRUE(st.step());
  }
};

TEST(AllusionTags, NamesReuseColoursAndTheHierarchy) {
  TagEnv env;
  env.live_tag("live-red", "red", nullptr);
  // Names clash without regard to case: " Cats " is trimmed to "Cats", so "cats" becomes "cats-2".
  // Red takes over the live tag, and red2, with the same name, gets a new tag "Red-2" instead of
  // sharing it. Nine tags besides root would be wrong: there are eight, seven created and one
  // merged.
  const std::vector<AllusionTag> tags = {
      tag("root", "", {"cats", "red", "loop1"}),
      tag("cats", " Cats ", {"kittens"}, "#ff0000"),
      tag("kittens", "cats", {}, "inherit"),
      tag("red", "Red", {}, "#00ff00"),
      tag("red2", "Red"),
      tag("blank1", "  "),
      tag("blank2", ""),
      tag("loop1", "Loop one", {"loop2"}, "inherit"),
      tag("loop2", "Loop two", {"loop1", "loop2"}, "inherit"),
  };
  auto r = create_allusion_tags(*env.ws, "W", "U", "2026-01-01T00:00:00.000Z", tags);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->tagsCreated, 7u);
  EXPECT_EQ(r->tagsMerged, 1u);  // Red joins the live red tag
  EXPECT_EQ(r->cyclicLinksDropped, 2u);  // loop2 -> loop1 and loop2 -> loop2
  EXPECT_EQ(r->entityIdByTagId.at("red"), "live-red");
  auto name_of = [&](const std::string& tag_id) {
    return env.one("SELECT name FROM entities WHERE id = '" + r->entityIdByTagId.at(tag_id) + "'");
  };
  EXPECT_EQ(name_of("cats"), "Cats");
  EXPECT_EQ(name_of("kittens"), "cats-2");
  EXPECT_EQ(name_of("red2"), "Red-2");
  EXPECT_EQ(name_of("blank1"), "Untitled tag");
  EXPECT_EQ(name_of("blank2"), "Untitled tag-2");
  // The reused tag keeps its colour; "inherit" takes the parent's.
  EXPECT_EQ(env.one("SELECT backgroundColor FROM entities WHERE id = 'live-red'"), "#123456");
  EXPECT_EQ(env.one("SELECT backgroundColor FROM entities WHERE id = '" + r->entityIdByTagId.at("kittens") + "'"),
            "#ff0000");
  // Loop2 inherits from loop1, which itself inherits from a root without a colour, so the chain
  // ends in the default grey.
  EXPECT_EQ(env.one("SELECT backgroundColor FROM entities WHERE id = '" + r->entityIdByTagId.at("loop2") + "'"),
            "#808080");

  const json tree = json::parse(
      env.one("SELECT customMetadata FROM entities WHERE kind = 'tagHierarchy' AND name = 'Allusion Tags'"));
  const std::string cats = r->entityIdByTagId.at("cats"), kittens = r->entityIdByTagId.at("kittens");
  const std::string loop1 = r->entityIdByTagId.at("loop1"), loop2 = r->entityIdByTagId.at("loop2");
  EXPECT_EQ(tree["nodes"][kittens], cats);
  EXPECT_TRUE(tree["nodes"][cats].is_null());
  EXPECT_TRUE(tree["nodes"][loop1].is_null());
  EXPECT_EQ(tree["nodes"][loop2], loop1);
  // Tags that no parent lists, such as red2 and the blank ones, are missing from this order,
  // though blank1 does have a node. Loop2 has no entry of its own because both its links were
  // dropped.
  EXPECT_EQ(tree["childOrder"]["root"], json::array({cats, "live-red", loop1}));
  EXPECT_FALSE(tree["childOrder"].contains(loop2));
  EXPECT_TRUE(tree["nodes"].contains(r->entityIdByTagId.at("blank1")));

  // Again: everything reused, nothing created, the tree as it was.
  auto again = create_allusion_tags(*env.ws, "W", "U", "2026-01-02T00:00:00.000Z", tags);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->tagsCreated, 0u);
  EXPECT_EQ(env.count("kind = 'tagHierarchy'"), 1);
  // The node map is keyed by entity id, so equality means that the second run added no key, lost
  // none and moved no tag to another parent.
  EXPECT_EQ(json::parse(env.one("SELECT customMetadata FROM entities WHERE kind = 'tagHierarchy'"))["nodes"],
            tree["nodes"]);

  // Only the top tag: nothing made.
  TagEnv empty;
  auto none = create_allusion_tags(*empty.ws, "W", "U", "t", {tag("root", "", {})});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->entityIdByTagId.empty());
  EXPECT_EQ(empty.count("kind = 'tagHierarchy'"), 0);
}


// Tags are written many to a statement: more than one statement's worth
// land in the import order, each row as the one-row insert writes it, and
// the full-text index holds them.
TEST(AllusionTags, ManyRowsAStatementWriteWhatOneRowWrites) {
  TagEnv env;
  std::vector<AllusionTagRow> rows;
  for (int i = 0; i < 600; ++i)
    rows.push_back(allusion_tag_row("Ünïcode tag " + std::to_string(i), i % 2 ? "#FFF" : "inherit"));
  {
    auto w = env.ws->lock_writer().value();
    ASSERT_TRUE(insert_allusion_tag_rows(*w, "W", "U", rows, "2026-01-01T00:00:00.000Z"));
    // This insert takes the name as given and does not rename it, so the table now holds two tags
    // called "Ünïcode tag 1" that can be compared column by column.
    ASSERT_TRUE(insert_allusion_tag(*w, "W", "U", "Ünïcode tag 1", "#FFF", "2026-01-01T00:00:00.000Z"));
  }
  // In SQLite, joining with NULL gives NULL, so one empty column would turn the whole text into
  // "<null>" on both sides. The check against the written-out text rules that out, and shows that
  // the capital Ü is lowercased too, which SQLite's built-in lower() does not do.
  const std::string cols =
      "kind || '|' || workspaceId || '|' || userId || '|' || name || '|' || nameLower || '|' || backgroundColor || "
      "'|' || textColor || '|' || weight || '|' || createdAt || '|' || updatedAt";
  EXPECT_EQ(env.one("SELECT " + cols + " FROM entities WHERE id = '" + rows[1].id + "'"),
            env.one("SELECT " + cols + " FROM entities WHERE kind = 'tag' ORDER BY rowid DESC LIMIT 1"));
  EXPECT_EQ(env.one("SELECT " + cols + " FROM entities WHERE id = '" + rows[1].id + "'"),
            "tag|W|U|Ünïcode tag 1|ünïcode tag 1|#ffffff|#000000|0.0|2026-01-01T00:00:00.000Z|2026-01-01T00:00:00.000Z");
  EXPECT_EQ(env.one("SELECT backgroundColor FROM entities WHERE id = '" + rows[0].id + "'"), "#808080");
  std::string want, got;
  for (const auto& r : rows) want += r.id + ",";
  {
    auto rd = env.ws->checkout_reader().value();
    // Rowids follow the order of insertion here, and the limit of 600 leaves out the tag added
    // singly at the end.
    auto st = rd->prepare("SELECT id FROM entities WHERE kind = 'tag' ORDER BY rowid LIMIT 600").value();
    while (st.step().value()) got += std::string(st.get_text(0).value()) + ",";
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(env.count("kind = 'tag'"), 601);
  EXPECT_EQ(env.count("rowid IN (SELECT rowid FROM entities_fts WHERE entities_fts MATCH 'ünïcode')"), 601);
}

}  // namespace
}  // namespace lumora::allusion_import
