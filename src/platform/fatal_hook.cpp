#include "platform/fatal_hook.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <typeinfo>

#include "base/log.hpp"

namespace lumora::platform {
namespace {

constexpr int MAX_FRAMES = 64;
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<bool> g_installed{false};
// The thread that is reporting; a second fatal error elsewhere waits for it
// to end the process, one on the same thread ends it at once.
std::atomic<pid_t> g_reporter{0};
volatile sig_atomic_t g_fatal_signal = 0;
char* g_alt_stack = nullptr;  // held here so leak checkers see it in use

enum class Claim { First, SameThread, OtherThread };

Claim claim_report() {
  const pid_t self = ::gettid();
  pid_t expected = 0;
  if (g_reporter.compare_exchange_strong(expected, self)) return Claim::First;
  return expected == self ? Claim::SameThread : Claim::OtherThread;
}

[[noreturn]] void wait_for_reporter() {
  for (;;) ::pause();
}

void write_stderr(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
  }
  return "unknown";
}

// Logs the report when error records are enabled. Allocates, so it comes
// after the plain write to standard error. A lock held by the crashed code
// is waited for only briefly.
void log_report(const std::string& description, void* const* frames, int count, bool from_signal) {
  if (!log::enabled(log::Level::Error)) return;
  std::string text = panic_text(description);
  if (char** symbols = ::backtrace_symbols(frames, count)) {
    for (int i = 0; i < count; ++i) {
      text += '\n';
      text += symbols[i];
    }
    std::free(symbols);
  }
  if (!from_signal) {
    log::write(log::Level::Error, "lumora_lib", text);
    return;
  }
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (log::try_write(log::Level::Error, "lumora_lib", text)) return;
    const timespec step{0, 10'000'000};
    ::nanosleep(&step, nullptr);
  }
}

std::string demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string result = (status == 0 && out) ? out : name;
  std::free(out);
  return result;
}

std::string describe_current_exception() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) return "terminate called without an active exception";
  std::string text = "uncaught exception of type " + demangle(type->name());
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      text += ": ";
      text += e.what();
    } catch (...) {
    }
  }
  return text;
}

[[noreturn]] void on_terminate() {
  // abort() below must end the process, not come back as a second report.
  ::signal(SIGABRT, SIG_DFL);
  switch (claim_report()) {
    case Claim::First: break;
    case Claim::SameThread: std::abort();
    case Claim::OtherThread: wait_for_reporter();
  }
  const std::string description = describe_current_exception();
  const std::string line = panic_text(description) + "\n";
  write_stderr(line.data(), line.size());
  void* frames[MAX_FRAMES];
  const int count = ::backtrace(frames, MAX_FRAMES);
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  log_report(description, frames, count, false);
  std::abort();
}

// Ends the process by the fatal signal with its default action.
[[noreturn]] void die_by(int sig) {
  ::signal(sig, SIG_DFL);
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // not reached for these signals
}

// Logging after a crash may block for good (a heap lock held by the crashed
// code); the alarm makes sure the process still dies of its own signal.
void on_watchdog(int) { die_by(g_fatal_signal); }

void on_signal(int sig, siginfo_t*, void*) {
  switch (claim_report()) {
    case Claim::First: break;
    case Claim::SameThread: die_by(sig);
    case Claim::OtherThread: wait_for_reporter();
  }
  g_fatal_signal = sig;

  // "[PANIC] signal SIGSEGV (11)\n", built without allocating.
  char line[96];
  std::size_t len = 0;
  auto put = [&](const char* s) {
    while (*s && len < sizeof line) line[len++] = *s++;
  };
  char digits[12];
  int nd = 0;
  for (int v = sig; v > 0 && nd < 11; v /= 10) digits[nd++] = static_cast<char>('0' + v % 10);
  char number[12];
  for (int i = 0; i < nd; ++i) number[i] = digits[nd - 1 - i];
  number[nd] = '\0';
  put("[PANIC] signal ");
  put(signal_name(sig));
  put(" (");
  put(number);
  put(")\n");
  write_stderr(line, len);

  void* frames[MAX_FRAMES];
  const int count = ::backtrace(frames, MAX_FRAMES);
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);

  struct sigaction watchdog {};
  watchdog.sa_handler = on_watchdog;
  ::sigemptyset(&watchdog.sa_mask);
  ::sigaction(SIGALRM, &watchdog, nullptr);
  ::alarm(3);
  constexpr std::size_t prefix = sizeof("[PANIC] ") - 1;
  log_report(std::string(line + prefix, len - prefix - 1), frames, count, true);
  die_by(sig);
}

}  // namespace

std::string panic_text(const std::string& description) { return "[PANIC] " + description; }

void install_fatal_hook() {
  if (g_installed.exchange(true)) return;

  // The first backtrace() loads the unwinder, which allocates; do it now
  // rather than inside a signal handler.
  void* warm[4];
  ::backtrace(warm, 4);

  // A stack overflow leaves no stack for the handler: give the main thread
  // a separate one. Kept for the life of the process.
  constexpr std::size_t alt_size = 256 * 1024;
  g_alt_stack = new char[alt_size];
  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = alt_size;
  ::sigaltstack(&alt, nullptr);

  std::set_terminate(on_terminate);

  struct sigaction action {};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  for (const int sig : FATAL_SIGNALS) ::sigaction(sig, &action, nullptr);
}

}  // namespace lumora::platform
