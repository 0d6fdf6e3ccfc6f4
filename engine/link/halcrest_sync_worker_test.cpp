/*
 * Checks how the worker's constructor turns the interval setting into seconds, without starting a
 * thread.
 */
#include "link/halcrest_sync_worker.h"

#include <gtest/gtest.h>

namespace tarnbeck {
namespace {

TEST(HalcrestSyncWorker, IntervalOfAtLeastTenSecondsReadAtCreation) {
  // 1 is raised to the minimum of 10, while 10 and 32 stay as they are; the text "45" counts as
  // the number 45.
  const std::pair<JsonObject, long long> cases[] = {{1, 10}, {10, 10}, {32, 32}, {"45", 45}};
  for (const auto& [value, seconds] : cases) {
    Settings settings;
    settings.set(Setting::halcrest_sync_interval_seconds, value);
    EXPECT_EQ(HalcrestSyncWorker(settings, "192.168.1.10", std::make_shared<Signal>()).interval_seconds(), seconds)
        << value.dump();
  }
  Settings wrong;
  wrong.set(Setting::halcrest_sync_interval_seconds, "often");
  EXPECT_THROW(HalcrestSyncWorker(wrong, "192.168.1.10", std::make_shared<Signal>()), std::runtime_error);
}

}  // namespace
}  // namespace tarnbeck
