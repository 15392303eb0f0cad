// The open profile or workspace database as a shared handle, with the
// state's lock released before it returns.
#pragma once
#include "db/commands/helpers.hpp"

namespace lumora::db::commands {

inline Result<db::WorkspaceDbHandle, std::string> lock_profile_db(db::ProfileDbState& state) {
  return take_handle(*state.cell, PROFILE_TEXTS);
}

inline Result<db::WorkspaceDbHandle, std::string> lock_workspace_db(db::WorkspaceDbState& state) {
  return take_handle(*state.cell, WORKSPACE_TEXTS);
}

}  // namespace lumora::db::commands
