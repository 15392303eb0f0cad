/*
 * Plays several program starts inside one process by calling SingleInstance::acquire repeatedly on
 * temporary data folders. The first call for a folder becomes the primary and listens on a socket
 * whose name comes from the folder path; a later call sends its arguments and working directory
 * there and reports HandedOver. Received gathers what the primary's callback is given, on another
 * thread than the test's. exchange_raw skips acquire and speaks to the socket itself, which lets a
 * test send messages that acquire would not produce.
 */
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <mutex>

#include "support/temp_dir.hpp"
#include "support/fork_quiet.hpp"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;
using Outcome = SingleInstance::Outcome;

// Collects what the primary's listener thread receives.
struct Received {
  // Guards starts, which the listener thread appends to while the test thread reads it.
  std::mutex mu;
  std::vector<SecondStart> starts;
  SingleInstance::Callback callback() {
    // The callback holds a bare pointer to this object, so a Received must outlive the instance
    // using it. The tests declare it before the acquire result, which is therefore destroyed
    // first.
    return [this](SecondStart s) {
      std::lock_guard lk(mu);
      starts.push_back(std::move(s));
    };
  }
  std::size_t count() {
    std::lock_guard lk(mu);
    return starts.size();
  }
};

SecondStart start_with(std::vector<std::string> args, std::string cwd) { return {std::move(args), std::move(cwd)}; }

// Connects to a primary's socket directly, sends raw bytes and returns what
// comes back before the primary closes the connection.
std::string exchange_raw(const fs::path& dir, const std::string& bytes) {
  // Connecting works only under the very name the primary bound, so the path is resolved before
  // the name is derived from it.
  const std::string name = instance_socket_name(fs::canonical(dir));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The name starts with a zero byte, so a string copy would stop at once; memcpy takes all 24
  // bytes.
  std::memcpy(addr.sun_path, name.data(), name.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  // The address length covers just the bytes of the name. In an abstract name the zeros after it
  // would count as part of it, and a longer length would address a different socket.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), offsetof(sockaddr_un, sun_path) + name.size()), 0)
      << std::strerror(errno);
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);  // end of our message, so the primary need not wait for more
  std::string reply;
  char buf[256];
  pollfd p{fd, POLLIN, 0};
  // Each wait lasts up to 10 seconds. The loop ends when the primary closes, on an error, or when
  // nothing more arrives in that time.
  while (::poll(&p, 1, 10000) > 0) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

TEST(SingleInstance, SecondStartHandsItsArgumentsToTheFirst) {
  test::TempDir tmp;
  // Two levels are missing, so the folder's parent has to be created as well.
  const fs::path dir = tmp / "nested" / "data";  // made by acquire
  Received got;
  auto first = SingleInstance::acquire(dir, start_with({"lumora"}, "/"), got.callback());
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->first, Outcome::Primary);
  ASSERT_NE(first->second, nullptr);
  EXPECT_TRUE(fs::exists(dir / "lumora.instance.lock"));

  // These arguments strain the encoding: a space, non-ASCII letters, an empty argument, a quote, a
  // backslash and a newline. The newline matters because a message itself ends with one, so it has
  // to travel escaped.
  const SecondStart self =
      start_with({"lumora", "--open", "/home/u/moodboard one.lum", "\xC3\xA9t\xC3\xA9", "", "a\"b\\c\nd"}, "/home/u");
  Received unused;
  auto second = SingleInstance::acquire(dir, self, unused.callback());
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->first, Outcome::HandedOver);
  // Only a primary gets an instance object to keep; a start that handed over has nothing to hold.
  EXPECT_EQ(second->second, nullptr);

  // The primary answers only after its callback returned.
  std::lock_guard lk(got.mu);
  // starts is read directly because count() would lock the same mutex again, and std::mutex is not
  // recursive.
  ASSERT_EQ(got.starts.size(), 1u);
  EXPECT_EQ(got.starts[0].args, self.args);
  EXPECT_EQ(got.starts[0].cwd, self.cwd);
  EXPECT_EQ(unused.count(), 0u);
}

TEST(SingleInstance, PrimaryAgainOnceTheFirstIsGone) {
  test::TempDir tmp;
  Received got;
  auto first = SingleInstance::acquire(tmp.path(), {}, got.callback());
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(first->first, Outcome::Primary);
  // Destroying the instance has to give up the primary role at once, since the next acquire
  // follows without any wait.
  first->second.reset();

  auto again = SingleInstance::acquire(tmp.path(), {}, got.callback());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->first, Outcome::Primary);
  // And it listens: a later start reaches the new primary.
  auto later = SingleInstance::acquire(tmp.path(), start_with({"x"}, "/tmp"), {});
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(later->first, Outcome::HandedOver);
  // No sleep is needed before counting: the later acquire returned only once the primary had
  // answered, which is after its callback.
  EXPECT_EQ(got.count(), 1u);
}

TEST(SingleInstance, DifferentDataFoldersAreIndependent) {
  test::TempDir a, b;
  Received got_a, got_b;
  auto first = SingleInstance::acquire(a.path(), {}, got_a.callback());
  auto other = SingleInstance::acquire(b.path(), {}, got_b.callback());
  ASSERT_TRUE(first.ok() && other.ok());
  EXPECT_EQ(first->first, Outcome::Primary);
  EXPECT_EQ(other->first, Outcome::Primary);
  EXPECT_NE(instance_socket_name(a.path()), instance_socket_name(b.path()));

  auto to_b = SingleInstance::acquire(b.path(), start_with({"to-b"}, "/"), {});
  ASSERT_TRUE(to_b.ok()) << to_b.error();
  EXPECT_EQ(to_b->first, Outcome::HandedOver);
  // Looking at both counters shows that the message went to b's primary and not to a's.
  EXPECT_EQ(got_a.count(), 0u);
  EXPECT_EQ(got_b.count(), 1u);
}

TEST(SingleInstance, SameFolderBySpellingMeansTheSameInstance) {
  test::TempDir tmp;
  fs::create_directories(tmp / "data");
  fs::create_directory_symlink(tmp / "data", tmp / "link");
  Received got;
  auto first = SingleInstance::acquire(tmp / "data", {}, got.callback());
  ASSERT_TRUE(first.ok());
  // Both the symlink and the trailing dot lead to tmp/data, so this start has to find the primary
  // made under the plain spelling.
  auto via_link = SingleInstance::acquire(tmp / "link" / ".", start_with({"via-link"}, "/"), {});
  ASSERT_TRUE(via_link.ok()) << via_link.error();
  EXPECT_EQ(via_link->first, Outcome::HandedOver);
  EXPECT_EQ(got.count(), 1u);
}

TEST(SingleInstance, SocketNameIsAFixedAbstractName) {
  const std::string name = instance_socket_name("/home/u/.local/share/lumora");
  EXPECT_EQ(name, instance_socket_name("/home/u/.local/share/lumora"));
  // One zero byte, the 7 characters of the prefix and 16 hex digits make 24. The zero byte puts
  // the name in Linux's abstract namespace, so no socket file is left on disk.
  ASSERT_EQ(name.size(), 1 + 7 + 16);
  EXPECT_EQ(name[0], '\0');
  EXPECT_EQ(name.substr(1, 7), "lumora-");
  // The search starts at index 8, the first character after the zero byte and the prefix.
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 8), std::string::npos);
}

TEST(SingleInstance, MalformedMessagesGetNoAnswerAndDoNotStopTheListener) {
  test::TempDir tmp;
  Received got;
  auto first = SingleInstance::acquire(tmp.path(), {}, got.callback());
  ASSERT_TRUE(first.ok());
  // The newline sits outside the raw literals because inside one it would be a backslash and an n.
  // The padded message is valid JSON after a megabyte of spaces, so its size alone makes it bad.
  const std::string bad[] = {
      "not json\n",
      "[1,2]\n",
      R"({"args":"x","cwd":"/"})" "\n",
      R"({"args":["a",2],"cwd":"/"})" "\n",
      R"({"args":["a"]})" "\n",
      std::string(1 << 20, ' ') + R"({"args":[],"cwd":"/"})" "\n",  // past the size cap
      R"({"args":[],"cwd":"/"})",                                  // never terminated
      "",
  };
  // Only the first 40 characters go into a failure text, which keeps the megabyte message out of
  // the log.
  for (const auto& msg : bad) EXPECT_EQ(exchange_raw(tmp.path(), msg), "") << msg.substr(0, 40);
  EXPECT_EQ(got.count(), 0u);

  // The same primary has now been through all the bad messages, so a proper answer here shows its
  // listener is still running.
  EXPECT_EQ(exchange_raw(tmp.path(), R"({"args":["ok"],"cwd":"/w"})" "\n"), "ok\n");
  std::lock_guard lk(got.mu);
  ASSERT_EQ(got.starts.size(), 1u);
  EXPECT_EQ(got.starts[0].args, std::vector<std::string>{"ok"});
  EXPECT_EQ(got.starts[0].cwd, "/w");
}

TEST(SingleInstance, RefusesPeersOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime does not survive a setuid child of a threaded process.
  GTEST_SKIP() << "not under the address sanitizer";
#endif
  test::TempDir tmp;
  Received got;
  auto first = SingleInstance::acquire(tmp.path(), {}, got.callback());
  ASSERT_TRUE(first.ok());

  // Both strings are built before the fork: allocating in the child could block on a heap lock
  // that another thread held at that moment.
  const std::string name = instance_socket_name(fs::canonical(tmp.path()));
  const std::string msg = R"({"args":["intruder"],"cwd":"/"})" "\n";
  const pid_t child = ::lumora::test::fork_quiet();
  ASSERT_GE(child, 0);
  // The child reports through its exit code: 0 for no answer, 1 for an answer, 3 if it could not
  // change user and 4 if it could not connect. The group is changed first, because after setuid it
  // would lack the right to do so.
  if (child == 0) {
    // Only plain system calls here: the parent has other threads.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.data(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), offsetof(sockaddr_un, sun_path) + name.size()) != 0)
      ::_exit(4);
    // The primary may hang up before the message is even sent; either way
    // no answer may come back.
    ::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
    char buf[8];
    ::_exit(::recv(fd, buf, sizeof buf, 0) > 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code has a meaning only if the child ended by itself and not through a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(got.count(), 0u);
}

TEST(SingleInstance, ReportsADataFolderThatCannotBeMade) {
  test::TempDir tmp;
  { std::ofstream(tmp / "file") << "x"; }
  // A regular file stands where a parent folder is needed, so creation fails even for root, whom
  // permission bits would not stop.
  auto r = SingleInstance::acquire(tmp / "file" / "data", {}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("create data folder ")) << r.error();
}

}  // namespace
}  // namespace lumora::platform
