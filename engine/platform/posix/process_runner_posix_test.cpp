/*
 * Runs real system commands through run_process and checks how arguments, output, exit code,
 * folder, input and environment pass between engine and child.
 */
#include "platform/process_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
  // The "sh" after the script becomes $0, so printf gets three arguments and ends each with a bar.
  // The text from standard error follows because both streams share one pipe.
  EXPECT_EQ(result.output, "a b||$HOME|err\n");
}

TEST(RunProcess, StandardErrorKeptApartIsReadWhileStandardOutputFills) {
  ProcessRequest request;
  // More than a pipe holds on each stream, so reading one after the other would stall the child.
  request.arguments = {"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o"};
  request.separate_error_output = true;
  // 300000 bytes are over four times the 65536 that a Linux pipe holds by default.
  ProcessResult result = run_process(request);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, std::string(300000, 'o'));
  EXPECT_EQ(result.error_output, std::string(300000, 'e'));
}

TEST(RunProcess, RunsInTheGivenFolderAndFailsClearlyForAMissingProgram) {
  ProcessResult result = run_process({{"pwd"}, "/", true, false});
  EXPECT_EQ(result.output, "/\n");
  try {
    // posix_spawnp reports the missing program to the parent, so the exception comes before any
    // thread starts.
    run_process({{"no-such-program-tarnbeck"}, {}, true, false});
    ADD_FAILURE() << "a missing program was started";
  } catch (const std::system_error& error) {
    // what() also carries the system's reason, so only the engine's part is searched for.
    EXPECT_NE(std::string(error.what()).find("Could not start no-such-program-tarnbeck"), std::string::npos);
  }
}

TEST(RunProcess, InputAndEnvironmentReachTheChildOnly) {
  ProcessRequest request;
  // read takes a pipe byte by byte up to the newline, which leaves the second line for cat.
  request.arguments = {"sh", "-c", "read first; echo \"$first/$TARNBECK_RUNNER_TEST\"; cat"};
  request.environment = {{"TARNBECK_RUNNER_TEST", "from the engine"}};
  request.input = "line one\nline two\n";
  ProcessResult result = run_process(request);
  EXPECT_EQ(result.output, "line one/from the engine\nline two\n");
  EXPECT_EQ(std::getenv("TARNBECK_RUNNER_TEST"), nullptr);
  // A child that never reads its input still ends, and the engine survives the closed pipe.
  request.arguments = {"true"};
  // 1048576 bytes do not fit in the pipe, so the feeder still has data left when the child exits.
  request.input = std::string(1 << 20, 'x');
  EXPECT_EQ(run_process(request).exit_code, 0);
}

}  // namespace
}  // namespace tarnbeck::platform
