// The expert factory, the resident pool and its idle unloader on an
// injected clock.
#include <gtest/gtest.h>

#include "ai/resident.hpp"
#include "ai_test_support.hpp"

namespace lumora::ai {
namespace {

using namespace std::chrono_literals;

// Counts its live instances through the constructor and destructor, so a test can tell from
// alive() whether a failed load gave back the experts it had already made.
struct FakeExpert : experts::Expert {
  std::string id_;
  explicit FakeExpert(std::string id) : id_(std::move(id)) { ++alive(); }
  ~FakeExpert() override { --alive(); }
  // The counter belongs to the whole process, so tests compare it with an earlier reading instead
  // of with zero.
  static int& alive() {
    static int n = 0;
    return n;
  }
  std::string_view id() const override { return id_; }
  std::string_view version() const override { return "fake-1"; }
  Result<experts::ExpertOutput> run(const RgbImage&) override { return experts::ExpertOutput{}; }
};

// Loaders for the four ids; "cap" fails while `cap_broken` is set.
struct FakeLoaders {
  bool cap_broken = false;
  int loads = 0;
  std::vector<std::filesystem::path> dirs;
  // Each loader captures this, so the object has to outlive every load that goes through them.
  FakeLoaders() {
    for (const char* id : {"wd", "clip", "ocr", "cap"}) {
      set_expert_loader(id, [this, id = std::string(id)](const std::filesystem::path& dir, int threads)
                                -> Result<std::unique_ptr<experts::Expert>> {
        EXPECT_EQ(threads, 6);
        dirs.push_back(dir);
        // The folder is recorded before this return and the load is counted after it, so a broken
        // "cap" shows up in dirs but not in loads.
        if (id == "cap" && cap_broken) return err("load model " + (dir / "encoder_model.onnx").string() + ": broken");
        ++loads;
        return std::unique_ptr<experts::Expert>(new FakeExpert(id));
      });
    }
  }
  // Clears the four ids again, because the registered closures would otherwise keep a pointer to a
  // destroyed object.
  ~FakeLoaders() {
    for (const char* id : {"wd", "clip", "ocr", "cap"}) set_expert_loader(id, nullptr);
  }
};

TEST(AiExperts, LoadsInOrderAndReleasesEverythingOnAFailure) {
  FakeLoaders loaders;
  test::TempDir dir;
  // A repeated id is not merged: it gives two separate experts.
  auto two = load_experts(dir.path(), {"wd", "wd"}, 6);
  ASSERT_TRUE(two) << two.error();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_NE((*two)[0].get(), (*two)[1].get());
  EXPECT_EQ(loaders.dirs[0], dir / "models/tagger-art");
  // The pair in `two` is still alive here, so the baseline is not zero.
  const int before = FakeExpert::alive();
  auto bad = load_experts(dir.path(), {"clip", "nope"}, 6);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unknown expert id: nope");
  EXPECT_EQ(FakeExpert::alive(), before);  // the clip expert was freed
  EXPECT_EQ(load_experts(dir.path(), {"WD"}, 6).error(), "unknown expert id: WD");
  auto none = load_experts(dir.path(), {}, 6);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(AiResidentPool, KeepsTheSetForTheSameListOnlyAndSurvivesAFailedLoad) {
  FakeLoaders loaders;
  test::TempDir dir;
  ResidentState state;
  const auto t0 = IdleClock::time_point{} + 1000s;
  // The guard is held for the whole test, and ensure_resident_set works on the pool through it.
  auto g = state.pool->lock();
  ASSERT_TRUE(ensure_resident_set(*g, {"wd", "ocr"}, dir.path(), 6, t0));
  EXPECT_EQ(loaders.loads, 2);
  ASSERT_TRUE(ensure_resident_set(*g, {"wd", "ocr"}, dir.path(), 6, t0 + 10s));
  EXPECT_EQ(loaders.loads, 2);  // reused
  EXPECT_EQ((*g)->lastUsed, t0 + 10s);
  ASSERT_TRUE(ensure_resident_set(*g, {"ocr", "wd"}, dir.path(), 6, t0 + 20s));
  EXPECT_EQ(loaders.loads, 4);  // another order: loaded again
  // Leaves a one-expert set stamped t0 + 30s, which the failed load below must not replace or
  // restamp.
  ASSERT_TRUE(ensure_resident_set(*g, {"wd"}, dir.path(), 6, t0 + 30s));
  loaders.cap_broken = true;
  auto failed = ensure_resident_set(*g, {"wd", "cap"}, dir.path(), 6, t0 + 40s);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("load model ", 0), 0u);
  ASSERT_TRUE(*g);
  EXPECT_EQ((*g)->expertIds, std::vector<std::string>{"wd"});
  EXPECT_EQ((*g)->lastUsed, t0 + 30s);
  // Read after the failed call, so that a "wd" loaded on the way to the broken "cap" does not
  // count against the reuse check.
  const int loads = loaders.loads;
  ASSERT_TRUE(ensure_resident_set(*g, {"wd"}, dir.path(), 6, t0 + 50s));
  EXPECT_EQ(loaders.loads, loads);
}

TEST(AiResidentPool, TheIdleThreadFreesTheSet180To240SecondsAfterLastUse) {
  struct Case {
    std::chrono::seconds first_use;
    std::optional<std::chrono::seconds> second_use;  // a call between two ticks
    std::chrono::seconds freed_at;
  } cases[] = {
      {30s, std::nullopt, 240s},  // ticks at 60, 120, 180, 240: idle 210 s at 240
      {0s, std::nullopt, 180s},   // exactly 180 s at the third tick
      {30s, 200s, 420s},          // used again 170 s later: kept, then freed 220 s after
      {61s, std::nullopt, 300s},  // just after a tick: 239 s
  };
  for (const auto& c : cases) {
    ResidentState state;
    const auto start = IdleClock::time_point{} + 5000s;
    auto now = start;
    // The guard is a temporary that ends with the statement, so it does not hold up the next
    // lock().
    state.pool->lock()->emplace();
    (*state.pool->lock())->lastUsed = start + c.first_use;
    std::vector<IdleClock::time_point> ticks;
    // Sleeping only moves `now` forward and notes the tick, so no real time passes.
    IdleTimer timer{[&] { return now; },
                    [&](std::chrono::seconds s) {
                      const auto next = now + s;
                      // The second use lands in the step that spans it: 200 s falls between 180
                      // and 240. The tick at 240 then sees 40 s idle, those at 300 and 360 see 100
                      // and 160, and the one at 420 sees 220 and frees the set.
                      if (c.second_use && start + *c.second_use > now && start + *c.second_use <= next)
                        if (auto g = state.pool->lock(); *g) (*g)->lastUsed = start + *c.second_use;
                      now = next;
                      ticks.push_back(now);
                    }};
    std::optional<IdleClock::time_point> freed;
    // Twelve ticks of 60 s reach 720 s, well past the latest expected 420 s, so a set that is not
    // freed ends in a failed assertion, not an endless loop.
    for (int i = 0; i < 12 && !freed; ++i) {
      resident_idle_unloader(state.pool, state.pipelineActive, timer, 1);
      if (!*state.pool->lock()) freed = now;
    }
    EXPECT_EQ(ticks.front(), start + 60s);
    ASSERT_TRUE(freed);
    EXPECT_EQ(*freed - start, c.freed_at) << c.first_use.count();
    const auto last = start + c.second_use.value_or(c.first_use);
    EXPECT_GE(*freed - last, 180s);
    EXPECT_LE(*freed - last, 240s);
  }
}

TEST(AiResidentPool, TickRule) {
  ResidentState state;
  const auto t = IdleClock::time_point{} + 100s;
  EXPECT_FALSE(resident_idle_tick(*state.pool, t));  // empty pool: nothing
  state.pool->lock()->emplace();
  (*state.pool->lock())->lastUsed = t;
  EXPECT_FALSE(resident_idle_tick(*state.pool, t + 179s));
  // One millisecond short still keeps the set, so the idle time must not be rounded up to whole
  // seconds.
  EXPECT_FALSE(resident_idle_tick(*state.pool, t + 179999ms));
  EXPECT_TRUE(resident_idle_tick(*state.pool, t + 180s));
  EXPECT_FALSE(*state.pool->lock());
  // An explicit unload empties the pool at once, with no idle time to wait for.
  state.pool->lock()->emplace();
  unload_resident(state);
  EXPECT_FALSE(*state.pool->lock());
}

}  // namespace
}  // namespace lumora::ai
