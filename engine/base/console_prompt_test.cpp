/*
 * Checks the clean-up of typed answers, the expansion of "~" and the failure of ask at the end of
 * input. The home folder is set through environment variables, so the results do not depend on who
 * runs the test.
 */
#include "base/console_prompt.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/paths.h"
#include "test_support/scoped_environment.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

TEST(ConsolePrompt, AnswersLoseBlanksAndExplorerQuotes) {
  // An answer of nothing but quotes or blanks comes out empty, while the blank inside "Win 11.iso"
  // stays.
  const std::pair<const char*, const char*> cases[] = {
      {"  \"C:\\ISOs\\Win 11.iso\"  ", "C:\\ISOs\\Win 11.iso"}, {"plain", "plain"}, {"\"\"", ""}, {"   ", ""}};
  for (const auto& [answer, expected] : cases) EXPECT_EQ(unquoted_answer(answer), expected) << answer;
}

TEST(ConsolePrompt, TypedPathsExpandTheHomeFolderAndBecomeAbsolute) {
  testing::TempAppDir dir;
  fs::path home = (dir.path() / "home").make_preferred();
  testing::ScopedEnvironment environment;
  // HOME names it on Linux and USERPROFILE on Windows; each host ignores the other.
  environment.set("HOME", path_text(home)).set("USERPROFILE", path_text(home));
  EXPECT_EQ(user_path("~"), home);
  EXPECT_EQ(user_path("~/isos/x.iso"), (home / "isos" / "x.iso").make_preferred());
  // "~other" is not the home folder, so it resolves below the working folder like any relative
  // name.
  EXPECT_EQ(user_path("~other/x"), (fs::current_path() / "~other" / "x").make_preferred());
  EXPECT_EQ(user_path(""), fs::current_path());
  EXPECT_EQ(user_path("a/../b"), (fs::current_path() / "b").make_preferred());

  std::string ended;
  std::istringstream in("");
  std::ostringstream out;
  try {
    ask("Path: ", in, out);
  } catch (const std::exception& e) {
    ended = e.what();
  }
  // The prompt is printed before the read, so it appears in `out` even though the read fails.
  EXPECT_EQ(ended, "No answer: the input ended");
  EXPECT_EQ(out.str(), "Path: ");
}

}  // namespace
}  // namespace tarnbeck
