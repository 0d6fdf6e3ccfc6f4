#pragma once

#include <filesystem>

#include "base/paths.h"
#include "fuzz_support.h"

namespace tarnbeck::fuzz {

// Points APP_DIR at a scratch folder of the fuzzing process, on the first call; returns that
// folder. For targets that read or write the engine's own files.
inline const std::filesystem::path& scratch_app_dir() {
  static ScratchFolder scratch;
  static const bool pointed = (set_app_dir(scratch.path()), true);
  (void)pointed;
  return scratch.path();
}

}  // namespace tarnbeck::fuzz
