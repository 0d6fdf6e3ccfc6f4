#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

namespace tarnbeck::fuzz {

void violated(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant violated: %s\n", file, line, condition);
  std::abort();
}

}  // namespace tarnbeck::fuzz
