// The drop parsers: URI lists, the image address in a page fragment and
// link texts, fed what file managers and browsers send and what they should
// never send.
#include <gtest/gtest.h>

#include <string>

#include "intake/drop_shared.hpp"

namespace lumora::intake {
namespace {

TEST(DropUriList, ReadsLocalFilesAndPassesOverTheRest) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> paths;
    std::size_t warnings;
  };
  // Two kinds of skipped entries are told apart. Comments, web links and other non-file lines are
  // dropped silently, while a file address that can't be used adds one warning: another host, a
  // broken or cut-off escape, a relative path or none at all. Bytes are judged after decoding, so
  // %0A is refused as a control byte and %FF as invalid UTF-8, though the address itself is plain
  // ASCII.
  const std::vector<Case> cases = {
      {"CRLF, comment, empty lines", "# a comment\r\nfile:///a/one.png\r\n\r\nfile:///b/two.jpg\r\n", {"/a/one.png", "/b/two.jpg"}, 0},
      {"localhost and percent-encoding", "file://localhost/a/with%20space.png\n", {"/a/with space.png"}, 0},
      {"upper-case scheme and host", "FILE://LOCALHOST/x.png", {"/x.png"}, 0},
      {"file:/path form", "file:/a/b.png", {"/a/b.png"}, 0},
      {"UTF-8 name", "file:///a/%C3%A9t%C3%A9.png", {"/a/\xC3\xA9t\xC3\xA9.png"}, 0},
      {"another host", "file://server/share/x.png\nfile:///ok.png", {"/ok.png"}, 1},
      {"bad percent-encoding", "file:///a/%zz.png\nfile:///a/%4", {}, 2},
      {"NUL and control bytes", "file:///a/%00b.png\nfile:///a/%0Ab.png", {}, 2},
      {"not UTF-8", "file:///a/%FF.png", {}, 1},
      {"web links are not files", "https://example.com/x.png\nhttp://a/b", {}, 0},
      {"relative", "file:a/b.png", {}, 1},
      {"host without path", "file://localhost", {}, 1},
      {"query and fragment dropped", "file:///a/b.png?x=1#y", {"/a/b.png"}, 0},
      {"file manager's copied files", "copy\nfile:///a/b.png", {"/a/b.png"}, 0},
      {"empty", "", {}, 0},
  };
  for (const auto& c : cases) {
    // A bad entry does not end the parse: in the case with another host, the first line gives a
    // warning and the second still gives its path.
    auto got = parse_uri_list(c.text);
    EXPECT_EQ(got.paths, c.paths) << c.what;
    EXPECT_EQ(got.warnings.size(), c.warnings) << c.what;
  }
}

TEST(DropUriList, TenThousandEntriesAreReadInOrder) {
  std::string text;
  // The numbers make each path unique, so the first and last entries together with the size show
  // that nothing was cut off at either end.
  for (int i = 0; i < 10'000; ++i) text += "file:///pics/" + std::to_string(i) + ".png\r\n";
  auto got = parse_uri_list(text);
  ASSERT_EQ(got.paths.size(), 10'000u);
  EXPECT_EQ(got.paths.front(), "/pics/0.png");
  EXPECT_EQ(got.paths.back(), "/pics/9999.png");
}

TEST(DropHtml, FindsTheFirstUsableImageAddress) {
  struct Case {
    const char* what;
    std::string html;
    std::optional<std::string> url;
  };
  // An address counts if it is an absolute web link in a real src attribute; anything else moves
  // the search on to the next src or the next tag. A missing closing quote is tolerated as long as
  // the tag's bracket ends the value, but a tag without a bracket gives nothing. The javascript
  // case needs the x delimiter because its text contains a parenthesis followed by a quote, which
  // would end a plain raw string.
  const std::vector<Case> cases = {
      {"double quotes, &amp; decoded", R"(<p><img alt="x" src="https://ex.com/a.jpg?w=1&amp;h=2"></p>)",
       "https://ex.com/a.jpg?w=1&h=2"},
      {"upper case, apostrophes", "<IMG SRC='https://ex.com/B.PNG'>", "https://ex.com/B.PNG"},
      {"bare value ends at the bracket", "<img src=https://ex.com/c.gif>", "https://ex.com/c.gif"},
      {"data-src and srcset passed over", R"(<img data-src="https://ex.com/d.jpg" srcset="https://ex.com/e.jpg 2x">)",
       std::nullopt},
      {"data: URL", R"(<img src="data:image/png;base64,AAAA">)", std::nullopt},
      {"javascript:", R"x(<img src="javascript:alert(1)">)x", std::nullopt},
      {"relative address", R"(<img src="/img/a.png">)", std::nullopt},
      {"own pages refused, next tag taken",
       R"(<img src="http://asset.localhost/x.png"><img src="https://ex.com/f.png">)", "https://ex.com/f.png"},
      {"second src of a tag", R"(<img src="/rel.png" src="https://ex.com/g.png">)", "https://ex.com/g.png"},
      {"no image", "<p>hello</p>", std::nullopt},
      {"unclosed tag", R"(<img src="https://ex.com/h.png")", std::nullopt},
      {"quote runs to the tag's end", R"(<img src="https://ex.com/i.png>)", "https://ex.com/i.png"},
      {"only whitespace after src=", "<img src=   >", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_html_image_url(c.html), c.url) << c.what;
}

// Writes each code unit with its low byte first, so U+00E9 becomes E9 00. Units are not checked
// for pairing, which lets a test build malformed text.
std::string utf16le(std::u16string_view s, bool bom) {
  std::string out;
  if (bom) out += "\xff\xfe";
  for (char16_t u : s) {
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

TEST(DropLinkText, DecodesLinkTargetsInBothEncodings) {
  const std::string with_title = utf16le(u"https://ex.com/a.png\nA title", false);
  EXPECT_TRUE(looks_like_utf16(with_title));
  // The second argument is true for UTF-16 input. The title after the line break is cut off,
  // leaving the address alone.
  EXPECT_EQ(decode_link_bytes(with_title, true, true), "https://ex.com/a.png");
  // The byte order mark must not show up in the decoded text.
  const std::string bom_only = utf16le(u"https://ex.com/\u00e9.png", true);
  EXPECT_EQ(decode_link_bytes(bom_only, true, true), "https://ex.com/\xC3\xA9.png");
  // An unpaired surrogate becomes U+FFFD; a NUL ends the text.
  const std::string broken = utf16le(std::u16string(u"https://x/") + char16_t(0xd800) + u"a" + char16_t(0) + u"tail", false);
  EXPECT_EQ(decode_link_bytes(broken, true, true), "https://x/\xEF\xBF\xBD" "a");
  EXPECT_FALSE(looks_like_utf16("https://ex.com/"));
  EXPECT_EQ(decode_link_bytes("https://ex.com/x\r\ntitle", false, true), "https://ex.com/x");
  // A byte that is not valid UTF-8 is replaced, and the text before it is kept instead of the
  // whole input being refused.
  EXPECT_EQ(decode_link_bytes(std::string("odd\xff", 4), false, false), "odd\xEF\xBF\xBD");
}

TEST(DropLinkText, OnlyHttpLinksCount) {
  EXPECT_EQ(http_link("  https://ex.com/a  \n"), "https://ex.com/a");
  EXPECT_EQ(http_link("http://ex.com"), "http://ex.com");
  // The scheme is compared with its letter case here, unlike in URI lists, where an upper-case
  // FILE is accepted.
  EXPECT_FALSE(http_link("HTTPS://ex.com"));
  EXPECT_FALSE(http_link("ftp://ex.com"));
  EXPECT_FALSE(http_link("just some words"));
  EXPECT_FALSE(http_link(""));
}

}  // namespace
}  // namespace lumora::intake
