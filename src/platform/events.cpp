/*
 * Hands each event to per-stream queues that readers drain at their own pace. The hub's mutex
 * guards the list of streams, and each stream has its own mutex and condition variable for its
 * frames and closed flag. Where both are needed, the hub's lock is taken first; next_frame takes
 * only the stream's, so a waiting reader does not hold up the hub.
 */
#include "platform/events.hpp"

#include <algorithm>
#include <chrono>

namespace lumora::platform {

namespace {
// One event as a server-sent-event frame; data lines may not hold newlines,
// and JSON text written by us never does.
std::string frame(const std::string& event, const std::string& payload) {
  std::string f = "event: ";
  f += event;
  f += "\ndata: ";
  f += payload;
  f += "\n\n";
  return f;
}
constexpr std::size_t MAX_QUEUED_FRAMES = 10'000;
}  // namespace

std::shared_ptr<EventHub::Subscriber> EventHub::subscribe(std::string label) {
  auto sub = std::make_shared<Subscriber>();
  sub->label = std::move(label);
  std::lock_guard lock(mu_);
  subs_.push_back(sub);
  return sub;
}

// Only removes the stream from the list; the object lives on while a reader still holds its
// pointer.
void EventHub::unsubscribe(const std::shared_ptr<Subscriber>& sub) {
  std::lock_guard lock(mu_);
  subs_.erase(std::remove(subs_.begin(), subs_.end(), sub), subs_.end());
}

void EventHub::emit(const std::string& event, const std::string& payload_json, const std::string& target) {
  std::string f = frame(event, payload_json);
  std::lock_guard lock(mu_);
  for (auto& sub : subs_) {
    if (!target.empty() && sub->label != target) continue;
    std::lock_guard sl(sub->mu);
    // A stream that stopped reading must not grow without end.
    if (sub->frames.size() >= MAX_QUEUED_FRAMES) sub->frames.pop_front();
    sub->frames.push_back(f);
    sub->cv.notify_one();
  }
}

void EventHub::close_all() {
  std::lock_guard lock(mu_);
  for (auto& sub : subs_) {
    std::lock_guard sl(sub->mu);
    sub->closed = true;
    sub->cv.notify_all();
  }
}

std::size_t EventHub::subscriber_count() const {
  std::lock_guard lock(mu_);
  return subs_.size();
}

std::optional<std::string> EventHub::next_frame(Subscriber& sub, int timeout_ms) {
  std::unique_lock lock(sub.mu);
  // The condition is tested before sleeping, so a frame queued earlier returns at once.
  sub.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return sub.closed || !sub.frames.empty(); });
  // Tests the queue, not the closed flag: frames queued before close_all are still delivered, and
  // nullopt follows once they are gone.
  if (sub.frames.empty()) return std::nullopt;
  std::string f = std::move(sub.frames.front());
  sub.frames.pop_front();
  return f;
}

}  // namespace lumora::platform
