// The gate between a data-folder move and the loopback server's routes.
#include "backup/relocate_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace lumora::backup {
namespace {

// Drives the gate as its two users do: a move sets and clears ids through core, while routes ask
// for leases through a handle to the same state. A set id gives out no lease, and a lease already
// out holds the move in wait_for_leases until it is released. The cases cover the exact id match,
// a lock holder that throws, and that wait.
TEST(RelocateGate, SetIdsRefuseLeasesAndOthersAreServed) {
  RelocateGate gate;
  RelocateGate server_copy = gate;  // the server's handle shares the map
  EXPECT_FALSE(relocate_gate_is_set(server_copy, "ws-a"));
  EXPECT_TRUE(gate.core->set("ws-a"));
  EXPECT_FALSE(gate.core->set("ws-a"));
  EXPECT_TRUE(relocate_gate_is_set(server_copy, "ws-a"));
  EXPECT_FALSE(relocate_gate_is_set(server_copy, "WS-A")) << "ids compare exactly";
  EXPECT_FALSE(take_route_lease(server_copy, "ws-a"));
  auto other = take_route_lease(server_copy, "ws-b");
  EXPECT_TRUE(other);
  EXPECT_EQ(gate.core->leases("ws-b"), 1u);
  gate.core->clear("ws-a");
  EXPECT_FALSE(relocate_gate_is_set(server_copy, "ws-a"));
  // The returned lease is a temporary, so it ends with this statement.
  EXPECT_TRUE(take_route_lease(server_copy, "ws-a"));
  other.reset();
  EXPECT_EQ(gate.core->leases("ws-b"), 0u);
}

TEST(RelocateGate, APoisonedGateReadsAsSetUntilTheMoveSetsItAgain) {
  RelocateGate gate;
  try {
    // Unwinding destroys this guard while the exception is in flight, which is what poisons the
    // map.
    auto g = gate.core->map.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(relocate_gate_is_set(gate, "any"));
  EXPECT_FALSE(take_route_lease(gate, "any")) << "failing open would let writes into a moving folder";
  // Setting an id recovers the poisoned map. Clearing that id again leaves it empty, so the check
  // below sees a gate that reads as open.
  gate.core->set("ws-a");
  gate.core->clear("ws-a");
  EXPECT_FALSE(relocate_gate_is_set(gate, "any"));
}

TEST(RelocateGate, TheMoveWaitsForARouteInFlightToEnd) {
  RelocateGate gate;
  auto lease = take_route_lease(gate, "ws-a");
  ASSERT_TRUE(lease);
  gate.core->set("ws-a");
  EXPECT_FALSE(take_route_lease(gate, "ws-a")) << "no new route gets in once set";
  std::atomic<bool> waited{false};
  auto mover = std::async(std::launch::async, [&] {
    gate.core->wait_for_leases("ws-a");
    waited = true;
  });
  // The mover cannot pass while the lease lives; a lease on another
  // workspace does not hold it.
  auto unrelated = take_route_lease(gate, "ws-b");
  EXPECT_EQ(mover.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_FALSE(waited);
  // The release has to come before get(), which would otherwise block for good on a mover still
  // waiting for this lease.
  lease.reset();
  mover.get();
  EXPECT_TRUE(waited);
  gate.core->wait_for_leases("ws-c");  // nothing leased: returns at once
}

}  // namespace
}  // namespace lumora::backup
