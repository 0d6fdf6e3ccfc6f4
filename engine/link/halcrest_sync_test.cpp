/*
 * Tests the exchange with the suite against a fake one on loopback: the form of requests, error
 * messages, the job cache, waiting for a link, job status and report forwarding. The fixture
 * builds an install root in a temporary folder. A test calls link() to write the connection file,
 * queues answers with suite.answer, and then checks suite.calls, the stored files and the log;
 * without link() the unlinked state is tested. The sync state belongs to the process, not to the
 * fixture, so tests run in one process share it.
 */
#include "link/halcrest_sync.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/site_address.h"
#include "base/paths.h"
#include "library/deployment_reports.h"
#include "link/halcrest_api.h"
#include "link/halcrest_connection.h"
#include "link/halcrest_jobs.h"
#include "test_support/fake_suite.h"
#include "test_support/log_capture.h"
#include "test_support/scoped_environment.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using Answer = testing::FakeSuite::Answer;

// Polls every 10 milliseconds for up to 5 seconds. The condition is asked once more at the end, so
// one that came true during the last sleep still counts.
template <typename Condition>
bool eventually(Condition done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// An install root with one Windows installer (media win11) and its profiles, linked to a fake
// suite on loopback with a token in clear.
class SuiteLink : public ::testing::Test {
 protected:
  // Moves the machine-wide folder into the temporary directory and unsets the per-user ones, so on
  // Windows a link record of the real user is not picked up.
  SuiteLink() {
    environment.set("PROGRAMDATA", path_text(dir.path() / "ProgramData"))
        .set("LOCALAPPDATA", std::nullopt)
        .set("APPDATA", std::nullopt);
    dir.write("data/http/images/win11/boot.wim", "wim");
    dir.write("data/http/images/win11/image.json",
              R"({"name": "Windows 11 24H2", "image_type": "windows_media", "media_id": "win11"})");
    // The profile carries a job reference of its own, OWN-1, so a test can tell whether a job's
    // ticket number replaced it.
    add_profile("shop-pc", R"({"name": "Shop PC", "media_id": "win11", "edition_index": 6, "edition_name": "Pro",
                              "mode": "clean_disk0", "wipe_disk0": true, "app_bundle_id": "basics",
                              "job_reference": "OWN-1"})");
    // No image folder exists for win10, so this profile shows what the inventory reports for media
    // it cannot name.
    add_profile("bench", R"({"name": "Bench", "media_id": "win10"})");
    dir.write("data/http/packages/basics/bundle.json", R"({"name": "Basics", "items": []})");
  }

  void add_profile(const std::string& id, const std::string& record) {
    dir.write("data/profiles/" + id + "/profile.json", record);
    dir.write("data/profiles/" + id + "/autounattend.xml", "<unattend/>");
  }
  // Writes the record into the install root, one of the searched places, and overwrites an earlier
  // one, so a test can link again to another address. An empty site_url means the fixture's own
  // suite. The braces around inst-7 are there to be stripped: requests are expected to carry plain
  // inst-7.
  void link(const std::string& site_url = "") {
    dir.write("link.json", JsonObject{{"site_url", site_url.empty() ? suite.url() : site_url},
                                      {"installation_id", "{inst-7}"},
                                      {"token", "suite-token-123456789"},
                                      {"site_name", "Main Street Repairs"}}
                               .dump());
  }
  static Answer jobs_answer(const JsonObject& jobs) { return {200, JsonObject{{"jobs", jobs}}.dump()}; }
  static JsonObject job(const std::string& job_id, const std::string& profile_id = "shop-pc") {
    return {{"job_id", job_id}, {"profile_id", profile_id}, {"ticket_number", "T-" + job_id}};
  }
  std::vector<std::string> cached_ids() const {
    std::vector<std::string> ids;
    for (const auto& cached : load_halcrest_jobs()) ids.push_back(cached["job_id"]);
    return ids;
  }
  std::string store_report(const JsonObject& report) { return save_deployment_report(settings, report, "10.0.0.7"); }
  JsonObject stored_report(const std::string& report_id) const {
    return load_json_object(settings.deployment_reports_root() / (report_id + ".json"));
  }

  // Members are destroyed in reverse order, so the temporary folder outlives all the others.
  testing::TempAppDir dir;
  testing::ScopedEnvironment environment;
  testing::LogCapture log;
  testing::FakeSuite suite;
  Settings settings;
};

// Covers the joining of addresses as well: the two slashes after the site and the one before
// "sync" must come out as a single slash. The answer starts with a UTF-8 byte order mark, which
// must not upset the parser.
TEST_F(SuiteLink, RequestsCarryTheFormTheSuiteExpects) {
  link(suite.url() + "//");
  suite.answer("sync", {200, "\xEF\xBB\xBF{\"ok\": true}"});
  JsonObject answer = halcrest_api_request("/sync", {{"name", "B\u00fcro"}, {"n", 1}});
  EXPECT_EQ(answer, JsonObject({{"ok", true}}));
  auto call = suite.calls().at(0);
  EXPECT_EQ(call.target, "/wp-json/halcrest/v1/tarnbeck/sync");
  EXPECT_EQ(call.body, R"({"name":"B\u00fcro","n":1})");
  EXPECT_EQ(call.headers["content-type"], "application/json");
  EXPECT_EQ(call.headers["accept"], "application/json");
  EXPECT_EQ(call.headers["user-agent"], "Tarnbeck/0.8.13");
  EXPECT_EQ(call.headers["x-halcrest-suite-token"], "suite-token-123456789");
}

TEST_F(SuiteLink, FailedCallsGiveTheirMessages) {
  // 456 characters long, so the cut at 300 shows: the message keeps the 42 characters up to </h1>
  // and 258 of the 400 x.
  const std::string page = "<html><body><h1>Internal Server Error</h1>" + std::string(400, 'x') + "</body></html>";
  struct Case {
    Answer answer;
    std::string message;
  };
  // Any status but 200 here gives the status and the start of the body, with a byte that is not
  // UTF-8 replaced by U+FFFD; the 302 is reported, not followed. For a 200, well-formed JSON that
  // is no object is an "invalid response". Bad syntax, a bad byte, a number too large for a
  // double, a body over 2 MiB and arrays nested 100 deep are an "invalid JSON response", even
  // where the text alone would parse.
  const Case cases[] = {
      {{500, page, "text/html"}, "Halcrest returned HTTP 500: " + page.substr(0, 300)},
      {{403, "caf\xC3\xA9 \xFF denied", "text/plain"}, "Halcrest returned HTTP 403: caf\xC3\xA9 \xEF\xBF\xBD denied"},
      {{302, "", "text/plain"}, "Halcrest returned HTTP 302: "},
      {{200, "[]"}, "Halcrest returned an invalid response"},
      {{200, "\"text\""}, "Halcrest returned an invalid response"},
      {{200, "<html>"}, "Halcrest returned an invalid JSON response"},
      {{200, "{\"a\": \"\xFF\"}"}, "Halcrest returned an invalid JSON response"},
      {{200, "{\"jobs\": [{\"id\": 1e999}]}"}, "Halcrest returned an invalid JSON response"},
      {{200, "{\"jobs\": [" + std::string(2 * 1024 * 1024, ' ') + "]}"}, "Halcrest returned an invalid JSON response"},
      {{200, "{}" + std::string(2 * 1024 * 1024, ' ')}, "Halcrest returned an invalid JSON response"},
      {{200, "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}"},
       "Halcrest returned an invalid JSON response"},
  };
  link();
  for (const Case& c : cases) {
    // A new suite for each case, so the answer queue holds nothing but this case's answer; link()
    // then points the record at its address.
    testing::FakeSuite one;
    one.answer("sync", c.answer);
    link(one.url());
    try {
      halcrest_api_request("sync", JsonObject::object());
      ADD_FAILURE() << "no failure for " << c.message;
    } catch (const std::runtime_error& failure) {
      EXPECT_EQ(failure.what(), c.message);
    }
  }
}

// Goes through three failures in turn: no record at all, a record whose port nobody listens on,
// and a plain http address on another computer.
TEST_F(SuiteLink, NoLinkNoConnectionAndNoPlainTextTokenToOtherComputers) {
  auto message_of = [] {
    try {
      halcrest_api_request("sync", JsonObject::object());
    } catch (const std::runtime_error& failure) {
      return std::string(failure.what());
    }
    return std::string("no failure");
  };
  EXPECT_EQ(message_of(), "Tarnbeck is not linked to a Halcrest site");
  unsigned short closed_port;
  {
    // The suite lives only long enough to be given a port; once the block ends, that port is
    // closed and a connection to it fails.
    testing::FakeSuite gone;
    closed_port = gone.port();
  }
  link("http://127.0.0.1:" + std::to_string(closed_port));
  // rfind with position 0 can match only at the very start, so this checks the prefix and leaves
  // the rest of the message open.
  EXPECT_EQ(message_of().rfind("Halcrest connection failed: ", 0), 0u) << message_of();
  link("http://shop.example");
  EXPECT_EQ(message_of(),
            "Halcrest connection failed: the Suite token is sent only to https addresses, not to http://shop.example");
  const std::pair<std::string, bool> sites[] = {
      {"https://shop.example", true}, {"HTTPS://shop.example/wp", true},   {"http://localhost:8080", true},
      {"http://127.0.0.9/x", true},   {"http://[::1]:81", true},           {"http://user@127.0.0.1", true},
      {"http://10.0.0.5", false},     {"http://127.0.0.1.example", false}, {"ftp://127.0.0.1", false},
      {"shop.example", false},
  };
  for (const auto& [site, safe] : sites) EXPECT_EQ(carries_token_safely(site), safe) << site;
}

TEST_F(SuiteLink, SyncStoresTheFirstHundredValidJobsAndCountsAll) {
  link();
  JsonObject jobs = JsonObject::array();
  for (int n = 0; n < 150; ++n) jobs.push_back(job("job-" + std::to_string(n)));
  // Jobs 1 to 3 are to be dropped, for their job ID, their profile ID and not being an object. Job
  // 4 is kept with its spaces trimmed, and job 5 is kept but not offered.
  jobs[1]["job_id"] = "ab";
  jobs[2]["profile_id"] = "has space";
  jobs[3] = "not an object";
  jobs[4]["job_id"] = "  job-4  ";
  jobs[5]["status"] = "booting";
  suite.answer("sync", jobs_answer(jobs));
  sync_halcrest(settings, "192.168.1.10");

  std::vector<std::string> ids = cached_ids();
  // The cut to 100 comes before the validation: jobs 0 to 99 less the three bad ones make 97,
  // ending with job-99. Were the bad ones dropped first, 100 would remain and the last would be
  // job-102.
  ASSERT_EQ(ids.size(), 97u);
  EXPECT_EQ(ids[0], "job-0");
  EXPECT_EQ(ids[1], "job-4");
  EXPECT_EQ(ids.back(), "job-99");
  EXPECT_EQ(scan_halcrest_jobs(settings).size(), 96u);  // job-5 is booting
  JsonObject status = halcrest_sync_status();
  EXPECT_EQ(status["connected"], true);
  // The state counts the list as the suite sent it, before the cut and the validation.
  EXPECT_EQ(status["job_count"], 150);
  EXPECT_EQ(status["last_error"], "");
  EXPECT_EQ(status["site_name"], "Main Street Repairs");
  EXPECT_EQ(status["site_url"], suite.url());
  // The time itself varies from run to run, so only the length of the stamp is checked.
  EXPECT_EQ(std::string(status["last_sync_utc"]).size(), 20u);
  EXPECT_TRUE(log.wait_for_line("INFO Halcrest synchronisation completed: 2 profile(s), 150 queued job(s)"));

  JsonObject sent = suite.calls("sync").at(0).json();
  EXPECT_EQ(sent["installation_id"], "inst-7");
  EXPECT_EQ(sent["app_version"], "0.8.13");
  EXPECT_EQ(sent["server_ip"], "192.168.1.10");
  EXPECT_FALSE(std::string(sent["computer_name"]).empty());
  // bench comes first although shop-pc was written first. The exact dump fixes the order of the
  // keys and the defaults of a sparse profile: edition 0, guided mode, no wipe, report collected,
  // and the media ID standing in for a missing name.
  EXPECT_EQ(sent["profiles"][0].dump(),
            R"({"profile_id":"bench","name":"Bench","media_id":"win10","media_name":"win10","edition_index":0,)"
            R"("edition_name":"","mode":"guided","wipe_disk0":false,"app_bundle_id":"","app_bundle_name":"",)"
            R"("collect_report":true})");
  EXPECT_EQ(sent["profiles"][1]["media_name"], "Windows 11 24H2");
  EXPECT_EQ(sent["profiles"][1]["app_bundle_name"], "Basics");
}

// The first pass fills the cache, so that the second, whose "jobs" is an object and not an array,
// has something to empty.
TEST_F(SuiteLink, AnswersWithoutAJobListEmptyTheCache) {
  link();
  suite.answer("sync", jobs_answer(JsonObject::array({job("job-1")})))
      .answer("sync", {200, R"({"jobs": {"job_id": "x"}})"});
  sync_halcrest(settings, "192.168.1.10");
  EXPECT_EQ(cached_ids(), std::vector<std::string>{"job-1"});
  sync_halcrest(settings, "192.168.1.10");
  EXPECT_TRUE(cached_ids().empty());
  EXPECT_EQ(halcrest_sync_status()["job_count"], 0);
}

// The warning depends on last_error changing. The second pass finds the waiting message already
// there and stays silent, so the count is 1; the failure recorded later replaces it, and the next
// pass brings the count to 2.
TEST_F(SuiteLink, WaitingForALinkIsLoggedOncePerChange) {
  const std::string waiting = "Halcrest synchronisation is waiting for Suite Link. Checked: ";
  auto warnings = [&] {
    int count = 0;
    for (const auto& line : log.lines()) count += line.find(waiting) != std::string::npos;
    return count;
  };
  // Puts a job into the cache file beforehand, so the check for an empty cache shows that the pass
  // cleared it.
  dir.write("data/halcrest/jobs.json", R"({"jobs": [{"job_id": "old-1", "profile_id": "shop-pc"}]})");
  sync_halcrest(settings, "192.168.1.10");
  sync_halcrest(settings, "192.168.1.10");
  EXPECT_EQ(warnings(), 1);
  // The comma after the first candidate shows that the warning goes on to name further files.
  EXPECT_TRUE(log.contains(waiting + path_text(halcrest_connection_candidates().front()) + ", "));
  EXPECT_TRUE(cached_ids().empty());
  EXPECT_EQ(halcrest_sync_status()["last_error"], "Suite Link connection file was not found or could not be read");
  record_halcrest_sync_failure("Halcrest connection failed: refused");
  sync_halcrest(settings, "192.168.1.10");
  EXPECT_EQ(warnings(), 2);
}

TEST_F(SuiteLink, CacheStatusUpdatesAndJobProfiles) {
  link();
  // Of the five jobs three are to be offered. job-2 names a profile that does not exist and job-3
  // has a repair ID that is not a whole number, so both fall out; job-5 stays because "Queued" is
  // matched without regard to case.
  JsonObject jobs = JsonObject::array({job("job-1"), job("job-2", "gone"), job("job-3"), job("job-4"), job("job-5")});
  jobs[2]["repair_id"] = "12.5";
  jobs[3]["repair_id"] = " 41 ";
  jobs[3]["ticket_number"] = "";
  jobs[4]["status"] = "Queued";
  suite.answer("sync", jobs_answer(jobs));
  sync_halcrest(settings, "192.168.1.10");
  std::vector<std::string> offered;
  for (const auto& found : scan_halcrest_jobs(settings)) offered.push_back(found["job_id"]);
  EXPECT_EQ(offered, (std::vector<std::string>{"job-1", "job-4", "job-5"}));

  auto profile = halcrest_profile_for_job(settings, *find_halcrest_job("job-1"));
  // The ticket number T-job-1 takes the place of the profile's OWN-1, and a job without a repair
  // ID gives 0. job-4 below is the opposite case: its empty ticket leaves OWN-1 standing, and " 41
  // " is read as 41.
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->job_reference, "T-job-1");
  EXPECT_EQ(profile->halcrest_job_id, "job-1");
  EXPECT_EQ(profile->halcrest_repair_id, 0);
  profile = halcrest_profile_for_job(settings, *find_halcrest_job("job-4"));
  EXPECT_EQ(profile->job_reference, "OWN-1");
  EXPECT_EQ(profile->halcrest_repair_id, 41);
  EXPECT_FALSE(find_halcrest_job("job-9"));

  send_halcrest_job_status("job-1", "booting", "PXE client 10.0.0.7 selected this deployment.");
  EXPECT_EQ(suite.calls("job-status").at(0).json(),
            JsonObject({{"installation_id", "inst-7"},
                        {"job_id", "job-1"},
                        {"status", "booting"},
                        {"message", "PXE client 10.0.0.7 selected this deployment."}}));
  EXPECT_EQ((*find_halcrest_job("job-1"))["status"], "booting");
  // job-1 is booting now, so only job-4 and job-5 of the three are still offered.
  EXPECT_EQ(scan_halcrest_jobs(settings).size(), 2u);

  suite.answer("job-status", {502, "bad gateway", "text/plain"});
  EXPECT_THROW(send_halcrest_job_status("job-4", "booting"), std::runtime_error);
  // job-4 arrived without a status, so the missing key shows that a refused call left the cached
  // job untouched.
  EXPECT_FALSE(find_halcrest_job("job-4")->contains("status"));
}

// The second call throws before the cache is replaced, so job-1 must still be there.
TEST_F(SuiteLink, AFailedSyncKeepsTheJobsOfTheLastGoodOne) {
  link();
  suite.answer("sync", jobs_answer(JsonObject::array({job("job-1")})))
      .answer("sync", {500, "<html>down</html>", "text/html"});
  sync_halcrest(settings, "192.168.1.10");
  EXPECT_THROW(sync_halcrest(settings, "192.168.1.10"), std::runtime_error);
  EXPECT_EQ(cached_ids(), std::vector<std::string>{"job-1"});
}

TEST_F(SuiteLink, ReportsOfJobsAreForwardedOnceAcceptedAndRetriedUntilThen) {
  link();
  suite.answer("sync", jobs_answer(JsonObject::array({job("job-1")})));
  sync_halcrest(settings, "192.168.1.10");
  // The spaces around the job ID are deliberate: the request further down must carry plain job-1.
  const std::string with_job = store_report({{"computer_name", "PC-1"}, {"halcrest_job_id", " job-1 "}});
  const std::string without_job = store_report({{"computer_name", "PC-2"}});

  // Answers are used in the order they were queued: the first attempt is refused with 503 and the
  // second is accepted.
  suite.answer("report", {503, "maintenance", "text/plain"}).answer("report", {200, "{}"});
  forward_report_to_halcrest(settings, with_job);
  JsonObject report = stored_report(with_job);
  EXPECT_EQ(report["halcrest_forward_error"], "Halcrest returned HTTP 503: maintenance");
  EXPECT_FALSE(report.contains("halcrest_forwarded_utc"));
  EXPECT_TRUE(log.contains("Could not forward deployment report " + with_job +
                           " to Halcrest: Halcrest returned HTTP 503: maintenance"));

  // The recorded error must not keep the report from being picked up. Success removes that error,
  // sets the time stamp and marks the cached job completed.
  retry_pending_halcrest_reports(settings);
  report = stored_report(with_job);
  EXPECT_FALSE(report.contains("halcrest_forward_error"));
  EXPECT_EQ(std::string(report["halcrest_forwarded_utc"]).size(), 20u);
  EXPECT_EQ((*find_halcrest_job("job-1"))["status"], "completed");
  EXPECT_TRUE(log.contains("Deployment report " + with_job + " forwarded to Halcrest job job-1"));
  JsonObject sent = suite.calls("report").back().json();
  EXPECT_EQ(sent["installation_id"], "inst-7");
  EXPECT_EQ(sent["job_id"], "job-1");
  EXPECT_EQ(sent["report"]["report_id"], with_job);

  // None of these four calls may reach the suite: the report is already forwarded for the first
  // two, the next has no job, and the last is not an ID a stored report can have. The count stays
  // at 2, one refused attempt and one accepted.
  retry_pending_halcrest_reports(settings);
  forward_report_to_halcrest(settings, with_job);
  forward_report_to_halcrest(settings, without_job);
  forward_report_to_halcrest(settings, "../config");
  EXPECT_EQ(suite.calls("report").size(), 2u);
}

// An attempt without a link ends before any request is made, so it leaves no error in the report
// and the fake suite sees no call.
TEST_F(SuiteLink, WithoutALinkReportsStayPending) {
  const std::string report_id = store_report({{"computer_name", "PC-1"}, {"halcrest_job_id", "job-1"}});
  forward_report_to_halcrest(settings, report_id);
  EXPECT_EQ(stored_report(report_id).dump(),
            load_json_object(settings.deployment_reports_root() / (report_id + ".json")).dump());
  EXPECT_FALSE(stored_report(report_id).contains("halcrest_forward_error"));
  EXPECT_TRUE(suite.calls().empty());
}

TEST_F(SuiteLink, OverlappingForwardsOfOneReportSendItOnce) {
  link();
  const std::string report_id = store_report({{"computer_name", "PC-1"}, {"halcrest_job_id", "job-1"}});
  // The answer is held back for 600 milliseconds, which leaves time to start a second attempt
  // while the first still holds its claim.
  suite.answer("report", {200, "{}", "application/json", std::chrono::milliseconds(600)});
  std::thread upload([&] { forward_report_to_halcrest(settings, report_id); });
  // Once the suite has seen the request, the first attempt has certainly claimed the report;
  // retrying earlier could let the retry win instead.
  ASSERT_TRUE(eventually([&] { return suite.calls("report").size() == 1; }));
  retry_pending_halcrest_reports(settings);  // while the first attempt waits for the suite
  // The file gets its time stamp only after the answer arrives, so the thread must have ended
  // before the report is read.
  upload.join();
  EXPECT_EQ(suite.calls("report").size(), 1u);
  EXPECT_TRUE(stored_report(report_id).contains("halcrest_forwarded_utc"));
}

}  // namespace
}  // namespace tarnbeck
