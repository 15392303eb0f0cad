// The per-window grants: what the main window alone may do, what a pop-out
// alone may do, and how labels match.
#include <gtest/gtest.h>

#include "platform/grants.hpp"

namespace lumora::platform {
namespace {

// Each row is asked under five labels: the exact "main", one label carrying the "viewer-" prefix,
// and three near misses that must be refused whatever the row says. global_shortcut/unregister is
// false for main and true for the viewer, so main's grants are not simply a superset of the
// viewer's.
TEST(Grants, WindowsMayCallWhatTheirCapabilityGrants) {
  struct Case {
    const char* operation;
    bool main;
    bool viewer;
  };
  const Case cases[] = {
      {"autostart/enable", true, false},
      {"autostart/disable", true, false},
      {"autostart/is_enabled", true, false},
      {"process/restart", true, false},
      {"updater/check", true, false},
      {"updater/download_and_install", true, false},
      {"feedback/send", true, false},
      {"window/create", true, false},
      {"window/maximize", true, false},
      {"window/toggle_maximize", true, false},
      {"global_shortcut/unregister_all", true, false},
      {"global_shortcut/unregister", false, true},
      {"global_shortcut/register", true, true},
      // The import queue is the main window's alone.
      {"intake/pending_imports", true, false},
      {"intake/clear_pending_imports", true, false},
      {"fs/write_text_file", true, true},
      {"dialog/open", true, true},
      {"opener/open_url", true, true},
      {"window/set_always_on_top", true, true},
      {"window/close", true, true},
      {"path/known_folders", true, true},
      {"state/set_items", true, true},
      // Nobody resizes, moves or retitles through the window plug-in.
      {"window/set_size", false, false},
      {"window/set_position", false, false},
      {"window/set_title", false, false},
      {"no_such/thing", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_granted(c.operation, "main"), c.main) << c.operation;
    EXPECT_EQ(is_granted(c.operation, "viewer-0b7f"), c.viewer) << c.operation;
    // A label that is neither gets nothing.
    EXPECT_FALSE(is_granted(c.operation, "mainx")) << c.operation;
    // The viewer pattern is "viewer-*", so the bare word without its dash must not match.
    EXPECT_FALSE(is_granted(c.operation, "viewer")) << c.operation;
    EXPECT_FALSE(is_granted(c.operation, "popout-1")) << c.operation;
  }
}

// Checks the shape of the resolved table: an entry whose window list is empty would be an
// operation that no label can reach.
TEST(Grants, TableHasOneEntryPerOperationWithAPattern) {
  const auto& grants = resolved_grants();
  for (std::size_t i = 0; i < grants.size(); ++i) {
    EXPECT_FALSE(grants[i].windows.empty()) << grants[i].operation;
    if (i > 0) {
      // Strictly less, not less or equal: this proves the table sorted by operation and free of
      // duplicates in one pass, since two entries with the same name would fail here.
      EXPECT_LT(grants[i - 1].operation, grants[i].operation);
    }
  }
  // An assertion that stops the test, because the lines below index the first two entries.
  ASSERT_EQ(capabilities().size(), 2u);
  EXPECT_EQ(capabilities()[0].identifier, "default");
  EXPECT_EQ(capabilities()[0].windows, "main");
  EXPECT_EQ(capabilities()[1].identifier, "viewer");
  EXPECT_EQ(capabilities()[1].windows, "viewer-*");
}

// A star stands for any run of characters, the empty one included, so "viewer-*" takes "viewer-".
// The whole label has to be used up: "xviewer-abc" fails at its front, and "aXbY" fails "a*b*c"
// for want of a final c.
TEST(Grants, LabelPatterns) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},   {"main", "main2", false},        {"main", "", false},
      {"viewer-*", "viewer-", true}, {"viewer-*", "viewer-abc", true}, {"viewer-*", "xviewer-abc", false},
      {"*-end", "a-b-end", true},    {"a*b*c", "aXbYc", true},        {"a*b*c", "aXbY", false},
      {"*", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(label_matches(c.pattern, c.label), c.match) << c.pattern << " " << c.label;
}

TEST(Grants, ViewerLabelReplacesOtherCharacters) {
  EXPECT_EQ(viewer_label("0b7f-AZ_9"), "viewer-0b7f-AZ_9");
  EXPECT_EQ(viewer_label("a b/c.d"), "viewer-a_b_c_d");
  // One "_" per character, not per byte.
  EXPECT_EQ(viewer_label("caf\xC3\xA9\xF0\x9F\x99\x82"), "viewer-caf__");
  // The cleaned label "viewer-x_y" must still fit the viewer pattern, or a pop-out would hold no
  // grants.
  EXPECT_TRUE(is_granted("window/close", viewer_label("x y")));
}

}  // namespace
}  // namespace lumora::platform
