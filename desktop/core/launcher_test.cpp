/*
 * Runs the launcher against a simulated system: FakeHost replaces the real host, and LauncherTest
 * joins it to a test folder and a LauncherState. A test prepares files and processes, calls
 * handle_action or one of the launcher's parts, and then runs the queued tasks by hand, so the
 * moment before the background work can be checked too. Results are read from the calls the fake
 * recorded, the files in the folder, and the view and messages that take() fetches from the state.
 * A queued action has no outcome until run_tasks, so checks of its result must follow that call.
 */
#include "core/launcher.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "core/install_layout.h"
#include "core/test_folder.h"
#include "core/utf8_path.h"

namespace tarnbeck::desktop {
namespace {

namespace fs = std::filesystem;

// Plays Windows: a table of live processes and their program files; records what is asked.
// Background tasks queue up and run when the test says so.
class FakeHost : public Host {
 public:
  // Keyed by process identifier. A test adds an entry to simulate a process that was alive before
  // the launcher acted.
  std::map<long, fs::path> processes;
  long next_pid = 500;
  // Empty means success; a text makes the matching start report that error.
  std::string start_error, wizard_error;
  bool log_fails = false;
  std::vector<std::string> calls;
  std::deque<std::function<void()>> tasks;

  // The identifier alone is not enough: the program path must match too, which is how a reused
  // identifier is told from a live engine.
  bool is_running_engine(long pid, const fs::path& engine) override {
    auto found = processes.find(pid);
    return found != processes.end() && found->second == engine;
  }
  Started start_engine(const fs::path& engine, const fs::path& root, const fs::path& console_log) override {
    calls.push_back("start " + engine.filename().string() + " in " + root.filename().string() + " to " +
                    console_log.filename().string());
    // A console log failure is checked first and sets the flag in the result; a plain start
    // failure leaves the flag false. The launcher words the two differently.
    if (log_fails) return {0, true, "could not open tarnbeck-console.log: denied"};
    if (!start_error.empty()) return {0, false, start_error};
    // Registering the new process lets later status checks find it alive. The first start gets
    // 500, the next 501.
    processes[next_pid] = engine;
    return {next_pid++, false, ""};
  }
  void end_engine_tree(long pid, const fs::path& engine) override {
    calls.push_back("end " + std::to_string(pid));
    // The request is recorded in either case, but a process of another program stays in the table,
    // as the engine path is checked again here.
    if (is_running_engine(pid, engine)) processes.erase(pid);
  }
  void run_firewall_tool(const fs::path& script, const fs::path& log) override {
    calls.push_back("firewall " + script.filename().string() + " to " + log.filename().string());
  }
  std::string start_wizard(const fs::path&, const fs::path&, const std::string& option) override {
    calls.push_back("wizard " + option);
    return wizard_error;
  }
  void shell_open(const std::string& target) override { calls.push_back("open " + target); }
  std::string route_probe() override { return "10.99.0.1"; }
  void run_task(std::function<void()> work) override { tasks.push_back(std::move(work)); }
  // Records the wait instead of sleeping, so tests take no real time and can check where the wait
  // falls among the other calls.
  void sleep_ms(int milliseconds) override { calls.push_back("sleep " + std::to_string(milliseconds)); }

  // Runs queued tasks, and the tasks they queue, up to a bound.
  void run_tasks() {
    // The bound keeps a task that keeps queuing another from hanging the test.
    for (int i = 0; i < 100 && !tasks.empty(); ++i) {
      // The task leaves the queue before it runs, so whatever it queues goes behind the tasks
      // already waiting.
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }
};

class LauncherTest : public ::testing::Test {
 protected:
  // The logs folder is created up front because tests write the PID file there and the launcher
  // writes its log there.
  LauncherTest() : launcher_(folder_.path(), host_, state_) { fs::create_directories(folder_.path() / "logs"); }

  fs::path engine() const { return layout::engine_program(folder_.path()); }
  std::string pid_file() const { return folder_.read("logs/tarnbeck-desktop.pid"); }
  bool has_pid_file() const { return folder_.exists("logs/tarnbeck-desktop.pid"); }
  std::string log() const { return folder_.read("logs/tarnbeck-desktop.log"); }

  // Empties the old messages first, so messages_ holds just what this call fetched. Check
  // messages_ only after calling this.
  UiView take() {
    messages_.clear();
    return state_.take(messages_);
  }

  // Declaration order matters: launcher_ is built from the folder, host and state, so these must
  // be declared, and therefore constructed, before it.
  TestFolder folder_;
  FakeHost host_;
  LauncherState state_;
  Launcher launcher_;
  std::vector<std::string> messages_;
};

TEST_F(LauncherTest, StartRunsTheEngineWritesThePidAndLaterTheDashboard) {
  launcher_.handle_action(1001);
  UiView view = take();
  EXPECT_EQ(view.status, "Starting Tarnbeck…");
  EXPECT_TRUE(view.busy);
  EXPECT_TRUE(host_.calls.empty()) << "the window thread never does the work itself";

  // Put in place before the queued tasks run, because the expected calls include a firewall run
  // with this script.
  folder_.write("tools/Install-FirewallRules.ps1", "rules");
  host_.run_tasks();
  // Comparing the whole list also checks the order: engine start, 600 ms wait, then the firewall
  // run.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{
                             "start tarnbeck.exe in " + folder_.path().filename().string() + " to tarnbeck-console.log",
                             "sleep 600", "firewall Install-FirewallRules.ps1 to tarnbeck-firewall.log"}));
  EXPECT_EQ(pid_file(), "500");
  view = take();
  EXPECT_EQ(view.status, "PXE server is running — PID 500");
  EXPECT_TRUE(view.running);
  EXPECT_FALSE(view.busy);
  // The folder has no config.json, so the host part comes from the fake's route_probe and the port
  // is 8080.
  EXPECT_EQ(view.dashboard, "http://10.99.0.1:8080/");
  EXPECT_TRUE(messages_.empty());
  EXPECT_NE(log().find(" server process started pid=500\r\n"), std::string::npos) << log();
}

// The process table and the PID file must agree for the engine to count as running: 42 is listed
// under the engine's path and named in the file.
TEST_F(LauncherTest, StartWhileTheEngineRunsStartsNothing) {
  host_.processes[42] = engine();
  folder_.write("logs/tarnbeck-desktop.pid", "42");
  launcher_.handle_action(1001);
  host_.run_tasks();
  EXPECT_TRUE(host_.calls.empty());
  EXPECT_NE(log().find(" Start ignored; server already running PID 42\r\n"), std::string::npos);
  EXPECT_EQ(take().status, "PXE server is running — PID 42");
}

// Identifiers are reused by the system, so 77 may now belong to something else. Here it is alive
// under another program's path, and Stop must leave that process alone while still clearing the
// file.
TEST_F(LauncherTest, AStalePidOfAnotherProgramIsNeitherRunningNorEnded) {
  host_.processes[77] = fs::path("C:/Windows/System32/services.exe");
  folder_.write("logs/tarnbeck-desktop.pid", "77");
  launcher_.refresh_status();
  UiView view = take();
  EXPECT_FALSE(view.running);
  EXPECT_EQ(view.status, "PXE server is stopped — click Start PXE when ready.");

  launcher_.handle_action(1002);
  host_.run_tasks();
  EXPECT_TRUE(host_.processes.count(77));
  EXPECT_TRUE(host_.calls.empty()) << host_.calls.front();
  EXPECT_FALSE(has_pid_file());

  // Stop removed the file, so it is written again to show that a stale identifier does not block
  // Start either; 500 then replaces 77.
  folder_.write("logs/tarnbeck-desktop.pid", "77");
  launcher_.handle_action(1001);
  host_.run_tasks();
  EXPECT_EQ(pid_file(), "500");  // Start started the engine
}

TEST_F(LauncherTest, StopEndsTheEngineAndRemovesThePidFile) {
  host_.processes[42] = engine();
  folder_.write("logs/tarnbeck-desktop.pid", "42");
  launcher_.handle_action(1002);
  EXPECT_EQ(take().status, "Stopping Tarnbeck…");
  host_.run_tasks();
  // The fake drops 42 from its table on this call, which is why the status below reads as stopped.
  EXPECT_EQ(host_.calls, std::vector<std::string>{"end 42"});
  EXPECT_FALSE(has_pid_file());
  UiView view = take();
  EXPECT_FALSE(view.running);
  EXPECT_FALSE(view.busy);
  EXPECT_EQ(view.status, "PXE server is stopped — click Start PXE when ready.");
  EXPECT_NE(log().find(" server stop requested pid=42\r\n"), std::string::npos);
}

// No process 42 is in the table, so the file is a leftover. The first stop removes it without
// asking the host to end anything, and the second finds no file and still succeeds.
TEST_F(LauncherTest, StopRemovesThePidFileOfAnEndedEngineAndDoesNothingWithoutOne) {
  folder_.write("logs/tarnbeck-desktop.pid", "42");
  ASSERT_EQ(launcher_.stop_pxe(), std::nullopt);
  EXPECT_FALSE(has_pid_file());
  ASSERT_EQ(launcher_.stop_pxe(), std::nullopt);
  EXPECT_TRUE(host_.calls.empty());
  EXPECT_EQ(log().find("pid=42\r\n"), log().rfind("pid=42\r\n"));  // one stop logged
}

// Start is merely queued at first, so the launcher stays busy when Stop is pressed; Stop is
// refused with a message. Once the tasks have run, the same button is accepted.
TEST_F(LauncherTest, OnlyOneBusyActionAtATime) {
  launcher_.handle_action(1001);
  launcher_.handle_action(1002);
  UiView view = take();
  EXPECT_TRUE(view.busy);
  EXPECT_EQ(messages_, std::vector<std::string>{"Tarnbeck is already completing another action."});
  host_.run_tasks();
  EXPECT_FALSE(take().busy);
  launcher_.handle_action(1002);
  EXPECT_TRUE(take().busy);
}

TEST_F(LauncherTest, StartFailuresShowTheActionFailedStatusAndTheError) {
  const struct {
    bool log_fails;
    const char* start_error;
    const char* message;
  } cases[] = {
      {true, "", "could not open tarnbeck-console.log: denied"},
      {false, "The system cannot find the file specified.",
       "Tarnbeck failed to start: The system cannot find the file specified."},
  };
  // Both cases share one launcher, so the second also shows that a failed start releases the busy
  // state and that the first error is not reported again.
  for (const auto& c : cases) {
    host_.log_fails = c.log_fails;
    host_.start_error = c.start_error;
    launcher_.handle_action(1001);
    host_.run_tasks();
    UiView view = take();
    EXPECT_EQ(view.status, "Action failed — check the Tarnbeck logs.");
    EXPECT_FALSE(view.busy);
    EXPECT_EQ(messages_, std::vector<std::string>{c.message});
    EXPECT_FALSE(has_pid_file());
  }
}

TEST_F(LauncherTest, CardButtonsStartTheirWizards) {
  const std::pair<int, const char*> cases[] = {
      {1101, "--import-windows"},     {1102, "--create-profile"},    {1103, "--create-app-bundle"},
      {1104, "--import-drivers"},     {1201, "--import-diagnostic"}, {1202, "--configure-share"},
      {1203, "--install-boot-files"},
  };
  for (const auto& [id, option] : cases) {
    // The fake keeps adding to one list, so it is cleared to leave just this button's call.
    host_.calls.clear();
    launcher_.handle_action(id);
    host_.run_tasks();
    EXPECT_EQ(host_.calls, std::vector<std::string>{std::string("wizard ") + option}) << id;
  }
  host_.wizard_error = "Access is denied.";
  launcher_.handle_action(1101);
  host_.run_tasks();
  take();
  EXPECT_EQ(messages_, std::vector<std::string>{"Could not open the Tarnbeck wizard:\n\nAccess is denied."});
}

// These buttons act at once: their calls are recorded without run_tasks, and the task queue is
// still empty at the end.
TEST_F(LauncherTest, FolderButtonsOpenTheirFoldersAndHelpIsLeftToTheWindow) {
  launcher_.handle_action(1204);
  launcher_.handle_action(1205);
  launcher_.handle_action(1301);
  EXPECT_EQ(host_.calls,
            (std::vector<std::string>{"open " + path_utf8(folder_.path()), "open " + path_utf8(folder_.path() / "data"),
                                      "open " + path_utf8(folder_.path() / "logs")}));
  // The fixture creates only logs, so data exists because the button made it before opening it.
  EXPECT_TRUE(folder_.exists("data"));
  EXPECT_EQ(launcher_.handle_action(1304).kind, ActionKind::help);
  EXPECT_EQ(launcher_.handle_action(4242).kind, ActionKind::none);
  EXPECT_TRUE(host_.tasks.empty());
}

TEST_F(LauncherTest, OpenDashboardPostsOpensAndLogsTheAddress) {
  folder_.write("config.json", R"({"server_ip": "192.168.1.20", "http_port": 9090})");
  launcher_.handle_action(1003);
  host_.run_tasks();
  EXPECT_EQ(host_.calls, std::vector<std::string>{"open http://192.168.1.20:9090/"});
  EXPECT_EQ(take().dashboard, "http://192.168.1.20:9090/");
  EXPECT_NE(log().find(" Opened dashboard at http://192.168.1.20:9090/\r\n"), std::string::npos);
}

TEST_F(LauncherTest, TimerTicksRefreshOneAtATimeAndPostOnlyChanges) {
  launcher_.timer_tick();
  launcher_.timer_tick();
  // The second tick finds a refresh still waiting and adds none, so slow refreshes cannot pile up.
  EXPECT_EQ(host_.tasks.size(), 1u);
  host_.run_tasks();
  EXPECT_EQ(take().status, "PXE server is stopped — click Start PXE when ready.");
  launcher_.timer_tick();
  host_.run_tasks();
  EXPECT_EQ(host_.tasks.size(), 0u);
  int wakes = 0;
  // Set after the stopped status was posted, so the count covers just the repeated refresh, which
  // finds the same status.
  state_.set_wake([&] { ++wakes; });
  launcher_.refresh_status();
  EXPECT_EQ(wakes, 0);  // nothing changed, nothing posted
}

TEST_F(LauncherTest, WindowStartRefreshesAndResolves) {
  launcher_.window_started();
  // One task for the status refresh and one for resolving the dashboard; both results show up in
  // the view below.
  EXPECT_EQ(host_.tasks.size(), 2u);
  host_.run_tasks();
  UiView view = take();
  EXPECT_EQ(view.status, "PXE server is stopped — click Start PXE when ready.");
  EXPECT_EQ(view.dashboard, "http://10.99.0.1:8080/");
}

}  // namespace
}  // namespace tarnbeck::desktop
