// The real executable in serve mode: its one line, a second start handing
// over, and a clean exit on SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support/temp_dir.hpp"
#include "support/fork_quiet.hpp"

namespace lumora::app {
namespace {

struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child spawn(const std::filesystem::path& data_home, std::vector<std::string> args) {
  int pipefd[2];
  EXPECT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
  Child c;
  c.pid = ::lumora::test::fork_quiet();
  if (c.pid == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, STDIN_FILENO);
    dup2(devnull, STDERR_FILENO);
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::vector<char*> argv;
    std::string bin = LUMORA_BINARY;
    argv.push_back(bin.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  close(pipefd[1]);
  c.out = pipefd[0];
  return c;
}

// Everything the child writes to stdout until it closes it or time runs out.
std::string read_until(int fd, const std::function<bool(const std::string&)>& done, int timeout_ms) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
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
  static const std::regex line(R"(^lumora: serving http://127\.0\.0\.1:(\d+)/\?token=[0-9a-f]{64}\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m, line)) << out;
  const int port = std::stoi(m[1]);
  EXPECT_TRUE(port < 7733 || port > 7743);
  const auto data_dir = home.path() / "com.lumoraapp.lumora";
  EXPECT_TRUE(std::filesystem::exists(data_dir / "session.lock"));

  // A second start on the same data folder hands over and ends with 0.
  Child second = spawn(home.path(), {"--serve"});
  EXPECT_EQ(wait_exit(second.pid, 30000), 0);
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

}  // namespace
}  // namespace lumora::app
