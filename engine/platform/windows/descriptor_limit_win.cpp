#include "platform/descriptor_limit.h"

#include <cstdio>

namespace tarnbeck::platform {

// Sockets have no per-process limit on Windows; files opened through the C runtime do, 512
// unless raised, and 8192 at most.
std::size_t raise_descriptor_limit() {
  int limit = _setmaxstdio(8192);
  return static_cast<std::size_t>(limit > 0 ? limit : _getmaxstdio());
}

}  // namespace tarnbeck::platform
