/*
 * Checks the WinPE texts by rendering them for a fixed share and a Windows 11 image from the
 * fixtures. Whole scripts are compared with golden files for the main selections; the other tests
 * change one input and look for the lines it affects. They cover the two ways an input is handled:
 * names are escaped or replaced and always shown, while share settings are carried unchanged in
 * meaning or refused with an exception. Searched lines mostly include their CR LF, so that a
 * longer line with the same start does not match.
 */
#include "boot/windows_setup_chain.h"

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "test_support/windows_media_fixture.h"
#include "test_support/golden_file.h"

namespace tarnbeck {
namespace {

using testing::windows_11;

using testing::read_golden;

// The values follow the member order of MediaShareAccess, and server_is_windows keeps its default
// of true. None of them needs escaping or is refused, so a test only has to change the setting it
// is about.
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
    EditionIndex edition;
    std::optional<InstallProfile> chosen;
    const char* golden;
  };
  // The four cases take each way through the selection: nothing chosen, a profile together with an
  // index, an index the image does not list, and one it does.
  const Case cases[] = {
      {{}, std::nullopt, "setup_interactive.cmd"},
      {EditionIndex::from_digits("9"), clean, "setup_profile.cmd"},  // the profile's edition wins
      {EditionIndex::from_digits("9"), std::nullopt, "setup_edition_unlisted.cmd"},
      {EditionIndex::from_digits("6"), std::nullopt, "setup_edition_listed.cmd"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(render_windows_setup_cmd(workshop_share(), windows_11(), c.edition, c.chosen),
              read_golden(__FILE__, c.golden))
        << c.golden;
}

TEST(SetupScript, MissingMediaAdviceNamesTheServersOwnCommand) {
  MediaShareAccess share = workshop_share();
  const std::pair<bool, const char*> cases[] = {
      {true, "echo Run Repair-WindowsShare.cmd on the Tarnbeck server.\r\n"},
      {false, "echo Run sudo tarnbeck --configure-share on the Tarnbeck server.\r\n"},
  };
  for (const auto& [windows, line] : cases) {
    share.server_is_windows = windows;
    std::string script = render_windows_setup_cmd(share, windows_11(), {}, std::nullopt);
    EXPECT_NE(script.find(line), std::string::npos) << line;
    // The other system's command must be absent as well, so a script that printed both pieces of
    // advice would fail here.
    EXPECT_EQ(script.find(windows ? "tarnbeck --configure-share" : "Repair-WindowsShare.cmd"), std::string::npos);
  }
}

TEST(SetupScript, AnEditionIndexOfAnyLengthReachesSetupAsGiven) {
  // "0006" must find edition 6 and reach Setup without its zeros. The last value is 2^64 + 6: in
  // 64-bit arithmetic it would wrap round to 6 and select Windows 11 Pro by mistake.
  const struct {
    const char* digits;
    const char* selection;
    const char* arguments;
  } cases[] = {
      {"0006", "Windows 11 Pro", " /ImageIndex 6"},
      {"1234567890", "Edition index 1234567890", " /ImageIndex 1234567890"},
      {"18446744073709551622", "Edition index 18446744073709551622", " /ImageIndex 18446744073709551622"},
  };
  for (const auto& c : cases) {
    const std::string script =
        render_windows_setup_cmd(workshop_share(), windows_11(), EditionIndex::from_digits(c.digits), std::nullopt);
    EXPECT_NE(script.find(std::string("\r\necho Selection: ") + c.selection + "\r\n"), std::string::npos) << c.digits;
    // The two leading spaces belong to the setup lines inside the if block. The line end straight
    // after the arguments picks a branch without an added /unattend.
    EXPECT_NE(script.find(std::string("\r\n  setup.exe") + c.arguments + "\r\n"), std::string::npos) << c.digits;
  }
}

// The command processor shows the cleaned names exactly: nothing in them runs, redirects or expands.
TEST(SetupScript, NamesAreEscapedForTheCommandProcessor) {
  // Operators, parentheses, quotes and carets get a caret in front. A percent sign is doubled
  // instead, because a caret does not stop variable expansion in a batch file.
  const struct {
    const char* name;
    const char* shown_as;
  } cases[] = {
      {"Smith & Sons", "Smith ^& Sons"},
      {"A|B <in >out 2>&1 ^C", "A^|B ^<in ^>out 2^>^&1 ^^C"},
      {"100% (Pro) %PATH%", "100%% ^(Pro^) %%PATH%%"},
      {"Say \"hi & bye\"", "Say ^\"hi ^& bye^\""},
      {"Line end ^", "Line end ^^"},
      {"Windows 11 24H2", "Windows 11 24H2"},
  };
  InstallProfile shop;
  shop.profile_id = "shop";
  shop.edition_index = 6;
  for (const auto& c : cases) {
    BootImage media = windows_11();
    media.name = c.name;
    // The same name goes to the image and the profile, as they reach the script by different ways:
    // the image name into the title and Installer lines, the profile name into the Selection line.
    shop.name = c.name;
    const std::string script = render_windows_setup_cmd(workshop_share(), media, {}, shop);
    EXPECT_NE(script.find(std::string("\r\ntitle Tarnbeck - ") + c.shown_as + "\r\n"), std::string::npos) << c.name;
    EXPECT_NE(script.find(std::string("\r\necho Installer: ") + c.shown_as + "\r\n"), std::string::npos) << c.name;
    EXPECT_NE(script.find(std::string("\r\necho Selection: ") + c.shown_as + "\r\n"), std::string::npos) << c.name;
  }
}

// cmd reads Ctrl-Z in a batch file as a line end: "calc" would run as a command of its own.
TEST(SetupScript, ControlCharactersInNamesShowAsQuestionMarks) {
  BootImage media = windows_11();
  // The literal is split after \x1A because the "c" and "a" of "calc" are hexadecimal digits and
  // would be read as part of the escape.
  media.name = "Win\x1A" "calc\x1B[2J";
  const std::string script = render_windows_setup_cmd(workshop_share(), media, {}, std::nullopt);
  EXPECT_NE(script.find("\r\ntitle Tarnbeck - Win?calc?[2J\r\n"), std::string::npos) << script;
  EXPECT_NE(script.find("\r\necho Installer: Win?calc?[2J\r\n"), std::string::npos) << script;
  // The whole script is searched, so the character may not slip through in some other line either.
  EXPECT_EQ(script.find('\x1A'), std::string::npos);
}

// The set line is expanded by cmd: an undoubled "%PATH%" would store the server's path instead.
TEST(SetupScript, PercentInShareSettingsIsStoredAsTyped) {
  MediaShareAccess share = workshop_share();
  // The values hold a complete variable reference and a percent sign on its own. The share name
  // below adds "%1", which a batch file would replace with its first argument.
  share.password = "Pa%PATH%ss-100%";
  share.share_name = "Media%1";
  const std::string script = render_windows_setup_cmd(share, windows_11(), {}, std::nullopt);
  EXPECT_NE(script.find("\r\nset \"TARNBECK_PASSWORD=Pa%%PATH%%ss-100%%\"\r\n"), std::string::npos) << script;
  EXPECT_NE(script.find("\r\nset \"TARNBECK_SHARE=Media%%1\"\r\n"), std::string::npos) << script;
}

// A quote ends the quoting of "%TARNBECK_PASSWORD%" on the net use line, so the rest would run
// as a command; a line break starts one; the share name is also shown unquoted, where & | < > ^
// act.
TEST(SetupScript, ShareSettingsTheScriptCannotCarryAreRefused) {
  const struct {
    // A pointer to member lets one loop put each bad value into a different field of an otherwise
    // valid share.
    std::string MediaShareAccess::*setting;
    const char* value;
    const char* named;
  } cases[] = {
      {&MediaShareAccess::password, "x\" & calc & \"Sixteen", "SMB password"},
      {&MediaShareAccess::password, "Sixteen-Chars\r\ncalc", "SMB password"},
      {&MediaShareAccess::password, "Sixteen-Chars\x1A" "calc", "SMB password"},
      {&MediaShareAccess::share_name, "R&D", "SMB share name"},
      {&MediaShareAccess::share_name, "Media^", "SMB share name"},
      {&MediaShareAccess::user_name, "Boot\"", "SMB user name"},
      {&MediaShareAccess::computer_name, "PC\n", "computer name"},
      {&MediaShareAccess::server_ip, "10.0.0.1|x", "server address"},
  };
  for (const auto& c : cases) {
    MediaShareAccess share = workshop_share();
    // Only this field differs from the valid share, so the exception can be traced to it.
    share.*c.setting = c.value;
    try {
      render_windows_setup_cmd(share, windows_11(), {}, std::nullopt);
      // Reached only when nothing was thrown. It records the failure without ending the test, so
      // the remaining cases still run.
      ADD_FAILURE() << c.value;
    } catch (const std::runtime_error& error) {
      // The setting's name must appear in the message, so that the user knows which one to change.
      EXPECT_NE(std::string(error.what()).find(std::string("The ") + c.named + " cannot be passed"), std::string::npos)
          << error.what();
    }
  }
}

// Inside the quotes of the set and net use lines these are plain text.
TEST(SetupScript, PasswordsWithCommandCharactersAreCarriedInsideQuotes) {
  MediaShareAccess share = workshop_share();
  // The exclamation mark stays plain too, because the script does not turn on delayed expansion.
  share.password = "a&b^c(d)e<f>g|h!~";
  const std::string script = render_windows_setup_cmd(share, windows_11(), {}, std::nullopt);
  EXPECT_NE(script.find("\r\nset \"TARNBECK_PASSWORD=a&b^c(d)e<f>g|h!~\"\r\n"), std::string::npos) << script;
}

TEST(SetupScript, NonAsciiImageNameBecomesQuestionMarksWhenEncoded) {
  BootImage media = windows_11();
  media.name = "Windows 11 Pro f\u00fcr B\u00fcro \U0001F680";
  // Rendering leaves the encoding to its caller, so the test does that step itself before
  // comparing.
  EXPECT_EQ(ascii_with_replacement(render_windows_setup_cmd(workshop_share(), media, {}, std::nullopt)),
            read_golden(__FILE__, "setup_non_ascii.cmd"));
}

}  // namespace
}  // namespace tarnbeck
