// The application handle: what commands, handlers and setup reach through
// "app": the host (main loop, windows, tray), the managed states, the fixed
// configuration, the event hub and the application's folders.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "platform/context.hpp"
#include "platform/events.hpp"
#include "platform/host.hpp"
#include "platform/state_store.hpp"
#include "base/result.hpp"

namespace lumora::platform {

class App {
 public:
  App(Host& host, AppContext context) : host_(host), context_(std::move(context)) {}

  Host& host() { return host_; }
  StateStore& states() { return states_; }
  const AppContext& context() const { return context_; }
  EventHub& events() { return events_; }

  Result<std::filesystem::path> app_data_dir() const;
  Result<std::filesystem::path> app_log_dir() const;

  // Requests the exit from any thread.
  void exit(int code) {
    host_.post([this, code] { host_.request_exit(code); });
  }

 private:
  Host& host_;
  AppContext context_;
  StateStore states_;
  EventHub events_;
};

}  // namespace lumora::platform
