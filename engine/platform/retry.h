#pragma once

#include <chrono>
#include <functional>
#include <system_error>

namespace tarnbeck::platform {

struct RetryLimits {
  std::chrono::milliseconds total{1000};
  std::chrono::milliseconds pause{20};
};

// Runs `attempt` until it succeeds, fails for a reason `passing` does not accept, or `limits.total`
// has gone by since the first attempt, with `limits.pause` between attempts. The last result.
std::error_code retry_while_passing(const std::function<std::error_code()>& attempt,
                                    const std::function<bool(const std::error_code&)>& passing,
                                    RetryLimits limits = {});

}  // namespace tarnbeck::platform
