// A host for tests: windows that record what was asked of them, a post
// queue drained by hand, and exit requests routed through the handler.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/host.hpp"

namespace lumora::test {

// Stands in for the desktop: windows log the calls made on them, posted work waits in a queue, and
// exit requests pass through the stored event handler. Nothing runs by itself, since run only
// stores the handler and returns at once; a test drives the host with drain and request_exit. The
// mutex guards the post queue alone, so other threads may post, while windows and the public
// fields have no lock.
class FakeWindow final : public platform::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  Status show() override { return record("show"); }
  Status unminimize() override { return record("unminimize"); }
  Status set_focus() override { return record("set_focus"); }
  Status hide() override { return record("hide"); }
  Status set_decorations(bool on) override { return record(on ? "decorations_on" : "decorations_off"); }
  Result<std::uintptr_t> native_handle() override {
    if (!has_handle) return err("window not realized");
    return std::uintptr_t{42};
  }
  std::vector<std::string> calls;
  bool fail = false;
  bool has_handle = true;

 private:
  Status record(std::string c) {
    // Logged before the failure check, so a call that is told to fail still shows up in calls.
    calls.push_back(std::move(c));
    if (fail) return err("failed");
    return {};
  }
  std::string label_;
};

// The window and post handling every test host shares.
class FakeHostBase : public platform::Host {
 public:
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    posted_.push_back(std::move(fn));
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  Status create_window(const platform::WindowConfig& c) override {
    // A second window with the same label destroys the first, and pointers got from window or fake
    // for it dangle.
    windows_[c.label] = std::make_unique<FakeWindow>(c.label);
    return {};
  }
  platform::Window* window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  // Throws for an unknown label, where window returns null.
  FakeWindow* fake(const std::string& label) { return windows_.at(label).get(); }
  // Runs what was posted, on the calling thread.
  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu_);
        if (posted_.empty()) return;
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      // Called with the lock released, so the function may post again without deadlock. What it
      // posts runs in this same drain, which ends only when the queue is empty.
      fn();
    }
  }

 private:
  // The thread that constructs the host counts as the main thread.
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex mu_;
  std::deque<std::function<void()>> posted_;
  std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
};

class FakeHost final : public FakeHostBase {
 public:
  Status build_tray(platform::TrayConfig c) override {
    tray = std::move(c);
    // Set even when tray_error makes the call fail, so it shows that a build was tried.
    tray_built = true;
    return tray_error.empty() ? Status{} : Status(err(tray_error));
  }
  void set_signal_handler(std::function<void()> h) override { signal_handler = std::move(h); }
  void request_exit(int code) override {
    platform::RunEvent ev{platform::RunEvent::Kind::ExitRequested, code, {}};
    // The handler gets the event by reference and can set prevented. A refused exit sends no Exit
    // event and leaves exit_code unset; with no handler stored, the exit goes through.
    if (on_event) on_event(ev);
    if (ev.prevented) {
      ++refused_exits;
      return;
    }
    platform::RunEvent fin{platform::RunEvent::Kind::Exit, code, {}};
    if (on_event) on_event(fin);
    exit_code = code;
  }
  int run(std::function<void(platform::RunEvent&)> h) override {
    on_event = std::move(h);
    return 0;
  }

  std::function<void(platform::RunEvent&)> on_event;
  std::function<void()> signal_handler;
  platform::TrayConfig tray;
  bool tray_built = false;
  std::string tray_error;
  int refused_exits = 0;
  std::optional<int> exit_code;
};

}  // namespace lumora::test
