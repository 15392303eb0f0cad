// The guarded server's port choice: ports it skips are released again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "platform/guarded_server.hpp"

namespace lumora {
namespace {

// Whether a plain socket can bind the port now (no address reuse).
bool port_free(int port) {
  // The probe binds without listening and closes the socket before returning, so asking does not
  // itself keep the port taken. If no socket can be made, the bind fails and the port counts as
  // not free.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The callback returns true to refuse a port. It records the port first, so the sizes it sees are
// 1, 2, 3 and 4: three refusals, then 4 <= 3 is false and the fourth port is taken.
TEST(GuardedServer, PortsRefusedOnTheWayAreReleased) {
  platform::GuardedServer svr;
  std::vector<int> seen;
  const int port = svr.bind_to_any_port_except("127.0.0.1", [&](int p) {
    seen.push_back(p);
    return seen.size() <= 3;
  });
  ASSERT_GT(port, 0);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen.back(), port);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(port_free(seen[i])) << "port " << seen[i] << " still bound";
  EXPECT_FALSE(port_free(port));
  // The chosen port is held until this call; the checks on either side show the change from bound
  // to free.
  svr.release_listener();
  EXPECT_TRUE(port_free(port));
}

// With every port refused, the search ends after the 5 tries given as its limit and reports -2
// instead of a port.
TEST(GuardedServer, EveryPortRefusedLeavesNoneBound) {
  platform::GuardedServer svr;
  std::vector<int> seen;
  EXPECT_EQ(svr.bind_to_any_port_except("127.0.0.1", [&](int p) {
    seen.push_back(p);
    return true;
  }, 5), -2);
  ASSERT_EQ(seen.size(), 5u);
  for (int p : seen) EXPECT_TRUE(port_free(p)) << "port " << p << " still bound";
}

}  // namespace
}  // namespace lumora
