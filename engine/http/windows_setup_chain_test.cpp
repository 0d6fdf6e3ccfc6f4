/*
 * Compares the WinPE setup files with golden files and checks how share settings and the share
 * password reach the script. The rendering tests call render_windows_setup_cmd with fixed share
 * data, so they need no configuration. The tests that call media_share_access or
 * generate_windows_setup_cmd first create a TempAppDir, because a generated password is written to
 * config.json there.
 */
#include "http/windows_setup_chain.h"

#include <gtest/gtest.h>

#include "http/ascii_text.h"
#include "http/windows_setup_rendering.h"
#include "platform/computer_name.h"
#include "test_support/golden_file.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using testing::read_golden;
using testing::TempAppDir;

BootImage windows_11() {
  BootImage media;
  media.image_id = media.media_id = "win11-24h2";
  media.image_type = "windows_media";
  media.name = "Windows 11 24H2";
  // Indexes 1 and 6 leave a gap, so a request for edition 9 names one the media does not list.
  // Edition 1 has no architecture recorded and edition 6 has x64.
  media.editions = {{1, "Windows 11 Home", "", "", "", ""}, {6, "Windows 11 Pro", "", "x64", "", ""}};
  return media;
}

// Values stand in the member order of MediaShareAccess. They are constant because the rendered
// script is compared in full with the golden files.
MediaShareAccess workshop_share() {
  return {"192.168.50.10", "WORKSHOP-PC", "Tarnbeck$", "TarnbeckBoot", "Sixteen-Chars-Pw1", 'Z'};
}

TEST(WinpeshlIni, RunsTheSetupScriptInsteadOfTheShell) {
  EXPECT_EQ(generate_winpeshl_ini(), read_golden(__FILE__, "winpeshl.ini"));
}

TEST(SetupScript, SelectionAndSetupArguments) {
  InstallProfile clean;
  clean.profile_id = "shop-clean";
  clean.name = "Shop Clean";
  clean.edition_index = 6;
  struct Case {
    long long edition;
    std::optional<InstallProfile> chosen;
    const char* golden;
  };
  const Case cases[] = {
      {0, std::nullopt, "setup_interactive.cmd"},
      {9, clean, "setup_profile.cmd"},  // the profile's edition wins
      {9, std::nullopt, "setup_edition_unlisted.cmd"},
      {6, std::nullopt, "setup_edition_listed.cmd"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(render_windows_setup_cmd(workshop_share(), windows_11(), c.edition, c.chosen),
              read_golden(__FILE__, c.golden))
        << c.golden;
}

// The name mixes two-byte and four-byte UTF-8 characters, so the golden file also pins how many
// question marks each one turns into.
TEST(SetupScript, NonAsciiImageNameBecomesQuestionMarksWhenEncoded) {
  BootImage media = windows_11();
  media.name = "Windows 11 Pro f\u00fcr B\u00fcro \U0001F680";
  EXPECT_EQ(ascii_with_replacement(render_windows_setup_cmd(workshop_share(), media, 0, std::nullopt)),
            read_golden(__FILE__, "setup_non_ascii.cmd"));
}

// Names are expected trimmed, with blank ones replaced by the defaults. The drive is the first
// ASCII letter in upper case, so "-9y" gives Y, while "9" and the number 5 hold no letter and give
// Z.
TEST(SetupScript, ShareSettingsFromTheConfiguration) {
  struct Case {
    Config share_name, user_name, drive;
    std::string expected_share, expected_user;
    char expected_drive;
  };
  const Case cases[] = {
      {"Media$", " bench ", "q:", "Media$", "bench", 'Q'},
      {"   ", "", "", "Tarnbeck$", "TarnbeckBoot", 'Z'},
      {" Tarnbeck$ ", "TarnbeckBoot", "9", "Tarnbeck$", "TarnbeckBoot", 'Z'},
      {"Tarnbeck$", "TarnbeckBoot", "-9y", "Tarnbeck$", "TarnbeckBoot", 'Y'},
      {"Tarnbeck$", "TarnbeckBoot", 5, "Tarnbeck$", "TarnbeckBoot", 'Z'},
  };
  for (const Case& c : cases) {
    TempAppDir dir;
    Config config = default_config();
    config["smb_share_name"] = c.share_name;
    config["smb_username"] = c.user_name;
    config["smb_drive_letter"] = c.drive;
    // With a password already configured, the share must carry exactly this one and not a
    // generated one.
    config["smb_password"] = "sixteen-chars!!!";
    MediaShareAccess share = media_share_access(config, "10.0.0.5", "BENCH");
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
  Config config = default_config();
  config["smb_drive_letter"] = "q:";
  std::string script = generate_windows_setup_cmd(config, "10.0.0.5", windows_11());
  // Read back through load_config rather than from config, which proves that the password reached
  // the disk.
  const std::string password = load_config()["smb_password"];
  EXPECT_EQ(password.size(), 24u);
  // The line breaks on both sides are part of the search, so each set command must fill a whole
  // line and end in CR LF.
  EXPECT_NE(script.find("\r\nset \"TARNBECK_PASSWORD=" + password + "\"\r\n"), std::string::npos);
  EXPECT_NE(script.find("\r\nset \"TARNBECK_USER=" + platform::computer_name() + "\\TarnbeckBoot\"\r\n"),
            std::string::npos);
  EXPECT_NE(script.find("\r\nset \"TARNBECK_DRIVE=Q:\"\r\n"), std::string::npos);
  EXPECT_NE(script.find("\r\nset \"TARNBECK_SERVER=10.0.0.5\"\r\n"), std::string::npos);
}

// One image lacks the media ID and the other has the wrong type; either alone must be enough for
// the refusal.
TEST(SetupScript, RefusesImagesWithoutCompleteWindowsMedia) {
  TempAppDir dir;
  Config config = default_config();
  BootImage no_media = windows_11();
  no_media.media_id.clear();
  BootImage utility = windows_11();
  utility.image_type = "wim";
  for (const BootImage& image : {no_media, utility}) {
    try {
      generate_windows_setup_cmd(config, "10.0.0.5", image);
      // Without this line a call that throws nothing would let the test pass.
      ADD_FAILURE() << "accepted " << image.image_type;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "This boot entry is not linked to complete Windows media");
    }
  }
  // The refusal has to come before a password is generated, so a rejected image leaves no
  // config.json behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.json"));
}

}  // namespace
}  // namespace tarnbeck
