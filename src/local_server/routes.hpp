// The extension server's router: its guard and cross-origin layer, and the
// nine routes (status, workspaces, folders, tags, import, pending imports).
//
// Log target: lumora_lib::local_server::routes.
#pragma once
#include <memory>
#include <string>

#include "local_server/mod.hpp"

namespace lumora::platform {
class GuardedServer;
}

namespace lumora::local_server {

inline constexpr int MAX_PARALLEL_DOWNLOADS = 4;

// Registers the guard and every route on the server, each bound to the state.
void build_router(platform::GuardedServer& server, std::shared_ptr<ServerState> state);

// The queue's time stamp: UTC, "+00:00", the fewest of 0, 3, 6 or 9
// fraction digits that show the instant exactly.
std::string queue_timestamp_now();

}  // namespace lumora::local_server
