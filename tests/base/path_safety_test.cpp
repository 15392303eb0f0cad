/*
 * Checks the path guards as plain string tests: which ids may be used, which bytes count as
 * control bytes, and whether a path lies below a base folder.
 */
#include "base/path_safety.hpp"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(PathSafety, SafeIds) {
  for (const char* ok : {"a", "abc-DEF_123", "0f3e9c1a-7b2d"}) EXPECT_TRUE(is_safe_id(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a.b", "a b", "é", "a\n"})
    EXPECT_FALSE(is_safe_id(bad)) << bad;
  // The explicit length keeps the NUL inside the tested text.
  EXPECT_FALSE(is_safe_id(std::string_view("a\0b", 3)));
}

TEST(PathSafety, ControlBytes) {
  EXPECT_FALSE(has_control_bytes("/home/u/Photos/été.jpg"));
  EXPECT_TRUE(has_control_bytes(std::string_view("/a\0b", 4)));
  EXPECT_TRUE(has_control_bytes("/a\tb"));
  EXPECT_TRUE(has_control_bytes("/a\x7f"));
}

TEST(PathSafety, StrictlyInside) {
  struct Case { const char* base; const char* path; bool inside; };
  // Dot-dot parts are resolved first: "/w/root/sub/../../x" becomes "/w/x", outside the base.
  // Whole components are compared with case, so "rootx" and "/W/root" do not match.
  for (auto c : std::initializer_list<Case>{
           {"/w/root", "/w/root/a.jpg", true},
           {"/w/root/", "/w/root/sub/a.jpg", true},
           {"/w/root", "/w/root", false},
           {"/w/root", "/w/root/", false},
           {"/w/root", "/w/root/../other/a.jpg", false},
           {"/w/root", "/w/root/sub/../../x", false},
           {"/w/root", "/w/rootx/a.jpg", false},
           {"/w/root", "/W/root/a.jpg", false},
           {"/w/root", "relative/a.jpg", false},
       }) {
    EXPECT_EQ(is_strictly_inside(c.base, c.path), c.inside) << c.base << " " << c.path;
  }
}

}  // namespace
}  // namespace lumora
