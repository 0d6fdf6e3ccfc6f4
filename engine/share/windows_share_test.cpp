/*
 * Tests configure_windows_share against a fake host that is given its answers beforehand and
 * records the runs asked of it. The fixture puts a setup.exe into a temporary install folder,
 * which is enough for the media to count as complete. Each test then varies the folder, the
 * settings or the answer, calls configure and checks the outcome.
 */
#include "share/windows_share.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/paths.h"
#include "test_support/fake_host.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using testing::FakeHost;
using testing::TempAppDir;

class WindowsShare : public ::testing::Test {
 protected:
  void SetUp() override { dir_.write("data/windows/win11-24h2/setup.exe", "MZ"); }

  bool configure(FakeHost& host, bool quiet = false) { return configure_windows_share(settings_, host, quiet, out_); }
  std::string root() const { return path_text(dir_.path() / "data" / "windows"); }
  std::string saved_password() const { return load_config()["smb_password"]; }

  TempAppDir dir_;
  Settings settings_;
  std::ostringstream out_;
};

TEST_F(WindowsShare, WithoutMediaNothingRunsAndOnlyTheConsoleFormSaysSo) {
  std::filesystem::remove_all(dir_.path() / "data" / "windows");
  // Neither a left-over share marker nor a setup.exe one folder deeper counts as complete media.
  dir_.write("data/windows/.share-ready.json", "{}");
  dir_.write("data/windows/win11-24h2/sources/setup.exe", "MZ");
  FakeHost host;
  EXPECT_FALSE(configure(host, true));
  EXPECT_EQ(out_.str(), "");
  EXPECT_FALSE(configure(host));
  EXPECT_EQ(out_.str(), "No complete Windows media has been imported yet; no SMB share is required.\n");
  EXPECT_TRUE(host.runs().empty());
  // No saved configuration shows that the media check comes before ensure_smb_password, which may
  // generate and save a password.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "config.json"));
}

TEST_F(WindowsShare, WindowsRunsTheScriptWithTheStoredNamesAndThePasswordOutsideTheCommandLine) {
  // The blanks at both ends must reach the script unchanged.
  settings_.set(Setting::smb_share_name, " Media$ ");
  FakeHost host;
  host.answer(0);
  EXPECT_TRUE(configure(host));
  ASSERT_EQ(host.runs().size(), 1u);
  const platform::ProcessRequest& run = host.runs().front();
  EXPECT_EQ(host.command_lines().front(), "powershell.exe -NoProfile -ExecutionPolicy Bypass -File " +
                                              path_text(dir_.path() / "tools" / "Configure-WindowsShare.ps1") +
                                              " -ShareRoot " + root() + " -ShareName  Media$  -Username TarnbeckBoot");
  // The joined command line cannot show where an argument ends, so the share name is checked by
  // itself; index 8 is -ShareName and 9 its value.
  EXPECT_EQ(run.arguments[9], " Media$ ");
  const std::string password = saved_password();
  EXPECT_EQ(password.size(), 24u);
  EXPECT_EQ(run.environment, (std::vector<std::pair<std::string, std::string>>{{"TARNBECK_SMB_PASSWORD", password}}));
  EXPECT_EQ(host.command_lines().front().find(password), std::string::npos);
  EXPECT_FALSE(run.capture_output);
}

TEST_F(WindowsShare, AFailedOrUnstartableScriptRaisesTheRepairMessage) {
  // A non-zero exit code and a script that never started must end in the same message.
  for (bool started : {true, false}) {
    FakeHost host;
    if (started) {
      host.answer(1);
    } else {
      host.answer_not_started();
    }
    try {
      configure(host);
      // Without this line, a configure that returns normally would let the test pass.
      ADD_FAILURE() << "a failed script counted as success";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Windows share configuration failed. Run Repair-WindowsShare.cmd as Administrator.");
    }
  }
}

}  // namespace
}  // namespace tarnbeck
