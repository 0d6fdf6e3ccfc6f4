#pragma once

#include <optional>
#include <string>

namespace tarnbeck::desktop {

// A launcher error travels up the call chain as a value and is shown once, at the top.
// Empty means success.
using Failure = std::optional<std::string>;

}  // namespace tarnbeck::desktop
