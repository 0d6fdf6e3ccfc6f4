/*
 * Tests that a threaded service counts as responsive while its loop beats, and stops counting once
 * the loop hangs or returns.
 */
#include "base/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarnbeck {
namespace {

using namespace std::chrono_literals;

// A loop that goes round until told to hang (a deadlock in its work) or to end on its own.
class Loop : public ThreadedService {
 public:
  std::atomic<bool> hang{false};
  std::atomic<bool> end{false};
  // Frees a loop stuck in `hang`, which does not look at `end` while it waits.
  std::atomic<bool> released{false};

  void stop() override { end = true; }

 protected:
  std::string thread_name() const override { return "Loop"; }
  std::string start_failure(const std::string& reason) const override { return reason; }
  void run() override {
    mark_ready();
    while (!end) {
      beat();
      while (hang && !released) std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(10ms);
    }
  }
};

bool becomes(const Loop& loop, bool responsive) {
  // Polls for about two seconds, since the change shows only after the 200 ms limit has passed or
  // the loop has returned.
  for (int i = 0; i < 200; ++i) {
    if (loop.responsive(200ms) == responsive) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ThreadedServiceTest, IsResponsiveWhileItsLoopGoesRoundAndNotOnceItHangsOrEnds) {
  for (const char* fault : {"hang", "end"}) {
    auto loop = std::make_shared<Loop>();
    loop->start();
    EXPECT_TRUE(loop->responsive(200ms)) << fault;
    (std::string(fault) == "hang" ? loop->hang : loop->end) = true;
    EXPECT_TRUE(becomes(*loop, false)) << fault;
    // Lets the detached thread finish and drop its reference to the loop.
    loop->released = true;
    loop->end = true;
  }
}

}  // namespace
}  // namespace tarnbeck
