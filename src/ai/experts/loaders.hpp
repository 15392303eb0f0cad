// The loading steps of the built-in experts, installed into the resident
// pool's table at start-up.
#pragma once

namespace lumora::ai::experts {

// Each loader first makes sure the process's runtime is loaded (its own
// texts when it is missing or refused), then opens its component's files.
void register_expert_loaders();

}  // namespace lumora::ai::experts
