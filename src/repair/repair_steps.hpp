// A test seam: every repair announces its steps here, so crash tests can
// end a forked child at any one of them. Without a hook it costs a load.
#pragma once
#include <string_view>

namespace lumora::repair {

using StepHook = void (*)(std::string_view step);
// Returns the previous hook.
StepHook set_step_hook_for_tests(StepHook hook);
void repair_step(std::string_view step);

}  // namespace lumora::repair
