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
  dir_.write("data/windows/.share-ready.json", "{}");
  dir_.write("data/windows/win11-24h2/sources/setup.exe", "MZ");
  FakeHost host;
  EXPECT_FALSE(configure(host, true));
  EXPECT_EQ(out_.str(), "");
  EXPECT_FALSE(configure(host));
  EXPECT_EQ(out_.str(), "No complete Windows media has been imported yet; no SMB share is required.\n");
  EXPECT_TRUE(host.runs().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "config.json"));
}

TEST_F(WindowsShare, WindowsRunsTheScriptWithTheStoredNamesAndThePasswordOutsideTheCommandLine) {
  settings_.set(Setting::smb_share_name, " Media$ ");
  FakeHost host;
  host.answer(0);
  EXPECT_TRUE(configure(host));
  ASSERT_EQ(host.runs().size(), 1u);
  const platform::ProcessRequest& run = host.runs().front();
  EXPECT_EQ(host.command_lines().front(), "powershell.exe -NoProfile -ExecutionPolicy Bypass -File " +
                                              path_text(dir_.path() / "tools" / "Configure-WindowsShare.ps1") +
                                              " -ShareRoot " + root() + " -ShareName  Media$  -Username TarnbeckBoot");
  EXPECT_EQ(run.arguments[9], " Media$ ");
  const std::string password = saved_password();
  EXPECT_EQ(password.size(), 24u);
  EXPECT_EQ(run.environment, (std::vector<std::pair<std::string, std::string>>{{"TARNBECK_SMB_PASSWORD", password}}));
  EXPECT_EQ(host.command_lines().front().find(password), std::string::npos);
  EXPECT_FALSE(run.capture_output);
}

TEST_F(WindowsShare, AFailedOrUnstartableScriptRaisesTheRepairMessage) {
  for (bool started : {true, false}) {
    FakeHost host;
    if (started) {
      host.answer(1);
    } else {
      host.answer_not_started();
    }
    try {
      configure(host);
      ADD_FAILURE() << "a failed script counted as success";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Windows share configuration failed. Run Repair-WindowsShare.cmd as Administrator.");
    }
  }
}

TEST_F(WindowsShare, LinuxPublishesTheShareThroughSambaAndWritesTheMarker) {
  settings_.set(Setting::smb_password, "sixteen-chars!!!");
  Config config = settings_.values();
  config["samba_config_file"] = "/tmp/test-smb.conf";
  settings_ = config;
  FakeHost host(false, "BENCH");
  for (int run = 0; run < 13; ++run) host.answer(run == 1 ? 1 : 0);
  EXPECT_TRUE(configure(host));
  const std::string net = "net -s /tmp/test-smb.conf conf ";
  EXPECT_EQ(
      host.command_lines(),
      (std::vector<std::string>{
          "net --version",
          "id -u TarnbeckBoot",
          "useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin --comment Tarnbeck "
          "read-only Windows installation account TarnbeckBoot",
          "smbpasswd -c /tmp/test-smb.conf -s -a TarnbeckBoot",
          "smbpasswd -c /tmp/test-smb.conf -e TarnbeckBoot",
          "setfacl -R -m u:TarnbeckBoot:rX,d:u:TarnbeckBoot:rX " + root(),
          net + "delshare Tarnbeck$",
          net + "addshare Tarnbeck$ " + root() +
              " writeable=N guest_ok=N Tarnbeck read-only Windows installation media",
          net + "setparm Tarnbeck$ read only yes",
          net + "setparm Tarnbeck$ valid users TarnbeckBoot",
          net + "setparm Tarnbeck$ guest ok no",
          net + "setparm Tarnbeck$ browseable no",
          net + "setparm Tarnbeck$ access based share enum yes",
      }));
  EXPECT_EQ(host.runs()[3].input, "sixteen-chars!!!\nsixteen-chars!!!\n");
  JsonObject marker = load_json_object(dir_.path() / "data" / "windows" / ".share-ready.json");
  std::vector<std::string> members;
  for (auto& [key, value] : marker.items()) members.push_back(key);
  EXPECT_EQ(members,
            (std::vector<std::string>{"configured", "computer_name", "share_name", "path", "account", "access"}));
  EXPECT_EQ(marker["account"], "BENCH\\TarnbeckBoot");
  EXPECT_EQ(marker["path"], root());
  EXPECT_EQ(marker["access"], "Read-only");
  EXPECT_EQ(out_.str(),
            "Windows media share is ready: \\\\BENCH\\Tarnbeck$\nRead-only deployment account: BENCH\\TarnbeckBoot\n");
}

TEST_F(WindowsShare, LinuxFailuresNameTheStepOrTheMissingPackageAndKeepAnEarlierMarker) {
  dir_.write("data/windows/.share-ready.json", "{\"configured\": \"earlier\"}");
  settings_.set(Setting::smb_password, "sixteen-chars!!!");
  struct Case {
    int answered_before;  // runs that succeed before the failing one
    bool not_started;
    std::string message;
  };
  const Case cases[] = {
      {0, true, "Samba is not installed: install the samba package"},
      {6, false, "Samba share configuration failed: creating the share Tarnbeck$ (exit code 255: no registry)"},
  };
  for (const Case& c : cases) {
    FakeHost host(false);
    for (int run = 0; run < c.answered_before; ++run) host.answer(0);
    if (c.not_started) {
      host.answer_not_started();
    } else {
      host.answer(255, "no registry\n");
    }
    try {
      configure(host);
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
    }
    EXPECT_EQ(dir_.read("data/windows/.share-ready.json"), "{\"configured\": \"earlier\"}");
  }
}

}  // namespace
}  // namespace tarnbeck
