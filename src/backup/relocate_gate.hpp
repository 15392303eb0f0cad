// The workspaces whose data folder is being moved, shared between the move
// and the loopback server.
//
// A route that reaches a workspace's databases holds a lease for its whole
// run; the move sets the gate and then waits until no lease of the workspace
// is left, so nothing writes into the old folder while it is copied. A gate
// whose lock was poisoned reads as set: failing open could lose writes.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/mutex.hpp"

namespace lumora::backup {

struct RelocateGateMap {
  std::set<std::string> moving;                 // workspace ids being moved
  std::map<std::string, std::uint32_t> leases;  // routes in flight, per workspace id
};

// What every copy of a `RelocateGate` shares.
class RelocateGateCore {
 public:
  // Puts the id into the gate; false when it was there already. A poisoned
  // lock is cleared: the map holds plain ids, nothing half-made.
  bool set(const std::string& workspace_id);
  void clear(const std::string& workspace_id);
  // Blocks until no route holds a lease on the workspace.
  void wait_for_leases(const std::string& workspace_id);
  std::uint32_t leases(const std::string& workspace_id);

  Mutex<RelocateGateMap> map;

 private:
  friend class RouteLease;
  void release(const std::string& workspace_id);
  std::mutex wake_mu_;
  std::condition_variable wake_;
  std::uint64_t releases_ = 0;  // under wake_mu_
};

// Managed state; copies share one map (the server keeps one).
struct RelocateGate {
  static constexpr const char* state_name = "RelocateGate";
  std::shared_ptr<RelocateGateCore> core = std::make_shared<RelocateGateCore>();
};

// True while the id is in the gate, or when the gate's lock is poisoned.
bool relocate_gate_is_set(const RelocateGate& gate, const std::string& workspace_id);

// A workspace route's hold on its workspace; released when destroyed.
class RouteLease {
 public:
  RouteLease(RouteLease&& o) noexcept = default;
  RouteLease(const RouteLease&) = delete;
  RouteLease& operator=(const RouteLease&) = delete;
  RouteLease& operator=(RouteLease&&) = delete;
  ~RouteLease();

 private:
  friend std::optional<RouteLease> take_route_lease(const RelocateGate&, const std::string&);
  RouteLease(std::shared_ptr<RelocateGateCore> core, std::string id) : core_(std::move(core)), id_(std::move(id)) {}
  std::shared_ptr<RelocateGateCore> core_;
  std::string id_;
};

// A lease unless the workspace is being moved or the gate is poisoned; the
// test and the count are one step under the gate's lock.
std::optional<RouteLease> take_route_lease(const RelocateGate& gate, const std::string& workspace_id);

// The move's hold on the gate: clears its id once, when destroyed.
class RelocateGateGuard {
 public:
  RelocateGateGuard(RelocateGateGuard&& o) noexcept = default;
  RelocateGateGuard(const RelocateGateGuard&) = delete;
  RelocateGateGuard& operator=(const RelocateGateGuard&) = delete;
  RelocateGateGuard& operator=(RelocateGateGuard&&) = delete;
  ~RelocateGateGuard();
  const std::string& workspace_id() const { return id_; }

 private:
  friend std::optional<RelocateGateGuard> set_relocate_gate(const RelocateGate&, const std::string&);
  RelocateGateGuard(std::shared_ptr<RelocateGateCore> core, std::string id)
      : core_(std::move(core)), id_(std::move(id)) {}
  std::shared_ptr<RelocateGateCore> core_;
  std::string id_;
};

// Puts the workspace into the gate (logged at debug level). Nothing when it
// is there already: a second move of a workspace being moved would copy a
// folder the first one is emptying.
std::optional<RelocateGateGuard> set_relocate_gate(const RelocateGate& gate, const std::string& workspace_id);

}  // namespace lumora::backup
