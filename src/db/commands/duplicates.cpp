#include "db/commands/duplicates.hpp"

namespace lumora::db::commands {

void invalidate_duplicate_cache(DuplicateState& state, const std::string& workspace_id) {
  auto guard = state.cache->lock();
  if (guard.poisoned()) return;
  guard->erase(workspace_id);
}

}  // namespace lumora::db::commands
