#include "pipeline/stage_pool.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/process_info.hpp"

namespace lumora::pipeline {

namespace {
// Below normal, but still well above idle work.
constexpr int LOWERED_NICE = 5;
}  // namespace

void prepare_stage_thread(const StagePoolOptions& options, std::size_t index) {
  platform::set_current_thread_name(options.name_prefix + "-" + std::to_string(index));
  if (!options.lower_priority) return;
  // On Linux a nice value belongs to the thread, addressed by its tid.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, tid);
  if (current == -1 && errno != 0) return;
  if (current < LOWERED_NICE) (void)::setpriority(PRIO_PROCESS, tid, LOWERED_NICE);
}

}  // namespace lumora::pipeline
