// A folder of generated JPEGs as pending image rows of a fresh workspace,
// for the benchmarks that run the thumbnail phase over it.
#pragma once
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/connection.hpp"

namespace lumora::bench {

// The *.jpg files of `dir`, by name.
inline std::vector<std::string> jpg_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".jpg") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads every file once, so that each run starts from the page cache.
inline void warm_files(const std::filesystem::path& dir, const std::vector<std::string>& names) {
  std::vector<char> sink(1 << 20);
  for (const auto& n : names) {
    std::ifstream in(dir / n, std::ios::binary);
    while (in.read(sink.data(), std::streamsize(sink.size()))) {}
  }
}

// One pending image row per name at the root folder: ids "bench000000" on.
inline void insert_pending_images(db::WorkspaceDb& db, const std::vector<std::string>& names,
                                  const std::string& workspace_id) {
  auto w = db.lock_writer();
  auto tx = db::Transaction::begin(**w, db::Transaction::Mode::Immediate);
  {
    auto st = (*w)->prepare(
        "INSERT INTO entities (id, kind, workspaceId, path, name, nameLower, fileType, extension, createdAt, "
        "updatedAt) VALUES (?1, 'file', ?4, '/', ?2, ?2, 'image', 'jpg', ?3, ?3)");
    for (std::size_t i = 0; i < names.size(); ++i) {
      char id[32];
      std::snprintf(id, sizeof id, "bench%06zu", i);
      (void)st->reset();
      (void)st->bind_text(1, id);
      (void)st->bind_text(2, names[i]);
      (void)st->bind_text(3, "2026-01-01T00:00:00.000Z");
      (void)st->bind_text(4, workspace_id);
      (void)st->step();
    }
  }
  (void)tx->commit();
}

}  // namespace lumora::bench
