// The program's own port range. These tests bind 7733-7743 themselves, so
// CTest runs them apart from the shards, under one resource lock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "local_server/mod.hpp"
#include "support/temp_dir.hpp"

namespace lumora::local_server {
namespace {

namespace fs = std::filesystem;

// A listening socket on 127.0.0.1:port, or -1 when something holds it.
// It allows port sharing, as HTTP libraries often do: the server must still
// count the port as taken.
int hold_port(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct LocalServerPortRange : ::testing::Test {
  test::TempDir dir;
  ServerSettings before = server_settings();
  void SetUp() override {
    ServerSettings s = before;
    s.port_first = 7733;
    s.port_last = 7743;
    set_server_settings(s);
  }
  void TearDown() override { set_server_settings(before); }
};

TEST_F(LocalServerPortRange, ATakenFirstPortGivesTheNext) {
  const int first = hold_port(7733);
  if (first < 0) GTEST_SKIP() << "7733 is held by another program";
  const int probe = hold_port(7734);
  if (probe < 0) {
    ::close(first);
    GTEST_SKIP() << "7734 is held by another program";
  }
  ::close(probe);
  { std::ofstream(dir.path() / "server-port.txt") << "12345"; }
  auto started = start_local_server(nullptr, dir.path(), dir.path() / "save.sqlite", backup::RelocateGate{});
  ::close(first);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)->port(), 7734);
  EXPECT_EQ(read_all(dir.path() / "server-port.txt"), "7734");
  (*started)->stop();
}

TEST_F(LocalServerPortRange, AllPortsTakenIsTheLoggedStartFailure) {
  std::vector<int> held;
  for (int p = 7733; p <= 7743; ++p)
    if (int fd = hold_port(p); fd >= 0) held.push_back(fd);
  { std::ofstream(dir.path() / "server-port.txt") << "7740"; }
  auto started = start_local_server(nullptr, dir.path(), dir.path() / "save.sqlite", backup::RelocateGate{});
  for (int fd : held) ::close(fd);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Failed to bind to any port in range 7733-7743");
  EXPECT_EQ(read_all(dir.path() / "server-port.txt"), "7740");
}

TEST(LocalServerPorts, AnUnwritablePortFileReleasesTheListener) {
  test::TempDir dir;
  fs::create_directory(dir.path() / "server-port.txt.tmp");  // the write cannot create its file
  auto started = start_local_server(nullptr, dir.path(), dir.path() / "save.sqlite", backup::RelocateGate{});
  ASSERT_FALSE(started);
  EXPECT_FALSE(started.error().empty());
}

}  // namespace
}  // namespace lumora::local_server
