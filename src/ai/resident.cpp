#include "ai/resident.hpp"

#include <malloc.h>

#include <atomic>
#include <map>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "ai/catalogue.hpp"

namespace lumora::ai {

namespace {

// The sessions' freed memory sits in the allocator's per-thread arenas (the
// runtime's worker threads allocate there); hand it back to the system.
void return_freed_memory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

Mutex<std::map<std::string, ExpertLoader, std::less<>>>& expert_loaders() {
  static auto* m = new Mutex<std::map<std::string, ExpertLoader, std::less<>>>();
  return *m;
}

}  // namespace

void set_expert_loader(std::string_view id, ExpertLoader loader) {
  auto g = expert_loaders().lock();
  if (loader) (*g)[std::string(id)] = std::move(loader);
  else g->erase(std::string(id));
}

Result<ExpertList> load_experts(const std::filesystem::path& app_data_dir, const std::vector<std::string>& ids,
                                int threads) {
  ExpertList out;
  for (const auto& id : ids) {
    const auto* info = experts::find_expert_info(id);
    if (!info) return err("unknown expert id: " + id);
    ExpertLoader loader;
    {
      auto g = expert_loaders().lock();
      if (auto it = g->find(id); it != g->end()) loader = it->second;
    }
    if (!loader) return err(fmt::format("load expert {}: this build has no loader for it", id));
    auto expert = loader(component_dir(app_data_dir, info->component), threads);
    if (!expert) return err(expert.error());  // `out` releases what was loaded
    out.push_back(std::move(*expert));
  }
  return out;
}

Result<ExpertList*> ensure_resident_set(std::optional<ResidentSet>& pool, const std::vector<std::string>& ids,
                                        const std::filesystem::path& app_data_dir, int threads,
                                        IdleClock::time_point now) {
  if (!pool || pool->expertIds != ids) {
    auto loaded = load_experts(app_data_dir, ids, threads);
    if (!loaded) return err(loaded.error());
    // The previous set goes only now, once the new one has loaded.
    pool = ResidentSet{ids, std::move(*loaded), now};
    // The loaders' side-file buffers and parse tables, and any set replaced,
    // are free now but would stay resident in the heap.
    return_freed_memory();
  }
  pool->lastUsed = now;
  return &pool->experts;
}

void unload_resident(ResidentState& state) {
  {
    auto g = state.pool->lock();  // a poisoned pool is used as found
    if (!*g) return;
    g->reset();
  }
  return_freed_memory();
}

bool resident_idle_tick(Mutex<std::optional<ResidentSet>>& pool, IdleClock::time_point now) {
  {
    auto g = pool.lock();
    if (!*g) return false;
    if (std::chrono::duration_cast<std::chrono::seconds>(now - (*g)->lastUsed) < RESIDENT_IDLE_LIMIT) return false;
    g->reset();
  }
  return_freed_memory();
  return true;
}

IdleTimer real_idle_timer() {
  return {[] { return IdleClock::now(); }, [](std::chrono::seconds s) { std::this_thread::sleep_for(s); }};
}

void resident_idle_unloader(std::shared_ptr<Mutex<std::optional<ResidentSet>>> pool,
                            std::shared_ptr<std::atomic<bool>> /*pipeline_active: held, not read*/, IdleTimer timer,
                            std::optional<std::uint64_t> max_ticks) {
  for (std::uint64_t tick = 0; !max_ticks || tick < *max_ticks; ++tick) {
    timer.sleep(RESIDENT_IDLE_TICK);
    (void)resident_idle_tick(*pool, timer.now());
  }
}

namespace {
std::atomic<bool> g_refuse_idle_thread{false};
}  // namespace

void refuse_idle_thread_for_tests(bool refuse) { g_refuse_idle_thread = refuse; }

bool start_resident_idle_unloader(const ResidentState& state) {
  try {
    if (g_refuse_idle_thread) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread([pool = state.pool, active = state.pipelineActive] { resident_idle_unloader(pool, active); })
        .detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace lumora::ai
