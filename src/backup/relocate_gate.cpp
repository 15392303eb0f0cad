/*
 * Keeps the move of a workspace's data and the server routes that use it apart. Routes count
 * themselves in as leases; the move marks the workspace as moving and then waits for the count to
 * reach zero. Marking and lease-taking share one map lock, so a route is either counted before the
 * mark or refused. set_relocate_gate does not wait itself: the mover calls wait_for_leases after
 * it.
 */
#include "backup/relocate_gate.hpp"

#include "base/log.hpp"

namespace lumora::backup {

bool RelocateGateCore::set(const std::string& workspace_id) {
  auto g = map.lock();
  if (g.poisoned()) map.clear_poison();
  return g->moving.insert(workspace_id).second;
}

void RelocateGateCore::clear(const std::string& workspace_id) {
  auto g = map.lock();
  g->moving.erase(workspace_id);
}

std::uint32_t RelocateGateCore::leases(const std::string& workspace_id) {
  auto g = map.lock();
  auto it = g->leases.find(workspace_id);
  return it == g->leases.end() ? 0 : it->second;
}

void RelocateGateCore::wait_for_leases(const std::string& workspace_id) {
  std::unique_lock wake(wake_mu_);
  for (;;) {
    // The counter is read before the leases, with wake_mu_ held until the wait, so a release that
    // comes after the count must still bump releases_ and end the wait.
    const std::uint64_t seen = releases_;
    if (leases(workspace_id) == 0) return;
    wake_.wait(wake, [&] { return releases_ != seen; });
  }
}

void RelocateGateCore::release(const std::string& workspace_id) {
  {
    // The map lock is dropped before wake_mu_ is taken: wait_for_leases nests the two the other
    // way round, so holding both here could deadlock.
    auto g = map.lock();
    auto it = g->leases.find(workspace_id);
    if (it != g->leases.end() && --it->second == 0) g->leases.erase(it);
  }
  {
    std::lock_guard wake(wake_mu_);
    ++releases_;
  }
  wake_.notify_all();
}

bool relocate_gate_is_set(const RelocateGate& gate, const std::string& workspace_id) {
  auto g = gate.core->map.lock();
  if (g.poisoned()) return true;
  return g->moving.count(workspace_id) > 0;
}

RouteLease::~RouteLease() {
  // A moved-from lease has a null core, so its count drops only once.
  if (core_) core_->release(id_);
}

std::optional<RouteLease> take_route_lease(const RelocateGate& gate, const std::string& workspace_id) {
  {
    auto g = gate.core->map.lock();
    if (g.poisoned() || g->moving.count(workspace_id) > 0) return std::nullopt;
    ++g->leases[workspace_id];
  }
  return RouteLease(gate.core, workspace_id);
}

namespace {
constexpr std::string_view GATE_LOG_TARGET = "lumora_lib::backup::relocate";
}

std::optional<RelocateGateGuard> set_relocate_gate(const RelocateGate& gate, const std::string& workspace_id) {
  if (!gate.core->set(workspace_id)) return std::nullopt;
  log::debug(GATE_LOG_TARGET, "[RELOCATE] set local-server gate for {}", workspace_id);
  return RelocateGateGuard(gate.core, workspace_id);
}

RelocateGateGuard::~RelocateGateGuard() {
  if (!core_) return;
  core_->clear(id_);
  log::debug(GATE_LOG_TARGET, "[RELOCATE] cleared local-server gate for {}", id_);
}

}  // namespace lumora::backup
