// The embedded interface: every file the entry page and the bundle refer to
// is in the table, and paths that name no file get the entry page.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/app_context.hpp"
#include "platform/assets.hpp"

namespace lumora::platform {
namespace {

// Collects the bundle file names mentioned in the page, scripts and stylesheets, then looks each
// one up in the table. find_asset is the check that matters, since resolve_asset answers an
// unknown path with the entry page and would hide a missing file.
TEST(Assets, EveryReferencedBundleFileResolves) {
  const EmbeddedAsset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  const std::string html = asset_identity_bytes(*index);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);

  // "/assets/x.js" in the page and the chunks; "./x.js" between chunks.
  const std::regex absolute(R"(/?assets/([A-Za-z0-9._-]+\.(js|css|woff2?|ttf|otf|png|svg|ico|wasm)))");
  // The quotes or backticks on both sides are part of the match, so only a complete string literal
  // counts; group 1 is the bare file name.
  const std::regex relative(R"(["'`]\./([A-Za-z0-9._-]+\.(js|css|woff2?|ttf|otf|png|svg|wasm))["'`])");
  std::set<std::string> referenced;
  std::size_t scripts = 0;
  for (const auto& a : embedded_assets()) {
    if (a.path.ends_with(".js")) ++scripts;
    if (!(a.path == "/index.html" || a.path.ends_with(".js") || a.path.ends_with(".css"))) continue;
    const std::string text = asset_identity_bytes(a);
    for (std::sregex_iterator it(text.begin(), text.end(), absolute), end; it != end; ++it)
      referenced.insert("/assets/" + (*it)[1].str());
    // A "./" name is relative to the file holding it, so it maps to /assets/ only for files stored
    // there: "./chunk-a1.js" inside /assets/main.js becomes /assets/chunk-a1.js.
    if (a.path.starts_with("/assets/"))
      for (std::sregex_iterator it(text.begin(), text.end(), relative), end; it != end; ++it)
        referenced.insert("/assets/" + (*it)[1].str());
  }
  EXPECT_GE(scripts, 1u);
  // With an empty set the loop below would run zero times and pass without checking a single path.
  EXPECT_FALSE(referenced.empty());
  for (const auto& path : referenced) {
    const EmbeddedAsset* a = find_asset(path);
    // Must be an ASSERT, because a is dereferenced below.
    ASSERT_NE(a, nullptr) << path << " is referenced but not embedded";
    EXPECT_EQ(resolve_asset(path), a);
    EXPECT_FALSE(asset_identity_bytes(*a).empty()) << path;
  }
}

TEST(Assets, EveryEntryDecodesAndHasItsType) {
  for (const auto& a : embedded_assets()) {
    EXPECT_TRUE(a.path.starts_with("/")) << a.path;
    EXPECT_FALSE(a.mime.empty()) << a.path;
    EXPECT_FALSE(a.etag.empty()) << a.path;
    if (a.path.ends_with(".js")) {
      // A prefix test leaves room for parameters after the type, such as a charset.
      EXPECT_TRUE(a.mime.starts_with("text/javascript")) << a.mime;
    }
    if (a.path.ends_with(".css")) {
      EXPECT_TRUE(a.mime.starts_with("text/css")) << a.mime;
    }
    if (a.brotli) {
      EXPECT_FALSE(asset_identity_bytes(a).empty()) << a.path;
    }
  }
}

TEST(Assets, OtherPathsFallBackToTheEntryPage) {
  const EmbeddedAsset* index = find_asset("/index.html");
  ASSERT_NE(index, nullptr);
  // The near misses pin down exact matching: a shortened extension, different letter case and an
  // extra suffix must not find an entry.
  for (const char* path : {"/", "", "/settings", "/workspace/1/folder/2", "/assets/missing-abc123.js",
                           "/index.htm", "/ASSETS/index.js", "/favicon.ico.bak"}) {
    // The root and the empty path are checked only through resolve_asset; the others must also
    // fail the direct lookup.
    if (std::string_view(path) != "/" && std::string_view(path) != "") {
      EXPECT_EQ(find_asset(path), nullptr) << path;
    }
    // Compares pointers, so the result must be the table's own index entry.
    EXPECT_EQ(resolve_asset(path), index) << path;
  }
}

TEST(AppContext, IdentityAndMainWindow) {
  const AppContext c = app::build_generated_context();
  EXPECT_EQ(c.product_name, "lumora");
  EXPECT_EQ(c.identifier, "com.lumoraapp.lumora");
  EXPECT_EQ(c.package_name, "lumora");
  EXPECT_EQ(c.description, "lumora. \xE2\x80\x94 visual reference manager");
  // Counts bytes, not characters: the dash takes three bytes in UTF-8, so 34 characters give 36.
  EXPECT_EQ(c.description.size(), 36u);
  EXPECT_EQ(c.version, LUMORA_VERSION);
  // Stops the test before windows[0] is read from an empty list.
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowSettings& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "lumora.");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.page, "index.html");
  EXPECT_TRUE(w.transparent);
  EXPECT_TRUE(w.decorations && w.resizable && w.visible && w.focus && w.drag_drop);
  EXPECT_FALSE(w.zoom_hotkeys);
  // Vector equality also fixes the order and rules out extra entries.
  EXPECT_EQ(c.capabilities, (std::vector<std::string>{"default", "viewer"}));
}

}  // namespace
}  // namespace lumora::platform
