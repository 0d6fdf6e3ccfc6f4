/*
 * Checks edition reading from the JSON text up to the script call. The parser tests feed strings
 * in directly. The discovery tests write small placeholder images into a temporary folder and let
 * FakeHost answer for PowerShell, then look at the returned list, the command line and the logged
 * warnings.
 */
#include "media/windows_editions.h"

#include <gtest/gtest.h>

#include "test_support/fake_host.h"
#include "test_support/log_capture.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using testing::FakeHost;
using testing::LogCapture;
using testing::TempAppDir;

// One line for each edition, so whole lists compare at once and print readably. Empty fields stay
// visible: "1|Image 1||||" has only an index and a name.
std::vector<std::string> summary(const std::vector<WindowsEdition>& editions) {
  std::vector<std::string> lines;
  for (const auto& e : editions)
    lines.push_back(std::to_string(e.index) + "|" + e.name + "|" + e.description + "|" + e.architecture + "|" +
                    e.version + "|" + e.edition_id);
  return lines;
}

TEST(ParseWindowsEditions, ObjectOrArrayIndexesAndDefaults) {
  // In the third row only index 5 survives: 0 and -1 are too low, "x", 2.5 and [1] are unreadable,
  // a missing index reads as 0, and "text" and 7 are not objects.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"({"index":3,"name":"Pro","description":"d","architecture":"x64","version":"10.0","edition_id":"Professional"})",
       {"3|Pro|d|x64|10.0|Professional"}},
      {R"([{"index":1},{"index":"2","name":null},{"index":4.0,"name":"Four"}])",
       {"1|Image 1||||", "2|Image 2||||", "4|Four||||"}},
      {R"([{"index":0},{"index":-1},{"index":"x"},{"index":2.5},{"name":"no index"},"text",7,{"index":[1]},{"index":5}])",
       {"5|Image 5||||"}},
      {R"([{"index":2,"architecture":9,"version":10}])", {"2|Image 2||9|10|"}},
      {R"("just text")", {}},
      {R"([])", {}},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(summary(parse_windows_editions(json)), expected) << json;
  // Broken JSON throws, while the valid but unsuitable "just text" above gives an empty list.
  EXPECT_THROW(parse_windows_editions("{broken"), std::exception);
}

TEST(ArchitectureName, KnownCodesAndOthers) {
  EXPECT_EQ(architecture_name(0), "x86");
  EXPECT_EQ(architecture_name(5), "ARM");
  EXPECT_EQ(architecture_name(9), "x64");
  EXPECT_EQ(architecture_name(12), "ARM64");
  EXPECT_EQ(architecture_name(6), "6");
}

// GoogleTest builds a new fixture for each test, so the tests do not share a folder.
class DiscoverWindowsEditions : public ::testing::Test {
 protected:
  std::filesystem::path media() const { return dir_.path() / "media"; }
  TempAppDir dir_;
};

TEST_F(DiscoverWindowsEditions, InstallImageChoiceDecidesWhatTheScriptReads) {
  // The rows show the order of choice: a .wim before an .esd, an .esd before a .swm, and the lower
  // number of two .swm files. The last row shows that the file's own letter case reaches the
  // script.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"install.esd", "install.wim"}, "install.wim"},
      {{"install.esd", "install2.swm"}, "install.esd"},
      {{"install3.swm", "install2.swm", "install.txt"}, "install2.swm"},
      {{"INSTALL.WIM"}, "INSTALL.WIM"},
  };
  for (const auto& [files, expected] : cases) {
    // Files left from the row before would take part in the next choice.
    std::filesystem::remove_all(media());
    for (const auto& file : files) dir_.write("media/sources/" + file, "x");
    FakeHost host;
    host.answer(0, R"({"index":1,"name":"Only"})");
    EXPECT_EQ(summary(discover_windows_editions(host, media())), std::vector<std::string>{"1|Only||||"});
    EXPECT_EQ(host.command_lines(),
              std::vector<std::string>{"powershell.exe -NoProfile -ExecutionPolicy Bypass -File " +
                                       path_text(dir_.path() / "tools" / "Get-WindowsEditions.ps1") + " -ImagePath " +
                                       path_text(media() / "sources" / expected)});
  }
}

TEST_F(DiscoverWindowsEditions, FailuresGiveAnEmptyListAndAWarning) {
  dir_.write("media/sources/install.wim", "x");
  const std::string image = path_text(media() / "sources" / "install.wim");
  struct Case {
    int code;
    std::string output;
    std::string warning;
  };
  // A failing exit code, blank output despite exit code 0, and JSON that breaks off. The first row
  // also shows the output being trimmed before it is logged.
  const Case cases[] = {
      {1, "  Get-WindowsImage : access denied \n",
       "Could not read Windows edition metadata from " + image + ": Get-WindowsImage : access denied"},
      {0, "  \n", "Could not read Windows edition metadata from " + image + ": "},
      {0, "[{\"index\":", "Windows edition metadata was not valid JSON: "},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so the count of one warning covers that case alone.
    LogCapture log;
    FakeHost host;
    host.answer(c.code, c.output);
    EXPECT_TRUE(discover_windows_editions(host, media()).empty());
    ASSERT_EQ(log.records(log::Level::warning).size(), 1u);
    // Searched for rather than compared, because the JSON library's own message follows the last
    // case's text.
    EXPECT_NE(log.records(log::Level::warning)[0].find(c.warning), std::string::npos) << log.text();
  }
  LogCapture log;
  FakeHost host;
  host.answer_not_started();
  EXPECT_TRUE(discover_windows_editions(host, media()).empty());
  std::filesystem::remove_all(media());
  EXPECT_TRUE(discover_windows_editions(host, media()).empty()) << "no install image, no script";
  // Two calls but one run: without an install image the second returns before it reaches the host.
  EXPECT_EQ(host.runs().size(), 1u);
}

}  // namespace
}  // namespace tarnbeck
