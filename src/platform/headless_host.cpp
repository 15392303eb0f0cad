// The host without a display: a task queue drained on the thread that calls
// run(), no windows and no tray. Signals reach the loop through a pipe
// written by an async-signal-safe handler.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/host.hpp"
#include "platform/desktop_facilities.hpp"
#include "platform/process_info.hpp"

namespace lumora::platform {

namespace {

// Read end first, write end second. It sits at file scope because a signal handler receives no
// object to find it through; both ends stay -1 until set_signal_handler opens them.
int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const char b = 1;
  ssize_t n = ::write(g_signal_pipe[1], &b, 1);
  (void)n;
}

class HeadlessHost final : public Host, public DesktopFacilities {
 public:
  ~HeadlessHost() override {
    // Set before the wake-up byte is written: the thread blocked in read then sees the flag and
    // returns. In the other order it could take the byte for a signal, block again and leave join
    // waiting.
    stop_signals_ = true;
    if (signal_thread_.joinable()) {
      on_signal(0);
      signal_thread_.join();
    }
  }

  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }

  // run() stores main_id_ before it sets running_, so a thread that reads true here also sees the
  // finished id. Before and after the loop the answer is false, even on the thread that calls
  // run().
  bool on_main_thread() const override { return running_ && std::this_thread::get_id() == main_id_; }

  Status create_window(const WindowConfig&) override { return err("no display: windows are not available"); }
  // No system clipboard without a display; a test harness may ask for one
  // inside the process instead.
  Clipboard* clipboard() override {
    // The environment is looked at once, on the first call; without the variable every later call
    // returns null too. The host keeps ownership.
    std::call_once(clipboard_once_, [this] {
      if (std::getenv(TEST_CLIPBOARD_ENV)) test_clipboard_ = std::make_unique<MemoryClipboard>();
    });
    return test_clipboard_.get();
  }
  Window* window(std::string_view) override { return nullptr; }
  Status build_tray(TrayConfig) override { return {}; }  // nowhere to show one

  void set_signal_handler(std::function<void()> handler) override {
    signal_handler_ = std::move(handler);
    // A later call only replaces the handler; the pipe and thread are set up once.
    if (signal_thread_.joinable()) return;
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
    signal_thread_ = std::thread([this] {
      set_current_thread_name("lumora-signals");
      char b;
      while (::read(g_signal_pipe[0], &b, 1) == 1 || errno == EINTR) {
        if (stop_signals_) return;
        // The handler is read when the task runs, so a signal still queued reaches the newest one.
        post([this] {
          if (signal_handler_) signal_handler_();
        });
      }
    });
  }

  void request_exit(int code) override {
    // Takes no lock and wakes nobody: call it from a task, since run() looks at exited_ only
    // between tasks. Tasks still queued then are not run.
    if (exited_) return;
    RunEvent ev{RunEvent::Kind::ExitRequested, code, {}};
    if (on_event_) on_event_(ev);
    if (ev.prevented) return;
    finish(code);
  }

  int run(std::function<void(RunEvent&)> on_event) override {
    on_event_ = std::move(on_event);
    main_id_ = std::this_thread::get_id();
    running_ = true;
    std::unique_lock lock(mu_);
    while (!exited_) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      // Released while the task runs, because a task that calls post() needs the same mutex.
      lock.unlock();
      fn();
      lock.lock();
    }
    running_ = false;
    return exit_code_;
  }

 private:
  void finish(int code) {
    // Set before the event goes out, so a request_exit made from the Exit handler returns at once.
    exited_ = true;
    exit_code_ = code;
    RunEvent ev{RunEvent::Kind::Exit, code, {}};
    if (on_event_) on_event_(ev);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::function<void(RunEvent&)> on_event_;
  std::function<void()> signal_handler_;
  std::thread signal_thread_;
  std::atomic<bool> stop_signals_{false};
  std::atomic<bool> running_{false};
  std::thread::id main_id_;
  bool exited_ = false;
  int exit_code_ = 0;
  std::once_flag clipboard_once_;
  std::unique_ptr<MemoryClipboard> test_clipboard_;
};

}  // namespace

std::unique_ptr<Host> make_headless_host() { return std::make_unique<HeadlessHost>(); }

}  // namespace lumora::platform
