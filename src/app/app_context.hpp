// The application's fixed configuration, made once at start: identity,
// version, the window that opens at start, the enabled capabilities and the
// updater's settings. Nothing changes it at run time.
#pragma once
#include "platform/context.hpp"

namespace lumora::app {

platform::AppContext build_generated_context();

}  // namespace lumora::app
