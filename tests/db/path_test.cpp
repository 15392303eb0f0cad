/*
 * Runs normalize_path over a table of inputs: backslashes become slashes, repeated slashes
 * collapse and a trailing slash goes, except when it is the whole path.
 */
#include "db/path.hpp"

#include <gtest/gtest.h>

namespace lumora::db {
namespace {

TEST(NormalizePath, Cases) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Dot segments, letter case and spaces stay as given. A drive root loses its slash, so C:/
  // becomes C:.
  const Case cases[] = {
      {"", ""},
      {"/", "/"},
      {"//", "/"},
      {"\\\\", "/"},
      {"\\", "/"},
      {"/\\//\\", "/"},
      {"a/", "a"},
      {"a//b///c/", "a/b/c"},
      {"a\\/b", "a/b"},
      {"C:\\Users\\", "C:/Users"},
      {"C:\\", "C:"},
      {"C:/", "C:"},
      {"\\\\server\\share", "/server/share"},
      {"./a/../b", "./a/../b"},
      {"D:/Photos", "D:/Photos"},
      {"d:/photos", "d:/photos"},
      {"/Photos/", "/Photos"},
      {" a / ", " a / "},
      {"/home/u/Caf\xC3\xA9/", "/home/u/Caf\xC3\xA9"},
      {"/\xE5\x86\x99\xE7\x9C\x9F\\\\\xF0\x9F\x93\xB7//", "/\xE5\x86\x99\xE7\x9C\x9F/\xF0\x9F\x93\xB7"},
  };
  for (const auto& c : cases) {
    const std::string once = normalize_path(c.in);
    EXPECT_EQ(once, c.out) << '"' << c.in << '"';
    // Normalizing a stored path again must not change it.
    EXPECT_EQ(normalize_path(once), once) << "not idempotent for \"" << c.in << '"';
  }
}

}  // namespace
}  // namespace lumora::db
