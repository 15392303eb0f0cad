/*
 * Runs pools of worker threads over bounded channels and checks that each item is handled once,
 * that the completion callback fires a single time, and that no thread outlives its pool. A pool
 * takes the receiving end of a channel and stops when that channel is closed and drained, or when
 * a job throws. So a case closes or drops the sender before it joins or destroys a pool, except
 * where a throwing job is what ends it. Threads are told apart by the names the pool gives them,
 * read from /proc, and each case uses its own prefix to keep its count separate.
 */
#include "pipeline/stage_pool.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumora::pipeline {
namespace {

// Threads of this process whose name starts with `prefix`-: other tests' detached
// threads may still be winding down, so a count of every thread would race them.
std::size_t live_thread_count(const std::string& prefix) {
  std::size_t n = 0;
  std::error_code ec;
  // With the error code passed in, failing to open the folder gives an empty loop and a count of 0
  // instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // A thread that ends during the walk leaves an empty name, which adds 0. The dash keeps one
    // prefix from matching a longer word that begins with it.
    n += name.starts_with(prefix + "-");
  }
  return n;
}

// A pool's threads name themselves once running, and a joined thread leaves
// /proc a moment after the join returns: wait for the count to settle.
std::size_t settled_thread_count(const std::string& prefix, std::size_t expected) {
  // On timeout the last count is returned rather than an error, so the caller's comparison shows
  // the number that was really there.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::size_t n = live_thread_count(prefix);
  while (n != expected && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = live_thread_count(prefix);
  }
  return n;
}

std::string current_thread_name() {
  // Linux thread names take at most 16 bytes with the terminator, so 32 is ample. The zeroed
  // buffer gives an empty string if the call fails.
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

TEST(StagePoolTest, EveryItemRunsOnceAndTheLastThreadClosesBothEnds) {
  // Room for 4 items against 1000 sent makes the sender wait for the workers, so sending and
  // handling overlap.
  auto [tx, rx] = make_channel<int>(4);
  std::mutex mu;
  std::multiset<int> seen;
  std::atomic<int> done_calls{0};
  // Starts at -1 so that a callback that never ran can't be mistaken for one that saw an empty
  // set.
  std::atomic<int> seen_at_done{-1};
  {
    auto pool = StagePool<int>::start(
        {"test-pool", 3, false}, std::move(rx),
        [&](int v) {
          std::lock_guard lk(mu);
          seen.insert(v);
        },
        [&] {
          std::lock_guard lk(mu);
          seen_at_done = static_cast<int>(seen.size());
          ++done_calls;
        });
    ASSERT_TRUE(pool) << pool.error();
    EXPECT_EQ(pool.value()->size(), 3u);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(i));
    // The close lets the threads finish once the queue is empty; without it, join would wait
    // forever.
    tx.close();
    pool.value()->join();
    EXPECT_FALSE(pool.value()->panicked());
  }
  EXPECT_EQ(seen.size(), 1000u);
  // The multiset keeps repeats and the set drops them, so 1000 in both means that no item ran
  // twice and none was lost.
  EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), 1000u);
  EXPECT_EQ(done_calls.load(), 1);
  EXPECT_EQ(seen_at_done.load(), 1000);  // on_done comes after every job
  EXPECT_EQ(settled_thread_count("test-pool", 0), 0u);
}

TEST(StagePoolTest, ZeroThreadsCountsAsOne) {
  auto [tx, rx] = make_channel<int>(1);
  auto pool = StagePool<int>::start({"one", 0, false}, std::move(rx), [](int) {});
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool.value()->size(), 1u);
  // The pool is destroyed before the sender at the end of the test, and its destructor joins, so
  // the channel has to be closed by hand first.
  tx.close();
}

// "thumb-decode-11" is exactly 15 bytes and survives whole, giving twelve names.
// "rescan-decode-10" loses its last digit and becomes "rescan-decode-1", the name of another
// thread, so twelve threads show only ten names.
TEST(StagePoolTest, ThreadsAreNamedByIndexCutTo15BytesAndMayRunLowered) {
  struct Case {
    std::string prefix;
    bool lower;
    std::set<std::string> names;
  };
  const Case cases[] = {
      {"thumb-decode", true, {"thumb-decode-0", "thumb-decode-1", "thumb-decode-2", "thumb-decode-3",
                              "thumb-decode-4", "thumb-decode-5", "thumb-decode-6", "thumb-decode-7",
                              "thumb-decode-8", "thumb-decode-9", "thumb-decode-10", "thumb-decode-11"}},
      // "rescan-decode-10" and "-11" are cut to the same 15 bytes.
      {"rescan-decode", false, {"rescan-decode-0", "rescan-decode-1", "rescan-decode-2", "rescan-decode-3",
                                "rescan-decode-4", "rescan-decode-5", "rescan-decode-6", "rescan-decode-7",
                                "rescan-decode-8", "rescan-decode-9"}},
  };
  // On Linux the nice value belongs to a thread, so it is read by thread id here and in the jobs.
  const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  for (const Case& c : cases) {
    // Room for all twelve items lets the loop below fill the queue without depending on how soon
    // the threads start.
    auto [tx, rx] = make_channel<int>(12);
    std::mutex mu;
    std::set<std::string> names;
    std::set<int> nices;
    // Every job waits for all twelve, so each thread takes exactly one item.
    std::latch all(12);
    auto pool = StagePool<int>::start({c.prefix, 12, c.lower}, std::move(rx), [&](int) {
      const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
      {
        std::lock_guard lk(mu);
        names.insert(current_thread_name());
        nices.insert(nice);
      }
      all.arrive_and_wait();
    });
    ASSERT_TRUE(pool);
    for (int i = 0; i < 12; ++i) tx.send(i);
    tx.close();
    pool.value()->join();
    EXPECT_EQ(names, c.names) << c.prefix;
    if (c.lower) {
      // A lowered pool runs at nice 5, or at the test's own value if that is already higher. A set
      // with one element also shows that no thread was left out.
      EXPECT_EQ(nices, std::set<int>{std::max(own, 5)});
    } else {
      EXPECT_EQ(nices, std::set<int>{own});
    }
  }
}

TEST(StagePoolTest, AThrowingJobStopsThePoolAndUpstreamSendsFailInsteadOfWaiting) {
  auto [tx, rx] = make_channel<int>(2);
  std::atomic<int> done_calls{0};
  std::atomic<int> ran{0};
  auto pool = StagePool<int>::start(
      {"throws", 2, false}, std::move(rx),
      [&](int v) {
        // Counted before the throw, so the failing item is included in the total.
        ++ran;
        if (v == 5) throw std::runtime_error("bug");
      },
      [&] { ++done_calls; });
  ASSERT_TRUE(pool);
  // The sender never closes: only the pool's own close can end this loop.
  int sent = 0;
  while (tx.send(sent)) ++sent;
  pool.value()->join();
  EXPECT_TRUE(pool.value()->panicked());
  EXPECT_EQ(done_calls.load(), 1);
  // Item 5 has to be accepted before it can throw, and by then 0 to 5 are sent, which makes at
  // least six. More may follow until the pool closes its end, and some accepted items may never
  // run.
  EXPECT_GE(sent, 6);
  EXPECT_LT(ran.load(), sent + 1);
  pool.value().reset();
  EXPECT_EQ(settled_thread_count("throws", 0), 0u);
}

TEST(StagePoolTest, AChainOfPoolsWindsDownFromTheFirstClose) {
  auto [tx1, rx1] = make_channel<int>(4);
  auto [tx2, rx2] = make_channel<int>(4);
  auto [tx3, rx3] = make_channel<int>(4);
  // The sender is shared because both the job and the completion callback of a pool need it: one
  // sends, the other closes the next stage's input after the last job.
  auto first_out = std::make_shared<ChannelSender<int>>(std::move(tx2));
  auto second_out = std::make_shared<ChannelSender<int>>(std::move(tx3));
  auto first = StagePool<int>::start(
      {"first", 3, false}, std::move(rx1), [first_out](int v) { first_out->send(v * 2); },
      [first_out] { first_out->close(); });
  auto second = StagePool<int>::start(
      {"second", 2, false}, std::move(rx2), [second_out](int v) { second_out->send(v + 1); },
      [second_out] { second_out->close(); });
  ASSERT_TRUE(first && second);
  // From here only the pools' callbacks own the senders.
  second_out.reset();
  first_out.reset();
  // The sender moves into the thread and is never closed explicitly; the channel ends when the
  // thread's function object is destroyed. That starts the shutdown of the whole chain.
  std::thread feeder([tx = std::move(tx1)]() mutable {
    for (int i = 0; i < 500; ++i) tx.send(i);
  });
  long long sum = 0;
  int count = 0;
  // Ends only after the second pool has closed its output and the queue is drained.
  while (auto v = rx3.recv()) {
    sum += *v;
    ++count;
  }
  feeder.join();
  EXPECT_EQ(count, 500);
  // Each item v leaves as 2v + 1. The numbers 0 to 499 sum to 124750, so the total is 249500 + 500
  // = 250000.
  EXPECT_EQ(sum, 2LL * (499 * 500 / 2) + 500);
  first.value().reset();
  second.value().reset();
  EXPECT_EQ(settled_thread_count("first", 0) + settled_thread_count("second", 0), 0u);
}

TEST(StagePoolTest, DestroyingAPoolWhoseInputIsClosedJoinsItsThreads) {
  {
    auto [tx, rx] = make_channel<int>(1);
    auto pool = StagePool<int>::start({"scoped", 4, false}, std::move(rx), [](int) {});
    ASSERT_TRUE(pool);
    // Waits until the four threads have named themselves. Without this, the zero count after the
    // block could simply mean that they had not started yet.
    EXPECT_EQ(settled_thread_count("scoped", 4), 4u);
    tx.close();
  }
  EXPECT_EQ(settled_thread_count("scoped", 0), 0u);
}

}  // namespace
}  // namespace lumora::pipeline
