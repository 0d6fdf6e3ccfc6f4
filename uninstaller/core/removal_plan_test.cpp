/*
 * Pins the exact texts that the removal plan hands to the uninstaller: firewall rule names,
 * shortcut paths and the delayed delete command. All comparisons are literal, so a changed version
 * number or product name has to be changed here too.
 */
#include "core/removal_plan.h"

#include <gtest/gtest.h>

namespace tarnbeck::uninstaller {
namespace {

// The order counts, because whole vectors are compared: six names with the version, then four
// without it. Desktop and Engine occur only in the versioned group.
TEST(RemovalPlan, FirewallRulesVersionedThenTheFirewallToolsOwn) {
  EXPECT_EQ(firewall_rule_names(),
            (std::vector<std::string>{"Tarnbeck Desktop 0.9.2", "Tarnbeck Engine 0.9.2", "Tarnbeck HTTP 0.9.2",
                                      "Tarnbeck TFTP 0.9.2", "Tarnbeck ProxyDHCP 0.9.2", "Tarnbeck BINL 0.9.2",
                                      "Tarnbeck HTTP", "Tarnbeck TFTP", "Tarnbeck ProxyDHCP", "Tarnbeck BINL"}));
}

struct ShortcutCase {
  std::string public_folder, program_data;
  std::vector<std::string> files;
  std::string folder;
};

// An empty value selects the fixed folder, separately for each argument: the third case keeps its
// odd public folder and still falls back for the program data.
TEST(RemovalPlan, ShortcutsUseTheEnvironmentAsReadOrTheFixedFallBacks) {
  const std::string menu = R"(\Microsoft\Windows\Start Menu\Programs\Halcrest Suite)";
  const ShortcutCase cases[] = {
      {"",
       "",
       {R"(C:\Users\Public\Desktop\Tarnbeck 0.9.2.lnk)", R"(C:\ProgramData)" + menu + R"(\Tarnbeck 0.9.2.lnk)",
        R"(C:\ProgramData)" + menu + R"(\Uninstall Tarnbeck.lnk)"},
       R"(C:\ProgramData)" + menu},
      {R"(D:\Pub)",
       R"(E:\PD)",
       {R"(D:\Pub\Desktop\Tarnbeck 0.9.2.lnk)", R"(E:\PD)" + menu + R"(\Tarnbeck 0.9.2.lnk)",
        R"(E:\PD)" + menu + R"(\Uninstall Tarnbeck.lnk)"},
       R"(E:\PD)" + menu},
      // Not trimmed: a value of one space is used as it is.
      {" ",
       "",
       {R"( \Desktop\Tarnbeck 0.9.2.lnk)", R"(C:\ProgramData)" + menu + R"(\Tarnbeck 0.9.2.lnk)",
        R"(C:\ProgramData)" + menu + R"(\Uninstall Tarnbeck.lnk)"},
       R"(C:\ProgramData)" + menu},
  };
  for (const ShortcutCase& c : cases) {
    EXPECT_EQ(shortcut_files(c.public_folder, c.program_data), c.files);
    EXPECT_EQ(start_menu_folder(c.program_data), c.folder);
  }
}

// The pings delay the delete by about three seconds, and the change of folder matters because
// Windows does not remove a directory that is some process's current one.
TEST(RemovalPlan, DelayedRemovalCommandQuotesTheInstallRootPlainly) {
  EXPECT_STREQ(delayed_removal_command,
               "ping 127.0.0.1 -n 4 >nul & cd /d C:\\Windows\\Temp & rmdir /s /q \"C:\\Tarnbeck\"");
}

}  // namespace
}  // namespace tarnbeck::uninstaller
