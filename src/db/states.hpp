// The managed states that hold the open profile and workspace databases.
// Each is one shared cell: a poisonable lock around an optional handle.
// Start-up registers both empty; the workspace commands fill and empty
// them; the command helpers and the exit step only copy the handle out.
#pragma once
#include <memory>

#include "db/connection.hpp"
#include "base/mutex.hpp"

namespace lumora::db {

using DbCell = Mutex<WorkspaceDbHandle>;  // a null handle: nothing open

struct WorkspaceDbState {
  static constexpr const char* state_name = "WorkspaceDbState";
  std::shared_ptr<DbCell> cell = std::make_shared<DbCell>();
};

struct ProfileDbState {
  static constexpr const char* state_name = "ProfileDbState";
  std::shared_ptr<DbCell> cell = std::make_shared<DbCell>();
};

}  // namespace lumora::db
