/*
 * Checks saving, scanning and counting of deployment reports in a temporary application directory.
 * The save tests look at the returned ID, the stored file and the captured log line. The scan
 * tests write files directly and set their modification times by hand, because files created in
 * quick succession would not give a dependable newest-first order.
 */
#include "library/deployment_reports.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/clock_text.h"
#include "test_support/log_capture.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using testing::LogCapture;
using testing::TempAppDir;

TEST(SaveDeploymentReport, IdServerFieldsAndLogLine) {
  TempAppDir dir;
  LogCapture log;
  const std::time_t received = 1772460309;  // 2026-03-02 14:05:09 UTC
  // The client sends its own report_id, client_ip and server_received_utc to show that they are
  // replaced, while the unrelated "extra" member must survive unchanged.
  JsonObject report = {
      {"computer_name", "B\u00fcro PC #1"}, {"job_reference", "T-100"}, {"report_id", "mine"}, {"client_ip", "1.2.3.4"},
      {"server_received_utc", "never"},     {"extra", {1, 2}}};
  std::string id = save_deployment_report(Settings(), report, "10.0.0.7", received);
  // The ID carries local time, so the expected stamp is computed and not written out, which keeps
  // the test independent of the time zone. In the slug the umlaut becomes one dash, and the blank
  // and "#" together become another.
  EXPECT_TRUE(std::regex_match(id, std::regex(local_stamp(received, "%Y%m%d-%H%M%S") + "-b-ro-pc-1-[0-9a-f]{6}")))
      << id;
  JsonObject stored = load_json_object(dir.path() / "data" / "deployments" / (id + ".json"));
  EXPECT_EQ(stored["report_id"], id);
  EXPECT_EQ(stored["client_ip"], "10.0.0.7");
  EXPECT_EQ(stored["server_received_utc"], "2026-03-02T14:05:09Z");
  EXPECT_EQ(stored["extra"], JsonObject::array({1, 2}));
  EXPECT_TRUE(log.contains("[INFO] Deployment report " + id + " received from 10.0.0.7 (B\u00fcro PC #1 / T-100)"));
}

TEST(SaveDeploymentReport, ComputerSlugFallbacksAndLength) {
  TempAppDir dir;
  LogCapture log;
  // An absent and an empty name both give "computer". "!!!" is not empty, so it reaches slugify,
  // which finds nothing usable and answers "image".
  const std::pair<JsonObject, std::string> cases[] = {
      {JsonObject::object(), "-computer-"},
      {{{"computer_name", ""}, {"job_reference", ""}}, "-computer-"},
      {{{"computer_name", "!!!"}}, "-image-"},
      {{{"computer_name", std::string(50, 'a')}}, "-" + std::string(40, 'a') + "-"},
  };
  for (const auto& [report, part] : cases)
    EXPECT_NE(save_deployment_report(Settings(), report, "10.0.0.7").find(part), std::string::npos) << report.dump();
  EXPECT_TRUE(log.contains("received from 10.0.0.7 (unknown / no job reference)"));
  // For the log an empty member counts as present and is printed as it is; the words in the line
  // above stand in only for absent ones.
  EXPECT_TRUE(log.contains("received from 10.0.0.7 ( / )"));
}

TEST(ScanDeploymentReports, NewestFilesFirstDamagedOnesLeftOutWithoutRefill) {
  TempAppDir dir;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (int i = 0; i < 5; ++i) {
    std::string name = "r" + std::to_string(i) + ".json";
    dir.write("data/deployments/" + name, i == 3 ? "not json" : "{\"n\": " + std::to_string(i) + "}");
    // r0 is 10 minutes old and r4 is 6, so a higher number means a newer file. r5 below breaks the
    // pattern at 20 minutes and must come last.
    std::filesystem::last_write_time(dir.path() / "data" / "deployments" / name, now - std::chrono::minutes(10 - i));
  }
  dir.write("data/deployments/notes.txt", "x");
  dir.write("data/deployments/r5.json", "{\"n\": 5, \"report_file\": \"kept.json\"}");
  std::filesystem::last_write_time(dir.path() / "data" / "deployments" / "r5.json", now - std::chrono::minutes(20));

  auto numbers = [](const std::vector<JsonObject>& reports) {
    std::vector<int> found;
    for (const auto& report : reports) found.push_back(report["n"]);
    return found;
  };
  // The limit of 3 takes r4, r3 and r2 before reading them.
  auto newest = scan_deployment_reports(Settings(), 3);
  EXPECT_EQ(numbers(newest), (std::vector<int>{4, 2}));  // r3 is damaged and not replaced
  EXPECT_EQ(newest[0]["report_file"], "r4.json");
  // A limit of 0 is raised to 1.
  EXPECT_EQ(numbers(scan_deployment_reports(Settings(), 0)), (std::vector<int>{4}));
  auto all = scan_deployment_reports(Settings());
  EXPECT_EQ(numbers(all), (std::vector<int>{4, 2, 1, 0, 5}));
  EXPECT_EQ(all.back()["report_file"], "kept.json");
  // Counts r0 to r5 including the damaged r3; notes.txt has the wrong extension.
  EXPECT_EQ(count_deployment_reports(Settings()), 6u);
}

TEST(ScanDeploymentReports, AnEmptyObjectIsAReportAndOnlyWhatIsNoObjectIsLeftOut) {
  TempAppDir dir;
  // "[]" is valid JSON but no object, 1e999 is too large for a double, and the last text ends
  // before its value.
  const std::pair<const char*, const char*> files[] = {
      {"empty.json", "{}"}, {"list.json", "[]"}, {"huge.json", "{\"n\": 1e999}"}, {"cut.json", "{\"n\": "}};
  for (const auto& [name, bytes] : files) dir.write(std::string("data/deployments/") + name, bytes);
  auto reports = scan_deployment_reports(Settings());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], (JsonObject{{"report_file", "empty.json"}}));
}

TEST(ScanDeploymentReports, TheFeedsHundredNewestOfAHundredAndTwentyLessOneDamaged) {
  TempAppDir dir;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (int i = 0; i < 120; ++i) {
    std::string name = "r" + std::to_string(i) + ".json";
    dir.write("data/deployments/" + name, i == 110 ? "{\"cut short\": " : "{\"n\": " + std::to_string(i) + "}");
    std::filesystem::last_write_time(dir.path() / "data" / "deployments" / name, now - std::chrono::seconds(200 - i));
  }
  auto reports = scan_deployment_reports(Settings(), 100);
  // The 100 newest of r0 to r119 are r119 down to r20. The damaged r110 lies among them, which
  // leaves 99 with r20 still last.
  ASSERT_EQ(reports.size(), 99u);
  EXPECT_EQ(reports.front()["n"], 119);
  EXPECT_EQ(reports.back()["n"], 20);
}

}  // namespace
}  // namespace tarnbeck
