/*
 * Tests that ConnectionThreads runs pieces of work side by side, reuses a finished thread, and
 * limits how many threads wait and for how long. HeldWork keeps pieces running until released,
 * which makes the overlap certain instead of a matter of timing. wait_waiting then polls until the
 * finished threads have gone back to waiting.
 */
#include "http/connection_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tarnbeck {
namespace {

using namespace std::chrono_literals;

constexpr auto patience = 5s;  // far beyond what any step needs; only a fault waits this long

// Work that records its thread, then holds it until released, so that pieces of work are
// seen running at the same time.
class HeldWork {
 public:
  // The piece captures this, so a test must see wait_finished succeed before its HeldWork goes out
  // of scope.
  std::function<void()> piece() {
    return [this] {
      std::unique_lock lock(mutex_);
      threads_.push_back(std::this_thread::get_id());
      changed_.notify_all();
      // Waiting gives up the mutex, so other pieces can record themselves meanwhile. If release()
      // came first, the piece passes straight through.
      changed_.wait_for(lock, patience, [&] { return released_; });
      ++finished_;
      // Notified under the lock, so a waiting test cannot return and destroy the condition
      // variable before this call is done.
      changed_.notify_all();
    };
  }
  bool wait_started(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return threads_.size() >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool wait_finished(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return finished_ >= count; });
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread::id> threads_;
  bool released_ = false;
  std::size_t finished_ = 0;
};

// Polling is needed because a piece counts as finished while its thread is still inside the work;
// the thread is counted as waiting only a moment later.
bool wait_waiting(const ConnectionThreads& threads, std::size_t count) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (threads.waiting() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(ConnectionThreads, EveryPieceOfWorkRunsAtOnceOnAThreadOfItsOwn) {
  // With no thread waiting, with fewer waiting than pieces of work, and with more.
  for (std::size_t already_waiting : {0u, 2u, 6u}) {
    SCOPED_TRACE(already_waiting);
    // The cap of 8 leaves room for all 6 warm-up threads, and the 10 s limit outlasts each single
    // wait of the test.
    ConnectionThreads threads(8, 10s);
    HeldWork warm_up;
    // Held until all are handed over, each warm-up piece occupies its own thread; otherwise one
    // thread could serve several and too few would be left waiting.
    for (std::size_t i = 0; i < already_waiting; ++i) threads.run(warm_up.piece());
    warm_up.release();
    ASSERT_TRUE(warm_up.wait_finished(already_waiting));
    ASSERT_TRUE(wait_waiting(threads, already_waiting));

    HeldWork held;
    // With 2 threads waiting, two pieces are handed over and two get new threads; with 6 waiting,
    // all four are handed over.
    for (int i = 0; i < 4; ++i) threads.run(held.piece());
    ASSERT_TRUE(held.wait_started(4)) << "a piece of work waited for another";
    auto ids = held.threads();
    EXPECT_EQ(std::set(ids.begin(), ids.end()).size(), 4u);
    held.release();
    ASSERT_TRUE(held.wait_finished(4));
  }
}

TEST(ConnectionThreads, AFinishedThreadTakesTheNextWork) {
  ConnectionThreads threads(4, 10s);
  HeldWork first;
  threads.run(first.piece());
  first.release();
  ASSERT_TRUE(first.wait_finished(1));
  // Without this wait the second piece could arrive too early and get a new thread.
  ASSERT_TRUE(wait_waiting(threads, 1));

  HeldWork second;
  second.release();
  threads.run(second.piece());
  ASSERT_TRUE(second.wait_finished(1));
  EXPECT_EQ(second.threads(), first.threads());
}

TEST(ConnectionThreads, WaitingThreadsAreCappedAndEndAfterTheWaitLimit) {
  ConnectionThreads threads(2, 1s);
  HeldWork held;
  for (int i = 0; i < 5; ++i) threads.run(held.piece());
  ASSERT_TRUE(held.wait_started(5));
  held.release();
  ASSERT_TRUE(held.wait_finished(5));
  // The highest of many samples is kept, since the count climbs as the five threads finish; a
  // third waiting thread would show up as 3.
  std::size_t most = 0;
  for (int sample = 0; sample < 100; ++sample) {  // about 200 ms, well inside the wait limit
    most = std::max(most, threads.waiting());
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(most, 2u);
  EXPECT_TRUE(wait_waiting(threads, 0));

  HeldWork later;  // a thread is started again once none waits
  later.release();
  threads.run(later.piece());
  EXPECT_TRUE(later.wait_finished(1));
}

}  // namespace
}  // namespace tarnbeck
