/*
 * Checks how the boot script inputs are gathered: which optional files are found, how share
 * settings fall back, and when a password is saved. Each test works in a temporary application
 * folder, and a fake host supplies the computer name. The setup script tests look at both the
 * returned text and config.json, since generating that script can write to it.
 */
#include "app/boot_scripts.h"

#include <gtest/gtest.h>

#include "test_support/fake_host.h"
#include "test_support/windows_media_fixture.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using testing::windows_11;

using testing::FakeHost;
using testing::TempAppDir;

TEST(WinpeFilesPresent, OnlyRegularFilesInInjectionOrder) {
  TempAppDir dir;
  dir.write("images/rescue-pe/boot.wim", "wim");
  dir.write("images/rescue-pe/BCD", "bcd");
  dir.write("images/rescue-pe/startnet.cmd", "wpeinit");
  // A folder with a file's name, which must not be reported as present.
  std::filesystem::create_directories(dir.path() / "images" / "rescue-pe" / "startup.bat");
  BootImage rescue;
  rescue.folder = dir.path() / "images" / "rescue-pe";
  // BCD was written first but comes second, so the order comes from the list of optional files and
  // not from the disk. The required boot.wim is not listed.
  EXPECT_EQ(winpe_files_present(rescue), (std::vector<std::string>{"startnet.cmd", "BCD"}));
}

TEST(SetupScript, ShareSettingsFromTheConfiguration) {
  struct Case {
    Config share_name, user_name, drive;
    std::string expected_share, expected_user;
    char expected_drive;
  };
  // Names are trimmed, and blank ones fall back. For the drive, "q:" gives Q and "-9y" gives Y,
  // while an empty text, "9" or the number 5 has no letter and gives Z.
  const Case cases[] = {
      {"Media$", " bench ", "q:", "Media$", "bench", 'Q'},
      {"   ", "", "", "Tarnbeck$", "TarnbeckBoot", 'Z'},
      {" Tarnbeck$ ", "TarnbeckBoot", "9", "Tarnbeck$", "TarnbeckBoot", 'Z'},
      {"Tarnbeck$", "TarnbeckBoot", "-9y", "Tarnbeck$", "TarnbeckBoot", 'Y'},
      {"Tarnbeck$", "TarnbeckBoot", 5, "Tarnbeck$", "TarnbeckBoot", 'Z'},
  };
  for (const Case& c : cases) {
    TempAppDir dir;
    Settings settings;
    settings.set(Setting::smb_share_name, c.share_name);
    settings.set(Setting::smb_username, c.user_name);
    settings.set(Setting::smb_drive_letter, c.drive);
    // A password that is already set must come back unchanged.
    settings.set(Setting::smb_password, "sixteen-chars!!!");
    MediaShareAccess share = media_share_access(settings, "10.0.0.5", "BENCH");
    EXPECT_EQ(share.share_name, c.expected_share);
    EXPECT_EQ(share.user_name, c.expected_user);
    EXPECT_EQ(share.drive_letter, c.expected_drive) << c.drive.dump();
    EXPECT_EQ(share.password, "sixteen-chars!!!");
    EXPECT_EQ(share.server_ip, "10.0.0.5");
    EXPECT_EQ(share.computer_name, "BENCH");
  }
}

TEST(SetupScript, GeneratedPasswordIsSavedAndUsedWithTheHostsComputerName) {
  TempAppDir dir;
  FakeHost host(true, "BENCH-7");
  Settings settings;
  settings.set(Setting::smb_drive_letter, "q:");
  std::string script = generate_windows_setup_cmd(settings, "10.0.0.5", host, windows_11());
  // Read back from the saved configuration, so finding the same text in the script proves that the
  // password was both stored and used.
  const std::string password = load_config()["smb_password"];
  EXPECT_EQ(password.size(), 24u);
  // The line breaks on both sides make the match cover a whole line.
  EXPECT_NE(script.find("\r\nset \"TARNBECK_PASSWORD=" + password + "\"\r\n"), std::string::npos);
  EXPECT_NE(script.find("\r\nset \"TARNBECK_USER=BENCH-7\\TarnbeckBoot\"\r\n"), std::string::npos);
  EXPECT_NE(script.find("\r\nset \"TARNBECK_DRIVE=Q:\"\r\n"), std::string::npos);
  EXPECT_NE(script.find("\r\nset \"TARNBECK_SERVER=10.0.0.5\"\r\n"), std::string::npos);
}

TEST(SetupScript, RefusesImagesWithoutCompleteWindowsMedia) {
  TempAppDir dir;
  FakeHost host;
  Settings settings;
  // Either fault alone must be enough: Windows media without an ID, or an ID on an image of
  // another type.
  BootImage no_media = windows_11();
  no_media.media_id.clear();
  BootImage utility = windows_11();
  utility.image_type = ImageType::wim;
  for (const BootImage& image : {no_media, utility}) {
    try {
      generate_windows_setup_cmd(settings, "10.0.0.5", host, image);
      ADD_FAILURE() << "accepted " << image_type_text(image.image_type);
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "This boot entry is not linked to complete Windows media");
    }
  }
  // The refusal must come before a generated password is saved.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.json"));
}

}  // namespace
}  // namespace tarnbeck
