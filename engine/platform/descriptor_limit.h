#pragma once

#include <cstddef>

namespace tarnbeck::platform {

// Raises the process's limit of open descriptors as far as the system allows (on Linux the
// soft limit to the hard limit) and returns the limit now in force.
std::size_t raise_descriptor_limit();

}  // namespace tarnbeck::platform
