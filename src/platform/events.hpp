// Events to windows: each open event stream belongs to a window label; an
// event goes to every stream, or to the streams of one label.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lumora::platform {

class EventHub {
 public:
  struct Subscriber {
    std::string label;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> frames;  // ready-made server-sent-event frames
    bool closed = false;
  };

  std::shared_ptr<Subscriber> subscribe(std::string label);
  void unsubscribe(const std::shared_ptr<Subscriber>& sub);

  // payload_json is JSON text; target empty: every window.
  void emit(const std::string& event, const std::string& payload_json, const std::string& target = {});
  // Wakes every stream and makes them end (at shutdown).
  void close_all();
  std::size_t subscriber_count() const;

  // Waits up to timeout_ms for a frame; nullopt on timeout or when closed.
  static std::optional<std::string> next_frame(Subscriber& sub, int timeout_ms);

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Subscriber>> subs_;
};

}  // namespace lumora::platform
