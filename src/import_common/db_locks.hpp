// The open profile or workspace database as a shared handle, with the
// state's lock released before it returns.
#pragma once
#include "db/commands/helpers.hpp"

namespace lumora::import_common {

inline Result<db::WorkspaceDbHandle, std::string> lock_profile_db(db::ProfileDbState& state) {
  return db::commands::take_handle(*state.cell, db::commands::PROFILE_TEXTS);
}

inline Result<db::WorkspaceDbHandle, std::string> lock_workspace_db(db::WorkspaceDbState& state) {
  return db::commands::take_handle(*state.cell, db::commands::WORKSPACE_TEXTS);
}

}  // namespace lumora::import_common
