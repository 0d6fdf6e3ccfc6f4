// Input: a JSON body as a client uploads it to the report route or the suite answers a request.
// Checks the one parser of outside JSON and what the engine does next with its value: a clean
// refusal with a reason, or a value that survives the stored-file writer unchanged; a report is
// stored under a safe name and reads back with every member the client sent; a suite job list
// keeps only jobs with valid IDs, in order and unchanged otherwise. No exception may escape.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json_files.h"
#include "base/settings.h"
#include "fuzz_support.h"
#include "scratch_app_dir.h"
#include "library/deployment_reports.h"
#include "link/halcrest_jobs.h"

namespace tarnbeck {
namespace {

bool is_id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

bool id_of_form(const JsonObject& value, std::size_t shortest) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() < shortest || text.size() > 120) return false;
  for (char c : text)
    if (!is_id_character(c)) return false;
  return true;
}

void check_written_form(const JsonObject& value) {
  // What the engine stores is what it read.
  auto again = parse_outside_json(format_json(value));
  FUZZ_REQUIRE(again.has_value());
  FUZZ_REQUIRE(*again == value);
}

void check_report(const JsonObject& upload, const Settings& settings) {
  std::filesystem::remove_all(settings.deployment_reports_root());
  const std::string id = save_deployment_report(settings, upload, "192.0.2.7");
  FUZZ_REQUIRE(!id.empty() && id.size() < 80);
  for (char c : id) FUZZ_REQUIRE(is_id_character(c));
  const auto stored = scan_deployment_reports(settings, 10);
  FUZZ_REQUIRE(stored.size() == 1);
  const JsonObject& report = stored.front();
  FUZZ_REQUIRE(report.value("report_id", "") == id);
  FUZZ_REQUIRE(report.value("client_ip", "") == "192.0.2.7");
  for (const auto& [key, value] : upload.items()) {
    if (key == "report_id" || key == "client_ip" || key == "server_received_utc") continue;
    FUZZ_REQUIRE(report.contains(key) && report.at(key) == value);
  }
}

void check_suite_jobs(const JsonObject& answer) {
  auto jobs = answer.find("jobs");
  const JsonObject offered = jobs == answer.end() ? JsonObject() : *jobs;
  save_halcrest_jobs(offered);
  const auto kept = load_halcrest_jobs();
  FUZZ_REQUIRE(kept.size() <= 100);
  if (!offered.is_array()) {
    FUZZ_REQUIRE(kept.empty());
    return;
  }
  // Each kept job is one of the offered jobs, in their order, with its IDs trimmed to their form.
  std::size_t next = 0;
  for (const JsonObject& job : kept) {
    FUZZ_REQUIRE(id_of_form(job.at("job_id"), 3) && id_of_form(job.at("profile_id"), 1));
    bool matched = false;
    for (; next < offered.size() && next < 100 && !matched; ++next) {
      const JsonObject& candidate = offered[next];
      if (!candidate.is_object() || candidate.size() != job.size()) continue;
      matched = true;
      for (const auto& [key, value] : candidate.items()) {
        if (key == "job_id" || key == "profile_id") continue;
        if (!job.contains(key) || job.at(key) != value) matched = false;
      }
    }
    FUZZ_REQUIRE(matched);
  }
}

}  // namespace
}  // namespace tarnbeck

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnbeck;
  fuzz::scratch_app_dir();

  std::string_view body(reinterpret_cast<const char*>(data), size);
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  try {
    std::string why;
    const auto parsed = parse_outside_json(body, &why);
    if (!parsed) {
      FUZZ_REQUIRE(!why.empty());
      return 0;
    }
    FUZZ_REQUIRE(json_nesting_within(body));
    check_written_form(*parsed);
    if (!parsed->is_object()) return 0;  // both readers refuse it with their own message
    check_report(*parsed, Settings());
    check_suite_jobs(*parsed);
  } catch (const std::exception& exception) {
    fuzz::escaped(exception);
  }
  return 0;
}
