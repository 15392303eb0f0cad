// The per-workspace cache of duplicate image groups. Reads that filter by
// duplicates fill it; writers of perceptual hashes drop a workspace's entry
// so the next read regroups from the database.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/mutex.hpp"

namespace lumora::db::commands {

// One workspace's groups, with the signature (hashed-image count and their
// latest updatedAt) under which they were loaded.
struct DuplicateCacheEntry {
  std::string workspaceId;
  std::int64_t hashedCount = 0;
  std::string latestUpdatedAt;
  std::vector<std::vector<std::string>> groups;
  std::vector<std::string> memberIds;
  std::unordered_set<std::string> memberIdSet;
};

// Managed state `duplicateState`: workspace id -> entry, empty at start.
struct DuplicateState {
  static constexpr const char* state_name = "DuplicateState";
  std::shared_ptr<Mutex<std::unordered_map<std::string, DuplicateCacheEntry>>> cache =
      std::make_shared<Mutex<std::unordered_map<std::string, DuplicateCacheEntry>>>();
};

// Removes the workspace's entry if there is one. A poisoned lock leaves the
// cache alone: nothing fails and nothing is answered.
void invalidate_duplicate_cache(DuplicateState& state, const std::string& workspace_id);

}  // namespace lumora::db::commands
