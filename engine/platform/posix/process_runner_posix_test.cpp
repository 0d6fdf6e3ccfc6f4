#include "platform/process_runner.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarnbeck::platform {
namespace {

TEST(RunProcess, ArgumentsStayWholeOutputIsCapturedAndTheExitCodeReturned) {
  ProcessResult result =
      run_process({{"sh", "-c", "printf '%s|' \"$@\"; echo err >&2; exit 3", "sh", "a b", "", "$HOME"},
                   std::filesystem::temp_directory_path(),
                   true,
                   false});
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.output, "a b||$HOME|err\n");
}

TEST(RunProcess, RunsInTheGivenFolderAndFailsClearlyForAMissingProgram) {
  ProcessResult result = run_process({{"pwd"}, "/", true, false});
  EXPECT_EQ(result.output, "/\n");
  try {
    run_process({{"no-such-program-tarnbeck"}, {}, true, false});
    ADD_FAILURE() << "a missing program was started";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find("Could not start no-such-program-tarnbeck"), std::string::npos);
  }
}

}  // namespace
}  // namespace tarnbeck::platform
