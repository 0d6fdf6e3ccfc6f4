/*
 * Repeats an attempt with pauses in between; the first one runs even if the limit is zero.
 */
#include "platform/retry.h"

#include <thread>

namespace tarnbeck::platform {

std::error_code retry_while_passing(const std::function<std::error_code()>& attempt,
                                    const std::function<bool(const std::error_code&)>& passing, RetryLimits limits) {
  auto deadline = std::chrono::steady_clock::now() + limits.total;
  for (;;) {
    std::error_code error = attempt();
    // The coming pause is counted too: with 1000 ms and 20 ms, no sleep starts after 980 ms.
    if (!error || !passing(error) || std::chrono::steady_clock::now() + limits.pause > deadline) return error;
    std::this_thread::sleep_for(limits.pause);
  }
}

}  // namespace tarnbeck::platform
