#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace tarnbeck::desktop {

// Runs `work` on a thread of its own and waits at most `limit` for its result; a late result is
// dropped (the thread finishes on its own) and the answer is empty.
std::string result_within(std::function<std::string()> work, std::chrono::milliseconds limit);

}  // namespace tarnbeck::desktop
