/*
 * Joins a list of awkward arguments into one command line, has Windows split it again and expects
 * the same list back. The text is widened for the split and narrowed again for the comparison.
 */
#include "platform/windows/command_line_quoting.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "platform/windows/wide_text.h"

namespace tarnbeck::platform {
namespace {

// Whatever the quoting, the system's own splitter must give the arguments back unchanged.
TEST(QuotedCommandLine, CommandLineToArgvGivesTheArgumentsBack) {
  // The cases cover a space, an empty argument, trailing and embedded backslashes, quotes and a
  // non-ASCII letter. The program comes first because the splitter parses that token by simpler
  // rules, without backslash escapes.
  const std::vector<std::string> arguments = {"powershell.exe",
                                              "-File",
                                              "C:\\Tarnbeck\\tools\\Mount-WindowsIso.ps1",
                                              "-ImagePath",
                                              "D:\\ISO files\\Win 11.iso",
                                              "",
                                              "tail\\",
                                              "say \"hi\"",
                                              "a\\\\\"b",
                                              "ends with space ",
                                              "caf\xC3\xA9"};
  std::wstring line = widen(quoted_command_line(arguments));
  int count = 0;
  LPWSTR* split = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(split, nullptr);
  // Checked before the loop, which indexes arguments by this count.
  ASSERT_EQ(static_cast<std::size_t>(count), arguments.size());
  for (int i = 0; i < count; ++i) EXPECT_EQ(narrow(split[i]), arguments[static_cast<std::size_t>(i)]) << i;
  LocalFree(split);
}

}  // namespace
}  // namespace tarnbeck::platform
