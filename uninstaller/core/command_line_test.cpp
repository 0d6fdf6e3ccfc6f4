/*
 * Compares windows_command_line's result with the exact text expected for a table of argument
 * lists.
 */
#include "core/command_line.h"

#include <gtest/gtest.h>

namespace tarnbeck::uninstaller {
namespace {

struct Case {
  std::vector<std::string> arguments;
  std::string line;
};

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  const Case cases[] = {
      {{"netsh.exe", "advfirewall", "firewall", "delete", "rule", "name=Tarnbeck HTTP 0.9.2"},
       R"(netsh.exe advfirewall firewall delete rule "name=Tarnbeck HTTP 0.9.2")"},
      {{"taskkill.exe", "/F", "/T", "/IM", "Tarnbeck.exe"}, "taskkill.exe /F /T /IM Tarnbeck.exe"},
      {{"reg.exe", "delete", R"(HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Tarnbeck)", "/f"},
       R"(reg.exe delete HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Tarnbeck /f)"},
      {{"a", ""}, R"(a "")"},
      {{"a", "say \"hi\""}, R"(a "say \"hi\"")"},
      {{"a", R"(C:\Program Files\)"}, R"(a "C:\Program Files\\")"},
      {{"a", R"(x\"y z)"}, R"(a "x\\\"y z")"},
      {{"a", "tab\there"}, "a \"tab\there\""},
      {{"a", R"(C:\no\space\)"}, R"(a C:\no\space\)"},
  };
  for (const Case& c : cases) EXPECT_EQ(windows_command_line(c.arguments), c.line);
}

}  // namespace
}  // namespace tarnbeck::uninstaller
