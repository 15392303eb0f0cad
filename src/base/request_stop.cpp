/*
 * Keeps a per-thread stack of stop checks, linked through the Scope objects themselves. Only the
 * innermost is asked, and its first reason is stored in the scope for later calls.
 */
#include "base/request_stop.hpp"

#include <fmt/format.h>

namespace lumora::request_stop {
namespace {
thread_local Scope* innermost = nullptr;
}  // namespace

// Scopes must end in reverse order on the thread that made them, since the destructor restores the
// saved outer pointer.
Scope::Scope(Check check) : check_(std::move(check)), outer_(innermost) { innermost = this; }
Scope::~Scope() { innermost = outer_; }

std::optional<std::string> reason() {
  Scope* s = innermost;
  if (!s) return std::nullopt;
  if (!s->reason_ && s->check_) s->reason_ = s->check_();
  return s->reason_;
}

const std::string* stopped_reason() {
  Scope* s = innermost;
  return s && s->reason_ ? &*s->reason_ : nullptr;
}

Check deadline_check(std::chrono::steady_clock::time_point until, std::chrono::milliseconds limit) {
  return [until, limit]() -> std::optional<std::string> {
    if (std::chrono::steady_clock::now() < until) return std::nullopt;
    const auto ms = limit.count();
    // A limit of 30000 reads "30 s", one of 1500 reads "1500 ms".
    if (ms % 1000 == 0) return fmt::format("it ran past its {} s deadline", ms / 1000);
    return fmt::format("it ran past its {} ms deadline", ms);
  };
}

}  // namespace lumora::request_stop
