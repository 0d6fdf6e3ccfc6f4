/*
 * Exercises the launcher state without a window: the tests post updates, take them as the window
 * thread would and compare the resulting view. They also cover the busy and refresh flags and
 * posting from several threads at once.
 */
#include "core/ui_state.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarnbeck::desktop {
namespace {

TEST(LauncherState, StartsWithTheInitialTexts) {
  LauncherState state;
  std::vector<std::string> messages;
  UiView view = state.take(messages);
  EXPECT_EQ(view.status, "Ready — start the PXE server when you are ready.");
  EXPECT_EQ(view.dashboard, "Detecting LAN address...");
  EXPECT_FALSE(view.running);
  EXPECT_FALSE(view.busy);
  EXPECT_TRUE(messages.empty());
}

TEST(LauncherState, AppliesUpdatesInOrderAndCollectsMessages) {
  LauncherState state;
  int wakes = 0;
  // Posted before a callback is set, so it wakes nobody but stays queued; that is why four posts
  // give three wakes.
  state.post({.status = "before the window"});
  state.set_wake([&] { ++wakes; });
  state.post({.status = "one", .running = true, .message = "first"});
  state.post({.dashboard = "http://10.0.0.5:8080/", .busy = true});
  // The empty status leaves "one" in place, while running = false is a present value and overrides
  // the earlier true.
  state.post({.status = "", .running = false, .message = "second"});
  EXPECT_EQ(wakes, 3);
  std::vector<std::string> messages;
  UiView view = state.take(messages);
  EXPECT_EQ(view.status, "one");
  EXPECT_EQ(view.dashboard, "http://10.0.0.5:8080/");
  EXPECT_FALSE(view.running);
  EXPECT_TRUE(view.busy);
  EXPECT_EQ(messages, (std::vector<std::string>{"first", "second"}));
  // take appends, so the vector is emptied to show that a second take adds nothing.
  messages.clear();
  EXPECT_EQ(state.take(messages).status, "one");  // an empty queue changes nothing
  EXPECT_TRUE(messages.empty());
}

TEST(LauncherState, OneBusyActionAndOneTimerRefreshAtATime) {
  LauncherState state;
  EXPECT_TRUE(state.try_begin_busy());
  EXPECT_FALSE(state.try_begin_busy());
  state.end_busy_and_post({.busy = false});
  // Succeeds although nothing has taken the queued update: the flag itself was cleared by
  // end_busy_and_post.
  EXPECT_TRUE(state.try_begin_busy());

  EXPECT_TRUE(state.try_begin_refresh());
  EXPECT_FALSE(state.try_begin_refresh());
  state.end_refresh();
  EXPECT_TRUE(state.try_begin_refresh());
}

TEST(LauncherState, PostsFromManyThreadsAllArrive) {
  LauncherState state;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&state, t] {
      for (int i = 0; i < 250; ++i) state.post({.message = std::to_string(t)});
    });
  }
  // All posts are finished before the queue is taken, so one take must return all 4 * 250 = 1000
  // messages.
  for (auto& thread : threads) thread.join();
  std::vector<std::string> messages;
  state.take(messages);
  EXPECT_EQ(messages.size(), 1000u);
}

}  // namespace
}  // namespace tarnbeck::desktop
