#pragma once

#include <filesystem>
#include <string>

#include "base/paths.h"

namespace tarnbeck::testing {

// Golden files live in a testdata folder beside the test source; pass __FILE__.
inline std::string read_golden(const char* test_source, const std::string& name) {
  return read_file(std::filesystem::path(test_source).parent_path() / "testdata" / name);
}

}  // namespace tarnbeck::testing
