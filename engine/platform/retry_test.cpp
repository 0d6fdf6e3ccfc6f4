/*
 * Runs retry_while_passing against a table of scripted failures and checks the final error, the
 * number of attempts and, where time is the limit, the duration.
 */
#include "platform/retry.h"

#include <gtest/gtest.h>

namespace tarnbeck::platform {
namespace {

using namespace std::chrono_literals;

const std::error_code held = std::make_error_code(std::errc::device_or_resource_busy);
const std::error_code denied = std::make_error_code(std::errc::permission_denied);

// Attempts fail with the listed errors in turn, then succeed.
TEST(Retry, StopsAtSuccessAtAFinalReasonOrAfterTheLimit) {
  const struct {
    const char* name;
    std::vector<std::error_code> failures;
    std::error_code result;
    // 0 marks the case that ends by time, where the exact number of attempts is not fixed.
    int attempts;
  } cases[] = {
      {"at once", {}, {}, 1},
      {"after passing conflicts", {held, held, held}, {}, 4},
      {"a final reason", {held, denied, held}, denied, 2},
      {"past the limit", std::vector<std::error_code>(1000, held), held, 0},
  };
  for (const auto& c : cases) {
    int attempts = 0;
    auto started = std::chrono::steady_clock::now();
    std::error_code result = retry_while_passing(
        [&]() -> std::error_code {
          // The count before this call is the index of its failure, so the first call uses entry
          // 0.
          std::size_t at = static_cast<std::size_t>(attempts++);
          return at < c.failures.size() ? c.failures[at] : std::error_code();
        },
        [](const std::error_code& e) { return e == held; }, {200ms, 10ms});
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result, c.result) << c.name;
    if (c.attempts > 0) {
      EXPECT_EQ(attempts, c.attempts) << c.name;
    } else {
      // The loop stops once another 10 ms would pass 200 ms, so not before about 190 ms.
      EXPECT_GE(took, 190ms) << c.name;
      EXPECT_LT(took, 1s) << c.name;
      // Each sleep lasts at least 10 ms, so at most 20 fit, plus the first attempt.
      EXPECT_LE(attempts, 21) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarnbeck::platform
