// The hook for fatal internal errors: a terminate handler and handlers for the
// crash signals. Each writes "[PANIC] <description>\n<stack trace>" to the log
// (target lumora_lib, when error records are enabled) and to standard error,
// then lets the process end as it would have.
#pragma once
#include <string>

namespace lumora::platform {

void install_fatal_hook();

// The text the hook writes for a description (without the trailing newline).
std::string panic_text(const std::string& description);

}  // namespace lumora::platform
