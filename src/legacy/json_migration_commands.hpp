// The two commands that convert a legacy JSON store before its database is
// opened: the profile store in the application data folder, and a
// workspace store in the workspace's data folder. The workspace command
// refuses to seed an empty database for a workspace that was indexed
// before but whose folder holds neither database nor store.
#pragma once
#include "dispatch/registry.hpp"

namespace lumora::legacy {

void register_json_migration_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::legacy
