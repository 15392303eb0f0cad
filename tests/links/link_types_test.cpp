/*
 * Checks that the wire texts of link kinds survive parsing and printing unchanged, and that the
 * JSON of a link names its optional members only when they are set.
 */
#include <gtest/gtest.h>

#include "links/link_types.hpp"

namespace lumora::links {
namespace {

TEST(LinkKind, WireTextsAreExact) {
  for (std::string_view t : {"member-of", "derived-from", "placed-in-canvas", "cross-ref", "references"}) {
    auto k = LinkKind::from_wire(t);
    ASSERT_TRUE(k) << t;
    EXPECT_EQ(k->wire(), t);
  }
  // A capital letter, a trailing space, the empty text, an underscore and a plural each fail, so
  // the whole text must match, with no trimming or case folding.
  for (std::string_view t : {"Member-of", "member-of ", "", "member_of", "cross-refs"})
    EXPECT_FALSE(LinkKind::from_wire(t)) << '"' << t << '"';
}

TEST(EntityLink, JsonLeavesOutAbsentPositionAndDeletedAt) {
  EntityLink l{"l1", "w", "a", "b", "cross-ref", std::nullopt, "t1", "t2", std::nullopt};
  std::string out;
  append_link_json(l, out);
  EXPECT_EQ(out,
            R"({"id":"l1","workspaceId":"w","fromId":"a","toId":"b","kind":"cross-ref","createdAt":"t1","updatedAt":"t2"})");
  l.position = -3;
  l.deletedAt = "t3";
  out.clear();
  append_link_json(l, out);
  EXPECT_EQ(out, R"({"id":"l1","workspaceId":"w","fromId":"a","toId":"b","kind":"cross-ref","position":-3,)"
                 R"("createdAt":"t1","updatedAt":"t2","deletedAt":"t3"})");
}

}  // namespace
}  // namespace lumora::links
