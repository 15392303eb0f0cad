// The canonical tag form and the art tagger's labels as output tags.
#include <gtest/gtest.h>

#include "ai/experts/wd_tagger.hpp"
#include "ai/tag_name.hpp"
#include "ai_test_support.hpp"

namespace lumora::ai {
namespace {

TEST(TagName, NormalizeTag) {
  // White space and dashes are trimmed from both ends, and each inner run of white space becomes
  // one dash. Dashes already there are not merged: in "a - b" the two spaces and the dash give
  // three.
  const std::pair<std::string, std::string> cases[] = {
      {"  -a b-  ", "a-b"},
      {"Rock & Roll", "Rock-&-Roll"},
      {"Foo bar", "Foo-bar"},
      {"no\u00a0break", "no-break"},
      {"tab\tand\nline\u3000wide", "tab-and-line-wide"},
      {"---", ""},
      {" \u2003 ", ""},
      {"", ""},
      {"a - b", "a---b"},
      {"already-fine", "already-fine"},
      {"many     spaces", "many-spaces"},
      {"\xFF x", "\xEF\xBF\xBD-x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_tag(in), out) << in;
}

TEST(TagName, SameNameIgnoresUnicodeCase) {
  EXPECT_TRUE(same_tag_name("Foo-bar", "foo-bar"));
  // Capital sigma lower-cases to σ on its own, while the second name ends in the final form ς. The
  // comparison has to treat the two as equal.
  EXPECT_TRUE(same_tag_name("\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"));
  EXPECT_FALSE(same_tag_name("foo-bar", "foo-baz"));
}

TEST(TagName, TaggerOutputLabels) {
  test::TempDir dir;
  // No label file yet gives an empty list.
  EXPECT_TRUE(experts::tagger_output_labels(dir.path()).empty());
  test::write_file(dir / "models/tagger-art/selected_tags.csv",
                   "tag_id,name,category,count\r\n1,long_hair,0,9\r\n2,\"hero_(series)\",4,3\r\n3,general,9,1\r\n"
                   "4,^_^,0,1\r\n5,\" \",0,1\r\n6,meta_tag,5,1\r\n7,blue_eyes,0,1");
  // Rows 1, 2, 4 and 7 remain. Categories 9 and 5 are left out, and the blank name normalizes to
  // nothing. Underscores become dashes, except in the face "^_^".
  const auto labels = experts::tagger_output_labels(dir.path());
  ASSERT_EQ(labels.size(), 4u);
  EXPECT_EQ(labels[0].tag, "long-hair");
  EXPECT_EQ(labels[0].category, 0);
  EXPECT_EQ(labels[1].tag, "hero-(series)");
  EXPECT_EQ(labels[1].category, 4);
  EXPECT_EQ(labels[2].tag, "^_^");
  EXPECT_EQ(labels[3].tag, "blue-eyes");
}

}  // namespace
}  // namespace lumora::ai
