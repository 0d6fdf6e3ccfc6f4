/*
 * Tests the logging path from escaping through per-source budgets to file rotation. SourceBudget
 * is driven with made-up time points, so its window checks need no waiting, while the test through
 * the log functions really sleeps. Budget and log file are set through free functions, so the
 * tests that change them put them back or detach them at the end.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/log_budget.h"
#include "base/paths.h"
#include "base/text.h"
#include "test_support/log_capture.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

TEST(EscapeControlCharacters, Table) {
  // The case with an embedded NUL needs the s suffix, since a plain literal would end at that
  // byte. The last case shows that ordinary UTF-8 text and backslashes pass unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"a\r\n2025-01-01 [ERROR] forged", "a\\r\\n2025-01-01 [ERROR] forged"},
      {"tab\there", "tab\\there"},
      {"nul\0bell\a esc\x1b del\x7f"s, "nul\\x00bell\\x07 esc\\x1b del\\x7f"},
      {"next line \xC2\x85 end", "next line \\u0085 end"},
      {"C:\\Tarnbeck \xC3\xA9 \xE2\x80\xA8", "C:\\Tarnbeck \xC3\xA9 \xE2\x80\xA8"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_control_characters(text), escaped) << escaped;
}

TEST(LogRecords, ClientTextStaysOnOneLine) {
  testing::LogCapture log;
  log::warning("TFTP missing file requested by 10.0.0.2:1000: a\r\n2025-01-01 00:00:00,000 [ERROR] forged");
  try {
    throw std::runtime_error("bad\nname");
  } catch (...) {
    log::error("failed for x\ry", std::current_exception());
  }
  std::string text = log.text();
  // One line for the warning and two for the error with its trace; an unescaped line break from
  // either message or the exception would raise the count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;  // the trace is the one second line
  EXPECT_TRUE(log.contains("a\\r\\n2025-01-01 00:00:00,000 [ERROR] forged"));
  EXPECT_TRUE(log.contains("failed for x\\ry\nTraceback: std::runtime_error: bad\\nname"));
}

TEST(SourceBudget, SuppressesPastTheBudgetAndReportsOnce) {
  // Three records per ten seconds, and room for two sources before the shared entry is used.
  log::SourceBudget budget(3, 10s, 2);
  auto start = log::SourceBudget::clock::now();
  int written = 0;
  for (int i = 0; i < 10; ++i) written += budget.admit("10.0.0.9", start);
  EXPECT_EQ(written, 3);
  EXPECT_TRUE(budget.admit("10.0.0.8", start)) << "another source has its own budget";
  // Past the table's size, new sources share one entry.
  for (int i = 0; i < 10; ++i) written += budget.admit("10.1.0." + std::to_string(i), start);
  // Three from the first source plus three from the shared entry; the single record of the second
  // source was not added to the sum.
  EXPECT_EQ(written, 6);
  EXPECT_TRUE(budget.take_finished(start + 5s).empty()) << "reported before the window passed";
  // The second source's entry has expired too, but with nothing suppressed it is erased without a
  // report. The map's key order puts the address before the shared name.
  auto finished = budget.take_finished(start + 11s);
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(finished[0].source, "10.0.0.9");
  EXPECT_EQ(finished[0].count, 7);
  EXPECT_EQ(finished[1].source, "other sources");
  EXPECT_EQ(finished[1].count, 7);
  // Two seconds after the last sweep, so the once-per-second limit is not what makes this empty.
  EXPECT_TRUE(budget.take_finished(start + 13s).empty()) << "reported twice";
  EXPECT_TRUE(budget.admit("10.0.0.9", start + 13s)) << "a new window has a new budget";
}

TEST(SourceBudget, LogWritesTheSuppressedCount) {
  testing::LogCapture log;
  log::set_budget({2, 200ms});
  // With a budget of two, records 0 and 1 are written and the other three are counted.
  for (int i = 0; i < 5; ++i) log::info_from("10.0.0.7", "PXE reply " + std::to_string(i));
  std::this_thread::sleep_for(1100ms);  // the window has passed and the next sweep is due
  // Logging any record gives the finished window its chance to be reported, so the warning is
  // expected just before this one.
  log::info("another record");
  // Transfers that earlier tests left running may log meanwhile; only this test's records count.
  std::vector<std::string> lines;
  for (const auto& line : log.lines())
    if (line.find("PXE reply") != std::string::npos || line.find("suppressed") != std::string::npos ||
        line.find("another record") != std::string::npos)
      lines.push_back(line);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"INFO PXE reply 0", "INFO PXE reply 1",
                                      "WARNING 3 similar messages suppressed from 10.0.0.7", "INFO another record"}));
  log::set_budget({});
}

TEST(LogFile, RotatesAtItsSizeAndKeepsTheMarkedRecord) {
  testing::TempAppDir dir;
  auto file = dir.path() / "logs" / "tarnbeck.log";
  log::open_log_file(file, {400, 2});
  log::info_kept_on_rotation("Dashboard and HTTP boot server: http://10.0.0.1:8080/");
  // A two-digit record takes 48 bytes with its prefix and line end, and the kept one 85, so a
  // fresh file holds six of them (373 bytes) before the next would pass 400. Forty records
  // therefore rotate often enough to fill both numbered files and push older ones out.
  for (int i = 0; i < 40; ++i) log::info("record number " + std::to_string(i));
  log::close_log_file();
  namespace fs = std::filesystem;
  EXPECT_LE(fs::file_size(file), 400u);
  EXPECT_TRUE(fs::exists(dir.path() / "logs" / "tarnbeck.log.1"));
  EXPECT_TRUE(fs::exists(dir.path() / "logs" / "tarnbeck.log.2"));
  EXPECT_FALSE(fs::exists(dir.path() / "logs" / "tarnbeck.log.3"));
  std::string current = read_file(file);
  EXPECT_NE(current.find("Dashboard and HTTP boot server: http://10.0.0.1:8080/"), std::string::npos) << current;
  EXPECT_NE(current.find("record number 39"), std::string::npos) << current;
}

}  // namespace
}  // namespace tarnbeck
