// The real executable in serve mode: its one line, a second start handing
// over, and a clean exit on SIGTERM; its command line: usage, version and
// unknown options answered without starting anything.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "support/temp_dir.hpp"
#include "support/fork_quiet.hpp"

namespace lumora::app {
namespace {

// A plain handle with no destructor: whoever holds it has to reap pid, through wait_exit, and
// close out, the read end of the child's standard output.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// In a forked child: lumora with its data under data_home, no display, never returning.
[[noreturn]] void exec_lumora(const std::filesystem::path& data_home, std::vector<std::string>& args, const Env& env = {}) {
  // execv passes on the current environment, so it is set up here. Pairs in env come after the two
  // defaults and can replace them, but DISPLAY and WAYLAND_DISPLAY are removed last, so env cannot
  // bring a display back.
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  std::vector<char*> argv;
  // argv takes writable pointers into bin and args, which is why args is a non-const reference;
  // neither may change before execv.
  std::string bin = LUMORA_BINARY;
  argv.push_back(bin.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(bin.c_str(), argv.data());
  // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from the
  // test process, and 127 differs from the codes the tests expect.
  _exit(127);
}

Child spawn(const std::filesystem::path& data_home, std::vector<std::string> args, const Env& env = {}) {
  int pipefd[2];
  // Close-on-exec drops the original descriptors at execv, while the dup2 copy on standard output
  // survives. A second child therefore does not hold on to the first one's pipe.
  EXPECT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
  Child c;
  c.pid = ::lumora::test::fork_quiet();
  if (c.pid == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, STDIN_FILENO);
    dup2(devnull, STDERR_FILENO);
    exec_lumora(data_home, args, env);
  }
  // The parent's copy of the write end has to go, or read would never report end of file, even
  // after the child is dead.
  close(pipefd[1]);
  c.out = pipefd[0];
  return c;
}

// Everything the child writes to stdout until it closes it or time runs out.
std::string read_until(int fd, const std::function<bool(const std::string&)>& done, int timeout_ms) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The predicate is tested before each read, so a caller that passes one returning false collects
  // until end of file or the deadline. Waiting in slices of 100 ms keeps the deadline checked
  // while the child is silent.
  while (!done(got) && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// Gives the exit code, or 128 plus the signal number: a child ended by signal 9 yields 137. A
// result of -1 means the child outlived the timeout and was killed here. The pid is reaped in each
// case, so it must not be waited for again.
int wait_exit(pid_t pid, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

TEST(Process, ServesOneLineHandsOverAndExitsCleanly) {
  test::TempDir home;
  Child first = spawn(home.path(), {"--serve"});
  std::string out = read_until(first.out, [](const std::string& s) { return s.find('\n') != std::string::npos; }, 30000);
  // The match covers the whole text read so far, so an extra line or a log message ahead of the
  // address fails it.
  static const std::regex line(R"(^lumora: serving http://127\.0\.0\.1:(\d+)/\?token=[0-9a-f]{64}\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m, line)) << out;
  const int port = std::stoi(m[1]);
  // Both ends are excluded: 7733 and 7743 fail, 7732 and 7744 pass.
  EXPECT_TRUE(port < 7733 || port > 7743);
  const auto data_dir = home.path() / "com.lumoraapp.lumora";
  EXPECT_TRUE(std::filesystem::exists(data_dir / "session.lock"));

  // A second start on the same data folder hands over and ends with 0.
  Child second = spawn(home.path(), {"--serve"});
  EXPECT_EQ(wait_exit(second.pid, 30000), 0);
  // The child is already reaped, so whatever it wrote is in the pipe and a short timeout is
  // enough. Handing over must print no second serving line.
  EXPECT_EQ(read_until(second.out, [](const std::string&) { return false; }, 200), "");
  close(second.out);

  kill(first.pid, SIGTERM);
  EXPECT_EQ(wait_exit(first.pid, 30000), 0);
  // Nothing but the serving line ever reaches standard output.
  EXPECT_EQ(read_until(first.out, [](const std::string&) { return false; }, 200), "");
  close(first.out);
  EXPECT_FALSE(std::filesystem::exists(data_dir / "session.lock")) << "a clean exit removes the marker";
  EXPECT_TRUE(std::filesystem::exists(data_dir / "logs" / "lumora.log"));
}



// A `lumora --serve` child and the address and token its line gave.
struct Served {
  Child child;
  int port = 0;
  std::string token;
  // Builds its own client per call, so a long request on one thread does not hold up calls from
  // another. The result is null when no reply came, with status 0, and also when the body is a
  // JSON null; status tells the two apart.
  nlohmann::json call(const std::string& route, const nlohmann::json& args, int* status = nullptr,
                      int read_seconds = 20) const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(read_seconds, 0);
    auto r = c.Post(route, {{"X-Lumora-Token", token}}, args.dump(), "application/json");
    if (status) *status = r ? r->status : 0;
    if (!r) return nullptr;
    // With exceptions off, a body that is not JSON gives a discarded value instead of throwing.
    return nlohmann::json::parse(r->body, nullptr, false);
  }
};
Served serve(const std::filesystem::path& data_home, const Env& env) {
  Served s;
  s.child = spawn(data_home, {"--serve"}, env);
  const std::string out = read_until(s.child.out, [](const std::string& t) { return t.find('\n') != std::string::npos; }, 30000);
  static const std::regex line(R"(^lumora: serving http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})\n$)");
  std::smatch m;
  EXPECT_TRUE(std::regex_match(out, m, line)) << out;
  // A full match has three entries: the whole line, the port and the token. After a failed match
  // port stays 0, which a caller can assert on; a function returning a value cannot use ASSERT
  // itself.
  if (m.size() == 3) {
    s.port = std::stoi(m[1]);
    s.token = m[2];
  }
  return s;
}
void end_cleanly(Served& s) {
  kill(s.child.pid, SIGTERM);
  EXPECT_EQ(wait_exit(s.child.pid, 30000), 0);
  close(s.child.out);
}

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  // The error_code form turns a folder that does not exist yet into an empty set instead of an
  // exception, so the drop folder can be polled before the program creates it.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}
bool wait_for(const std::function<bool()>& done, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The condition is tried before the clock is read, so it runs at least once, even with a timeout
  // of 0.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Killed with a download's .part, a pieced write's sibling and a staged drop
// on disk: the next start on the same data folder removes all three, and
// nothing else (the user's target and files that only look like ours stay).
// A second instance on another data folder, started meanwhile, removes
// nothing of the first's.
TEST(Process, WhatAKillLeavesIsSweptAtTheNextStart) {
  test::TempDir home, other_home, tmp;
  // The folder name carries the user id and lies under TMPDIR, not under the data home. Both
  // instances get the same TMPDIR below and so share it.
  const std::filesystem::path drops = tmp / ("lumora-drag-drop-" + std::to_string(::getuid()));
  const std::filesystem::path out = tmp / "out";
  std::filesystem::create_directories(out);
  std::ofstream(out / "board.png") << "old";
  // The last two names resemble the program's own temporary files but were put there by the test,
  // so a sweep that went by name pattern alone would delete them.
  const std::set<std::string> users = {"board.png", ".board.png.lumora-tmp-0123456789abcdef",
                                       "lumora-download-00000000-0000-4000-8000-000000000000.part"};
  for (const auto& n : users)
    if (n != "board.png") std::ofstream(out / n) << "the user's";

  // An image server whose answer stalls after its first bytes.
  httplib::Server images;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  images.Get("/stall.png", [&](const httplib::Request&, httplib::Response& res) {
    // Announces 2000 bytes, sends 12 and then blocks until released, so the download stays
    // unfinished for as long as the test needs. Returning false afterwards drops the connection.
    res.set_content_provider(2000, "image/png", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset == 0) sink.write("\x89PNG\r\n\x1a\n0000", 12);
      std::unique_lock l(mu);
      cv.wait(l, [&] { return released; });
      return false;
    });
  });
  // Binding comes before the listening thread and before any child, because the port goes into the
  // environment the children start with.
  const int image_port = images.bind_to_any_port("127.0.0.1");
  std::thread image_thread([&] { images.listen_after_bind(); });
  const Env env = {{"TMPDIR", tmp.path().string()},
                   {"LUMORA_TEST_RESOLVE", "images.test:" + std::to_string(image_port) + ":127.0.0.1"}};
  const std::string png = base64_encode(std::string_view("\x89PNG\r\n\x1a\n0000IHDR", 16));

  Served first = serve(home.path(), env);
  ASSERT_NE(first.port, 0);
  EXPECT_EQ(first.call("/ipc/stage_file_bytes", {{"name", "tab-drop.png"}, {"data", png}}), (drops / "tab-drop.png").string());
  int status = 0;
  // Begin and one piece, with no finishing call: the new content stays in a sibling file and
  // board.png must keep its old text.
  const auto id = first.call("/plugin/fs/write_file_begin", {{"path", (out / "board.png").string()}}, &status);
  ASSERT_EQ(status, 200) << id.dump();
  first.call("/plugin/fs/write_file_piece", {{"id", id}, {"offset", 0}, {"data", "YWJj"}}, &status);
  ASSERT_EQ(status, 200);
  // The request blocks until the stalled answer ends, so it needs its own thread, and a read
  // timeout of 60 seconds rather than 20 so that the client does not give up before the kill.
  std::thread download([&] {
    first.call("/ipc/download_url_to_temp", {{"url", "http://images.test:" + std::to_string(image_port) + "/stall.png"}},
               nullptr, 60);
  });
  auto has_part = [&] {
    for (const auto& n : names_in(drops))
      if (n.rfind("lumora-download-", 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(wait_for(has_part, 20000)) << "the download began";
  // Counts what is in the folder beyond the test's three files: four entries give 1.
  const auto sibling_count = [&] { return names_in(out).size() - users.size(); };
  EXPECT_EQ(sibling_count(), 1u) << "the pieced write's sibling";

  // Another data folder's instance shares the drop folder: it removes nothing in use.
  Served second = serve(other_home.path(), env);
  EXPECT_TRUE(std::filesystem::exists(drops / "tab-drop.png"));
  EXPECT_TRUE(has_part());
  end_cleanly(second);

  // SIGKILL cannot be caught, so no clean-up code runs and the files stay as they were. The kill
  // also breaks the download's connection, which lets the join below return.
  kill(first.child.pid, SIGKILL);
  EXPECT_EQ(wait_exit(first.child.pid, 30000), 128 + SIGKILL);
  close(first.child.out);
  download.join();
  ASSERT_TRUE(has_part()) << "the kill left the .part";
  ASSERT_EQ(sibling_count(), 1u) << "the kill left the sibling";

  // serve returns once the line is printed and the folders are checked at once, so the sweep has
  // to be finished before the program announces itself.
  Served again = serve(home.path(), env);
  EXPECT_EQ(names_in(drops), std::set<std::string>{}) << "the staged drop and the .part are gone";
  EXPECT_EQ(names_in(out), users) << "only the sibling went";
  std::ifstream target(out / "board.png");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(target)), {}), "old");
  EXPECT_EQ(again.call("/ipc/stage_file_bytes", {{"name", "tab-drop.png"}, {"data", png}}), (drops / "tab-drop.png").string())
      << "a second drop of the same name keeps its name";
  end_cleanly(again);

  {
    // Setting the flag under the mutex keeps the waiting provider from missing it. The release
    // must come before the join, since the provider would otherwise still be blocked.
    std::lock_guard l(mu);
    released = true;
  }
  cv.notify_all();
  images.stop();
  image_thread.join();
}

// A run to its end (or SIGKILL after timeout_ms): exit code, both outputs.
struct Ended {
  int code = -1;
  std::string out, err;
};
Ended run_to_end(const std::filesystem::path& data_home, std::vector<std::string> args, int timeout_ms) {
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  const pid_t pid = ::lumora::test::fork_quiet();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, STDIN_FILENO);
    exec_lumora(data_home, args);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  Ended e;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_pipes = 2;
  // Both pipes are drained in one loop, so a child that fills one cannot block while the test
  // waits on the other.
  while (open_pipes > 0 && std::chrono::steady_clock::now() < end) {
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP has to count as well: a pipe closed with nothing left in it may report that alone,
      // and read then returns 0 and retires it.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the other pipe can go on alone, and the last loop
        // will not close this one twice.
        fds[i].fd = -1;
        --open_pipes;
      } else {
        (i == 0 ? e.out : e.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  // Both outputs have normally ended by now, so 100 ms is enough. After a timeout this call does
  // the killing and leaves -1 as the code.
  e.code = wait_exit(pid, 100);
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  return e;
}

// --help and --version answer on standard output and end with 0; an
// unknown option gets the usage on standard error and 2. None of them
// starts the program: no data folder, no port file.
TEST(Process, TheCommandLineIsAnsweredWithoutStartingAnything) {
  struct Case {
    std::vector<std::string> args;
    int code;
    bool usage_out, usage_err;
    std::string first_line;
  };
  const Case cases[] = {
      {{"--help"}, 0, true, false, "Usage: lumora [OPTION]..."},
      {{"-h"}, 0, true, false, "Usage: lumora [OPTION]..."},
      {{"--version"}, 0, false, false, std::string("lumora ") + LUMORA_VERSION},
      {{"--serve", "--version"}, 0, false, false, std::string("lumora ") + LUMORA_VERSION},
      {{"--bogus"}, 2, false, true, "lumora: unknown option '--bogus'"},
      {{"--serve", "-x"}, 2, false, true, "lumora: unknown option '-x'"},
      {{"--help=me"}, 2, false, true, "lumora: unknown option '--help=me'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    test::TempDir home;
    const Ended e = run_to_end(home.path(), c.args, 20000);
    EXPECT_EQ(e.code, c.code) << e.out << e.err;
    const std::string& shown = c.code == 0 ? e.out : e.err;
    // Without a newline, find gives npos and substr keeps the whole text, so a one-line answer
    // with no line end still compares.
    EXPECT_EQ(shown.substr(0, shown.find('\n')), c.first_line) << shown;
    EXPECT_EQ(c.code == 0 ? e.err : e.out, "");
    for (const std::string& u : {std::string("--serve"), std::string("--help"), std::string("--version")}) {
      if (c.usage_out) {
        // The spaces on both sides make the option stand as a word of its own, not as part of a
        // longer one.
        EXPECT_NE(e.out.find(" " + u + " "), std::string::npos) << u << " in " << e.out;
      }
      if (c.usage_err) {
        EXPECT_NE(e.err.find(" " + u + " "), std::string::npos) << u << " in " << e.err;
      }
    }
    EXPECT_FALSE(std::filesystem::exists(home.path() / "com.lumoraapp.lumora")) << "nothing was started";
  }
}

}  // namespace
}  // namespace lumora::app
