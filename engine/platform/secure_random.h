#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnbeck::platform {

// Bytes from the operating system's cryptographically secure source; fails with an error
// rather than returning weak bytes.
std::vector<std::uint8_t> secure_random_bytes(std::size_t count);

}  // namespace tarnbeck::platform
