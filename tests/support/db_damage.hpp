// Damage that a quick look at a database file does not see.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/sqlite.hpp"

namespace lumora::test {

// Every page but the schema's overwritten: the quick probe still passes.
inline void overwrite_pages_mid_file(const std::filesystem::path& file) {
  std::vector<std::int64_t> pages;
  std::int64_t page_size = 0;
  {
    auto c = db::Connection::open(file, SQLITE_OPEN_READONLY);
    ASSERT_TRUE(c);
    auto size = c->prepare("PRAGMA page_size");
    ASSERT_TRUE(size && size->step() && *size->get_int64(0) > 0);
    page_size = *size->get_int64(0);
    auto st = c->prepare("SELECT pageno FROM dbstat WHERE name NOT IN ('sqlite_schema', 'sqlite_master')");
    ASSERT_TRUE(st);
    while (true) {
      auto row = st->step();
      ASSERT_TRUE(row);
      if (!*row) break;
      pages.push_back(*st->get_int64(0));
    }
  }
  ASSERT_GT(pages.size(), 20u);
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  const std::string junk(std::size_t(page_size), char(0xA5));
  for (auto p : pages) {
    f.seekp((p - 1) * page_size);
    f.write(junk.data(), std::streamsize(junk.size()));
  }
}

}  // namespace lumora::test
