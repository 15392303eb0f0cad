// The generated trees and fresh databases of the indexing benchmarks: N
// files of 4 bytes named imgN.jpg in 1,000 folders (10 groups of 100).
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "db/connection.hpp"

namespace lumora::bench {

inline constexpr int TREE_FOLDERS = 1000;

inline std::string tree_folder(int d) { return "d" + std::to_string(d / 100) + "/f" + std::to_string(d); }

inline void make_tree(const std::filesystem::path& root, int files) {
  std::filesystem::remove_all(root);
  for (int d = 0; d < TREE_FOLDERS; ++d) std::filesystem::create_directories(root / tree_folder(d));
  for (int i = 0; i < files; ++i)
    std::ofstream(root / tree_folder(i % TREE_FOLDERS) / ("img" + std::to_string(i) + ".jpg")) << "jpg!";
}

inline db::WorkspaceDbHandle fresh_db(const std::filesystem::path& dir) {
  std::filesystem::remove_all(dir);
  auto db = db::WorkspaceDb::open(dir / "lumora-db.sqlite");
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().display().c_str());
    std::exit(1);
  }
  return *db;
}

}  // namespace lumora::bench
