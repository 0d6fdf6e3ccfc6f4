/*
 * Feeds a session store made-up DHCP, TFTP, HTTP and report events and checks the sessions,
 * diagnoses and JSON documents that come out. Small helpers build the events, and in nearly every
 * test a hand-moved clock stands in for real time, so waits of minutes or hours pass at once. A
 * test sends its events, moves the clock and then reads the store, because a diagnosis depends on
 * the moment it is read. The diagnosis tests run tables of plain functions that act on one shared
 * client address. One test instead runs real threads against the store, to check its locking and
 * its bounds.
 */
#include "sessions/boot_sessions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "sessions/clients_document.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The same path is the program the DHCP replies name and the boot program in the diagnosis
// context. The two have to agree for a transfer of this file to count as the boot program's.
const std::string shim = "ipxeboot/x86_64-sb/ipxe-shim.efi";

// Clocks the test moves by hand: the steady one for waits, the wall one for what is shown.
struct TestClock {
  // A start far above zero leaves room to subtract hours from the present moment without passing
  // the clock's epoch.
  SteadyTime steady = SteadyTime(hours(1000));
  WallTime wall = std::chrono::system_clock::from_time_t(1772460309);  // 2026-03-02T14:05:09Z
  // Moves both clocks by the same amount. A test that needs them to drift apart changes one field
  // directly.
  void pass(std::chrono::seconds time) {
    steady += time;
    wall += time;
  }
  // The lambdas keep a pointer to this object, so the clock must outlive the store and must not be
  // copied or moved in between. Tests declare the clock first, which makes it the last to be
  // destroyed.
  BootSessions::Clocks clocks() {
    return {[this] { return steady; }, [this] { return wall; }};
  }
};

// The store holds a mutex and an atomic and so cannot be moved. Returning it works because the
// object is built directly in the caller's variable.
BootSessions make_sessions(TestClock& clock, bool windows = false) {
  return BootSessions(DiagnosisContext{shim, 8080, windows}, clock.clocks());
}

// A request from the firmware's own PXE client that the server answered with the shim. An empty
// address stands for a DISCOVER, which has none yet; architecture 7 shows up as x64 UEFI in the
// documents.
DhcpSighting firmware(const std::string& mac, const std::string& ip = "", int architecture = 7) {
  return {mac, ip, architecture, false, true, shim};
}

// A request from a running iPXE. The reply names the menu script instead of a boot program, and
// the fourth field tells the store that iPXE is the one asking.
DhcpSighting ipxe(const std::string& mac, const std::string& ip) {
  return {mac, ip, 7, true, true, "http://10.0.0.1:8080/boot/menu.ipxe"};
}

// A request the server saw but did not answer, so no boot program was named. It also carries no
// address, which means the store can place it by hardware address alone.
DhcpSighting ignored(const std::string& mac, int architecture) { return {mac, "", architecture, false, false, ""}; }

// Starts and ends a transfer in one go with as many bytes as its size, which the store reads as
// sent whole. No time passes on the test clock between the two.
void send_whole(BootSessions& sessions, const std::string& ip, StepSource source, const std::string& file,
                std::uint64_t size, BootStage stage = BootStage::image) {
  sessions.transfer_ended(sessions.transfer_started(ip, source, file, size, stage), size);
}

// An unset report_expected says nothing about a report. True makes the store wait for one after
// WinPE, and false says that silence is normal.
void fetch(BootSessions& sessions, const std::string& ip, const std::string& text, BootStage stage,
           std::optional<bool> report_expected = std::nullopt) {
  sessions.fetched({ip, text, stage, report_expected});
}

// A failed ASSERT returns without a value, which a function returning a view cannot do. So this
// uses EXPECT and falls back to an empty view rather than calling front() on an empty list.
BootSessions::View only(const std::vector<BootSessions::View>& list) {
  EXPECT_EQ(list.size(), 1u);
  return list.empty() ? BootSessions::View{} : list.front();
}

// Works only while the store holds exactly one session. The diagnosis is worked out for the
// clock's present moment, so calling this again after the clock moves can give another answer.
std::string diagnosis_of(const BootSessions& sessions) { return only(sessions.snapshot()).diagnosis; }

std::vector<std::string> step_texts(const BootSession& session) {
  std::vector<std::string> texts;
  for (const auto& step : session.steps) texts.push_back(step.text);
  return texts;
}

TEST(BootSessions, JoinsDhcpTftpHttpAndTheReportOfOneClientByItsAddress) {
  TestClock clock;
  BootSessions sessions = make_sessions(clock);
  sessions.dhcp(firmware("AA:BB:CC:00:00:01"));               // DISCOVER: no address yet
  sessions.dhcp(firmware("AA:BB:CC:00:00:01", "10.0.0.50"));  // REQUEST names the address
  // Some clients open a TFTP transfer just to learn the size and then drop it. The probe flag
  // makes this a step of its own, not a transfer that stopped at 0 %.
  auto probe = sessions.transfer_started("10.0.0.50", StepSource::tftp, shim, 1000);
  sessions.transfer_ended(probe, 0, true);
  send_whole(sessions, "10.0.0.50", StepSource::tftp, shim, 1000);
  sessions.tftp_missing("10.0.0.50", "ipxeboot/x86_64-sb/revocations_sbat.efi");
  send_whole(sessions, "10.0.0.50", StepSource::tftp, "ipxeboot/x86_64-sb/ipxe.efi", 1048576);
  send_whole(sessions, "10.0.0.50", StepSource::tftp, "autoexec.ipxe", 100);
  sessions.dhcp(ipxe("AA:BB:CC:00:00:01", "10.0.0.50"));
  fetch(sessions, "10.0.0.50", "menu", BootStage::menu);
  fetch(sessions, "10.0.0.50", "image win11 edition 6", BootStage::image, false);
  send_whole(sessions, "10.0.0.50", StepSource::http, "images/win11/boot.wim", 500'000'000);
  fetch(sessions, "10.0.0.50", "first-logon script", BootStage::setup);
  // The list of hardware addresses is empty here, so the report can reach the client's session by
  // its IP address alone.
  sessions.reported({"10.0.0.50", {}, "BENCH-PC", "Contoso", "Desk 9", "SN123", "completed"});
  // Makes the next event strictly newer. Without it both sessions would share one last-activity
  // time and the order checked below would not be settled.
  clock.pass(seconds(1));
  sessions.tftp_missing("10.0.0.99", "other.efi");  // another address: a session of its own

  JsonObject clients = build_clients_document(sessions.snapshot(), 0, clock.steady).value["clients"];
  ASSERT_EQ(clients.size(), 2u);
  const JsonObject& other = clients[0];  // newest activity first
  EXPECT_EQ(other["ip"], "10.0.0.99");
  EXPECT_EQ(other["mac"], "");
  const JsonObject& client = clients[1];
  EXPECT_EQ(client["mac"], "AA:BB:CC:00:00:01");
  EXPECT_EQ(client["ip"], "10.0.0.50");
  EXPECT_EQ(client["architecture"], 7);
  EXPECT_EQ(client["architecture_name"], "x64 UEFI");
  EXPECT_EQ(client["client"], "ipxe");
  EXPECT_EQ(client["boot_program"], shim);
  EXPECT_EQ(client["stage"], "reported");
  EXPECT_EQ(client["computer_name"], "BENCH-PC");
  EXPECT_EQ(client["model"], "Desk 9");
  EXPECT_EQ(client["serial_number"], "SN123");
  EXPECT_EQ(client["first_seen_utc"], "2026-03-02T14:05:09Z");
  EXPECT_EQ(client["seconds_since_last_step"], 1);
  EXPECT_EQ(client["diagnosis"], "");
  // Thirteen events reached this client's session, and the two identical firmware DHCP replies
  // fold into one, which leaves twelve steps.
  EXPECT_EQ(client["steps_total"], 12);
  // The list holds the newest ten; the two DHCP replies are one step with a count.
  auto whole = sessions.find(client["id"].get<std::uint64_t>());
  ASSERT_TRUE(whole);
  EXPECT_EQ(step_texts(whole->session), (std::vector<std::string>{
                                            "ProxyDHCP reply: " + shim,
                                            "TFTP ipxe-shim.efi size asked (1000 B)",
                                            "TFTP ipxe-shim.efi 1000 B sent",
                                            "TFTP ipxeboot/x86_64-sb/revocations_sbat.efi not here (optional)",
                                            "TFTP ipxe.efi 1.0 MB sent",
                                            "TFTP autoexec.ipxe 100 B sent",
                                            "ProxyDHCP reply to iPXE: http://10.0.0.1:8080/boot/menu.ipxe",
                                            "menu",
                                            "image win11 edition 6",
                                            "boot.wim 476.8 MB sent",
                                            "first-logon script",
                                            "report: BENCH-PC, completed",
                                        }));
  // The DISCOVER and the REQUEST got the same reply, so the second raised the count of the first
  // step instead of adding another.
  EXPECT_EQ(whole->session.steps.front().repeats, 2u);
  ASSERT_EQ(client["steps"].size(), listed_steps);
  // The list leaves out the two oldest of the twelve steps, so index 2 here is index 4 of the
  // whole session: the ipxe.efi transfer.
  EXPECT_EQ(client["steps"][2]["text"], "TFTP ipxe.efi 1.0 MB sent");
  EXPECT_EQ(client["steps"][2]["bytes"], 1048576);
  EXPECT_EQ(client["steps"][2]["size"], 1048576);
  EXPECT_FALSE(client["steps"][5].contains("size")) << "only transfers carry sizes";
}

// The iPXE that HTTP Boot started asks with the PXE code of its architecture; the PC stays an
// HTTP Boot client until its firmware asks by PXE again.
TEST(BootSessions, APcThatStartedOverHttpBootIsNamedSoOnceIpxeRuns) {
  TestClock clock;
  BootSessions sessions = make_sessions(clock);
  const std::string mac = "AA:BB:CC:00:00:16";
  // Reads the name and the flag through the document, so the test covers what a reader is shown
  // and not just the stored session.
  auto name = [&] {
    JsonObject client = build_clients_document(sessions.snapshot(), 0, clock.steady).value["clients"][0];
    return std::pair{client["architecture_name"].get<std::string>(), client["http_boot"].get<bool>()};
  };
  sessions.dhcp(DhcpSighting{mac, "10.0.0.16", 16, false, true, "http://10.0.0.1:8080/" + shim});
  EXPECT_EQ(name(), std::pair(std::string("x64 UEFI HTTP Boot"), true));
  // This request carries architecture 7, the PXE code. Taking it at face value would rename the PC
  // to plain x64 UEFI while it is still on its HTTP Boot run.
  sessions.dhcp(ipxe(mac, "10.0.0.16"));
  EXPECT_EQ(name(), std::pair(std::string("x64 UEFI HTTP Boot"), true));
  // Ten minutes is past the five-minute attempt_window, so the firmware request that follows
  // belongs to a new attempt.
  clock.pass(minutes(10));
  sessions.dhcp(firmware(mac, "10.0.0.16"));
  EXPECT_EQ(name(), std::pair(std::string("x64 UEFI"), false));
}

TEST(BootSessions, AnAddressSeenBeforeItsDhcpRequestJoinsTheClientsSessionOnlyWhileRecent) {
  TestClock clock;
  BootSessions sessions = make_sessions(clock);
  // No DHCP request has named this address yet, so the fetch starts a session that has an address
  // and no hardware address.
  fetch(sessions, "10.0.0.7", "menu", BootStage::menu);  // the engine started after the DHCP exchange
  clock.pass(seconds(1));
  sessions.dhcp(ipxe("AA:00:00:00:00:07", "10.0.0.7"));
  const auto joined = only(sessions.snapshot());
  EXPECT_EQ(joined.session.mac, "AA:00:00:00:00:07");
  // The menu fetch from the address-only session and the DHCP reply now stand in one session.
  EXPECT_EQ(joined.session.steps.size(), 2u);
  // The DHCP request alone would put the client at the iPXE stage. Joining keeps the further stage
  // that the fetch had already reached.
  EXPECT_EQ(joined.session.stage, BootStage::menu);

  // Another machine that takes the address over takes the later requests with it.
  sessions.dhcp(firmware("AA:00:00:00:00:08", "10.0.0.7"));
  // The address now belongs to the second machine, so this step must land in its session and not
  // in that of the first.
  fetch(sessions, "10.0.0.7", "menu", BootStage::menu);
  auto list = sessions.snapshot();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].session.mac, "AA:00:00:00:00:08");
  EXPECT_EQ(list[0].session.ip, "10.0.0.7");
  EXPECT_EQ(list[1].session.ip, "") << "the address left the first client";

  // An address-only session from long ago was some other client: it stays apart.
  fetch(sessions, "10.0.0.9", "menu", BootStage::menu);
  // Twenty minutes is well past the five-minute attempt_window, so the DHCP request takes the
  // address but not the old session's steps.
  clock.pass(minutes(20));
  sessions.dhcp(firmware("AA:00:00:00:00:09", "10.0.0.9"));
  list = sessions.snapshot();
  ASSERT_EQ(list.size(), 4u);
  const auto client =
      std::find_if(list.begin(), list.end(), [](const auto& view) { return view.session.mac == "AA:00:00:00:00:09"; });
  ASSERT_NE(client, list.end());
  // The single step is the client's own DHCP reply. A second one would mean the stranger's menu
  // fetch had been merged in.
  EXPECT_EQ(client->session.steps.size(), 1u);
}

TEST(BootSessions, ATransferThatEndsAfterItsSessionMergedEndsItsOwnStep) {
  TestClock clock;
  BootSessions sessions = make_sessions(clock);
  // The ticket is issued while the step still sits in an address-only session. It names the step,
  // so the store has to find out at the end which session holds that step by then.
  auto transfer = sessions.transfer_started("10.0.0.4", StepSource::http, "images/w/boot.wim", 100);
  sessions.dhcp(ipxe("AA:00:00:00:00:04", "10.0.0.4"));  // the address-only session joins this one
  sessions.transfer_ended(transfer, 100);
  const auto view = only(sessions.snapshot());
  ASSERT_EQ(view.session.steps.size(), 2u);
  EXPECT_EQ(view.session.steps.back().text, "boot.wim 100 B sent");
  // A boot.wim sent whole is what moves a client to WinPE, so this shows that the end took full
  // effect in the merged session.
  EXPECT_EQ(view.session.stage, BootStage::winpe);
  // The two entries left are the client's hardware address and its IP address.
  EXPECT_EQ(sessions.index_size(), 2u) << "the transfer left its index";
}

TEST(BootSessions, AFloodOfSpoofedAddressesKeepsTheStoreBounded) {
  TestClock clock;
  BootSessions sessions = make_sessions(clock);
  // The first client in and never heard from again, so it has to be the first to go once the store
  // is full.
  sessions.dhcp(firmware("AA:AA:AA:AA:AA:AA", "10.0.0.2"));
  for (int n = 0; n < 5000; ++n) {
    // The whole flood lasts five seconds on the steady clock. Nothing grows old enough to expire,
    // so it is the limit on the count that has to hold.
    clock.steady += std::chrono::milliseconds(1);
    char mac[32];
    // Spreads the counter over three bytes so that no two rounds share an address: 4999 is 0x1387
    // and gives 02:00:00:00:13:87.
    std::snprintf(mac, sizeof mac, "02:00:00:%02X:%02X:%02X", (n >> 16) & 255, (n >> 8) & 255, n & 255);
    std::string ip =
        "10." + std::to_string((n >> 16) & 255) + "." + std::to_string((n >> 8) & 255) + "." + std::to_string(n & 255);
    sessions.dhcp(firmware(mac, ip));
    sessions.tftp_missing("172.16." + std::to_string(n % 250) + "." + std::to_string(n % 7), std::string(5000, 'x'));
    // These transfers never end. Their index entries can go only when their sessions are dropped,
    // which is what the index limit below checks.
    sessions.transfer_started("172.17." + std::to_string(n % 250) + ".1", StepSource::http, "f", 10);
    ASSERT_LE(sessions.session_count(), BootSessions::max_sessions);
    // Allows one entry for each session in each of the three indexes: 3 * 256 = 768. Entries left
    // behind by dropped sessions would soon pass that over 5000 rounds.
    ASSERT_LE(sessions.index_size(), 3 * BootSessions::max_sessions);
  }
  // One client that keeps asking keeps a bounded list of its newest steps.
  for (int n = 0; n < 1000; ++n) fetch(sessions, "10.9.9.9", "menu " + std::to_string(n), BootStage::menu);
  auto list = sessions.snapshot();
  EXPECT_EQ(list.size(), BootSessions::max_sessions);
  const auto busy =
      std::find_if(list.begin(), list.end(), [](const auto& view) { return view.session.ip == "10.9.9.9"; });
  ASSERT_NE(busy, list.end());
  EXPECT_EQ(busy->session.steps.size(), BootSessions::max_steps);
  EXPECT_EQ(busy->session.steps.back().text, "menu 999");
  for (const auto& view : list) {
    EXPECT_NE(view.session.mac, "AA:AA:AA:AA:AA:AA") << "the oldest client is dropped first";
    // The file names sent above were 5000 characters long.
    for (const auto& step : view.session.steps) EXPECT_LE(step.text.size(), 200u) << "client texts are cut short";
  }
}

TEST(BootSessions, AStepDroppedDuringItsTransferIsNotRevived) {
  TestClock clock;
  BootSessions sessions = make_sessions(clock);
  // This is the session's first step. The 48 menu steps that follow make 49, one more than
  // max_steps, so it is the one dropped while its transfer still runs.
  auto transfer = sessions.transfer_started("10.0.0.3", StepSource::http, "images/a/boot.wim", 100);
  for (std::size_t n = 0; n < BootSessions::max_steps; ++n)
    fetch(sessions, "10.0.0.3", "menu " + std::to_string(n), BootStage::menu);
  sessions.transfer_ended(transfer, 100);
  const auto view = only(sessions.snapshot());
  EXPECT_EQ(view.session.steps.size(), BootSessions::max_steps);
  // The stage comes from the start of the transfer, and the later menu fetches did not lower it.
  EXPECT_EQ(view.session.stage, BootStage::image) << "the end of a boot.wim no longer listed does not make it WinPE";
}

// A request without a hardware address once poisoned the index: the address-only session it
// made was merged away while still indexed under "", and every later such request threw.
TEST(BootSessions, AnEmptyHardwareAddressIsNoAddressAndNeverBreaksTheStore) {
  TestClock clock;
  BootSessions sessions = make_sessions(clock);
  // Repeating the round matters: the first pass leaves the address indexed under the real client,
  // and the later passes must still work on that state.
  for (int round = 0; round < 3; ++round) {
    sessions.dhcp(firmware("", "10.0.0.60"));
    sessions.dhcp(firmware("AA:00:00:00:00:60", "10.0.0.60"));  // takes the address, and the session with it
    sessions.dhcp(firmware("", "10.0.0.61"));
    sessions.dhcp(firmware(""));  // neither address: nothing to keep
  }
  // The request with neither address is skipped, not failed, so it does not count as a dropped
  // event either.
  EXPECT_EQ(sessions.dropped_events(), 0u);
  auto list = sessions.snapshot();
  ASSERT_EQ(list.size(), 2u);
  for (const auto& view : list) EXPECT_TRUE(view.session.mac.empty() || view.session.mac == "AA:00:00:00:00:60");
}

// The event methods are noexcept, so an exception that left one of them would end the process. The
// clock that throws on demand shows that each of them catches the fault itself.
TEST(BootSessions, AFaultInsideTheStoreDropsTheEventAndCountsIt) {
  TestClock clock;
  bool broken = false;
  BootSessions sessions(DiagnosisContext{shim, 8080, false}, {[&] {
                                                                if (broken) throw std::runtime_error("clock failed");
                                                                return clock.steady;
                                                              },
                                                              [&] { return clock.wall; }});
  sessions.dhcp(firmware("AA:00:00:00:00:70", "10.0.0.70"));
  // Started while the clock still works, so that ending it below is a real event that fails and
  // not an unknown ticket.
  auto transfer = sessions.transfer_started("10.0.0.70", StepSource::tftp, shim, 10);
  broken = true;
  sessions.dhcp(firmware("AA:00:00:00:00:70", "10.0.0.70"));
  sessions.tftp_missing("10.0.0.70", "x");
  // Step numbers begin at 1, so a ticket with step 0 stands for a transfer the store did not
  // record. The caller can go on serving the file with it.
  EXPECT_EQ(sessions.transfer_started("10.0.0.70", StepSource::tftp, shim, 10).step, 0u);
  sessions.transfer_ended(transfer, 10);
  fetch(sessions, "10.0.0.70", "menu", BootStage::menu);
  sessions.reported({"10.0.0.70", {}, "PC", "", "", "", "completed"});
  // One for each of the six events sent while the clock was broken: DHCP, missing file, transfer
  // start, transfer end, fetch and report.
  EXPECT_EQ(sessions.dropped_events(), 6u);
  broken = false;
  // That this event is taken also shows that the failures did not leave the mutex locked.
  sessions.dhcp(firmware("AA:00:00:00:00:70", "10.0.0.70"));
  EXPECT_EQ(sessions.dropped_events(), 6u);
  EXPECT_EQ(
      build_clients_document(sessions.snapshot(), sessions.dropped_events(), clock.steady).value["dropped_events"], 6);
}

// Services report from their own threads: the store must stay consistent and bounded, and a
// reader building documents meanwhile must see whole sessions.
TEST(BootSessions, ManyThreadsFeedingEventsAtOnceKeepTheStoreWhole) {
  // No test clocks here: the store has to run on its own, since TestClock has no locking and would
  // itself be a data race.
  BootSessions sessions(DiagnosisContext{shim, 8080, false});
  // The store lives on the stack, so the shared pointer gets a deleter that does nothing. Being
  // declared before the documents, the store outlives them.
  ClientsDocuments documents(std::shared_ptr<const BootSessions>(&sessions, [](const BootSessions*) {}),
                             std::chrono::milliseconds(0));
  std::atomic<bool> stop{false};
  std::vector<std::thread> feeders;
  for (int thread = 0; thread < 4; ++thread) {
    feeders.emplace_back([&, thread] {
      // The four threads name 1200 addresses between them, far more than the 256 sessions kept.
      // Old sessions are therefore dropped throughout, while other threads are using the store.
      for (int n = 0; n < 4000 && !stop; ++n) {
        char mac[32];
        std::snprintf(mac, sizeof mac, "02:00:00:00:%02X:%02X", thread, n % 300);
        const std::string ip = "10.1." + std::to_string(thread) + "." + std::to_string(n % 300);
        switch (n % 6) {
          // Every other request in this branch comes without a hardware address: n = 0, 12 and 24
          // send none, n = 6 and 18 send one. This mixes address-only sessions with full ones.
          case 0: sessions.dhcp(firmware(n % 12 ? std::string(mac) : std::string(), ip)); break;
          case 1: sessions.tftp_missing(ip, shim); break;
          case 2: {
            auto ticket = sessions.transfer_started(ip, StepSource::tftp, shim, 1000);
            // Progress is told to the ticket and not to the store, as a service does while it
            // sends.
            ticket.reached(500);
            sessions.transfer_ended(ticket, n % 2 ? 1000 : 500);
            break;
          }
          case 3: fetch(sessions, ip, "menu", BootStage::menu); break;
          case 4: sessions.reported({ip, {mac}, "PC", "", "", "", "completed"}); break;
          // Uses a second range of addresses, so these clients do not take over the ones the other
          // branches are feeding.
          case 5: sessions.dhcp(ipxe(mac, "10.2." + std::to_string(thread) + "." + std::to_string(n % 300))); break;
        }
      }
    });
  }
  std::thread reader([&] {
    for (int n = 0; n < 200 && !stop; ++n) {
      auto document = documents.current();
      ASSERT_LE(document->value["clients"].size(), BootSessions::max_sessions);
      for (const auto& client : document->value["clients"]) ASSERT_LE(client["steps"].size(), listed_steps);
    }
  });
  for (auto& feeder : feeders) feeder.join();
  // Set once the feeders have finished, so it just saves the reader its remaining rounds.
  stop = true;
  reader.join();
  EXPECT_EQ(sessions.dropped_events(), 0u);
  EXPECT_LE(sessions.session_count(), BootSessions::max_sessions);
  // Each transfer above is ended by the thread that started it, so only the hardware-address and
  // IP indexes may hold entries: 2 * 256 = 512 at most.
  EXPECT_LE(sessions.index_size(), 2 * BootSessions::max_sessions) << "no transfer is left indexed";
}

// Each rule: the events that bring a client there, the words its diagnosis must carry, and its wait.
struct RuleCase {
  // Must match a name in diagnosis_rules() exactly; the test checks the match in both directions.
  const char* rule;
  const char* name;
  // A plain function pointer, so the lambdas in the tables cannot capture anything. They use the
  // ip and mac constants of this namespace instead.
  void (*events)(BootSessions&);
  // A part of the diagnosis, not the whole: the test looks for it anywhere in the text.
  const char* expected;
  // How long the client must stay silent before the rule speaks. Zero means that the event alone
  // is enough.
  std::chrono::seconds wait;
};

const std::string ip = "10.0.0.20";
const std::string mac = "AA:BB:CC:DD:EE:20";

// Brings a client to the point where its firmware has a reply and an address, so a TFTP request
// for the boot program is what should come next.
void to_tftp(BootSessions& sessions) {
  sessions.dhcp(firmware(mac));
  sessions.dhcp(firmware(mac, ip));
}

const RuleCase rule_cases[] = {
    {"boot file missing", "boot program missing",
     [](BootSessions& s) {
       to_tftp(s);
       s.tftp_missing(ip, shim);
     },
     "the boot files are missing: run sudo tarnbeck --install-boot-files", seconds(0)},
    {"boot file missing", "second stage missing",
     [](BootSessions& s) {
       // The shim itself arrived, so what is missing is the program it loads next. That has to
       // give the same advice as a missing boot program.
       to_tftp(s);
       send_whole(s, ip, StepSource::tftp, shim, 900);
       s.tftp_missing(ip, "ipxeboot/x86_64-sb/grubx64.efi");
     },
     "the boot files are missing", seconds(0)},
    {"unsupported client", "BIOS client",
     [](BootSessions& s) {
       s.dhcp({mac, ip, 0, false, false, ""});
     },
     "the client tried BIOS network boot (architecture 0), which this server does not answer: add 0 to "
     "supported_architectures, or switch it to UEFI network boot",
     seconds(0)},
    {"unsupported client", "ARM64 client without its boot files",
     [](BootSessions& s) {
       // The seventh field, left out in the other cases, is what turns the advice from an
       // unsupported architecture to boot files that are not installed.
       s.dhcp({mac, ip, 11, false, false, "", true});
     },
     "ARM64 boot files are not installed: run sudo tarnbeck --install-boot-files", seconds(0)},
    {"unsupported client", "HTTP Boot client", [](BootSessions& s) { s.dhcp(ignored(mac, 16)); },
     "the client tried x64 UEFI HTTP Boot (architecture 16), which this server does not answer: choose the PXE "
     "(IPv4) network boot entry",
     seconds(0)},
    {"no TFTP request", "no TFTP request", to_tftp,
     "another PXE server may have answered, or a firewall on this computer blocks UDP 69", seconds(30)},
    {"size asked only", "only the size of the boot program asked",
     [](BootSessions& s) {
       // The probe proves that UDP 69 answers, so the firewall advice of the case above would be
       // wrong here.
       to_tftp(s);
       s.transfer_ended(s.transfer_started(ip, StepSource::tftp, shim, 900), 0, true);
     },
     "asked for the boot program's size over TFTP (so UDP 69 answers) and then stopped before downloading it",
     seconds(30)},
    {"boot program refused", "shim refused by the firmware",
     [](BootSessions& s) {
       // A size probe and then a whole download, this time with a leading slash in the name. Both
       // spellings have to count as the boot program.
       to_tftp(s);
       s.transfer_ended(s.transfer_started(ip, StepSource::tftp, shim, 900), 0, true);
       send_whole(s, ip, StepSource::tftp, "/" + shim, 900);
     },
     "the firmware refused the boot program ipxe-shim.efi (Secure Boot). The usual causes: the firmware's \"Allow "
     "Microsoft 3rd Party UEFI CA\" option (or one named like it) is switched off; the PC's Secure Boot keys do not "
     "trust the program's signer; or a firmware revocation update revoked this shim (then run sudo tarnbeck "
     "--install-boot-files)",
     seconds(30)},
    {"iPXE refused", "iPXE refused by the shim",
     [](BootSessions& s) {
       // The last request is for a certificate file the shim can do without. Its absence must not
       // be taken for missing boot files, which would hide the real cause. The wait is 30 s, so
       // the 45 s limit for iPXE has not run out and the text still speaks of it as ahead.
       to_tftp(s);
       send_whole(s, ip, StepSource::tftp, shim, 900);
       send_whole(s, ip, StepSource::tftp, "ipxeboot/x86_64-sb/ipxe.efi", 1000);
       s.tftp_missing(ip, "ipxeboot/x86_64-sb/shim_certificate_0.efi");
     },
     "the shim refused iPXE, or iPXE could not start on this network card; unless iPXE starts within 45 s, the next "
     "boot uses the firmware's network driver",
     seconds(30)},
    {"no menu request", "iPXE without HTTP, after its script",
     [](BootSessions& s) {
       // It is iPXE that asks for autoexec.ipxe, so this transfer shows iPXE running although no
       // DHCP request from it was seen.
       to_tftp(s);
       send_whole(s, ip, StepSource::tftp, "autoexec.ipxe", 90);
     },
     "iPXE could not reach the HTTP service: check the router's DHCP and this computer's firewall (TCP 8080)",
     seconds(30)},
    {"no menu request", "iPXE without HTTP, after its DHCP request", [](BootSessions& s) { s.dhcp(ipxe(mac, ip)); },
     "(TCP 8080)", seconds(30)},
    {"transfer stopped", "transfer stopped",
     [](BootSessions& s) {
       // 312 of 480 bytes is 65 %. The transfer has ended, so the wait is a shorter 10 s than for
       // one that merely makes no progress.
       fetch(s, ip, "image win11", BootStage::image);
       s.transfer_ended(s.transfer_started(ip, StepSource::http, "images/win11/boot.wim", 480), 312);
     },
     "the transfer stopped at 65 %: the client lost the network or ran out of memory", seconds(10)},
    {"transfer stalled", "transfer with no progress",
     [](BootSessions& s) {
       // The transfer is left open at 420 of 1000 bytes, 42 %. Because it never ends, it counts as
       // stalled and not as stopped.
       fetch(s, ip, "image win11", BootStage::image);
       s.transfer_started(ip, StepSource::http, "images/win11/boot.wim", 1000).progress->reached(420, s.steady_now());
     },
     "the transfer stalled at 42 %", seconds(30)},
    {"Windows Setup silent", "a profile that reports, silent after WinPE",
     [](BootSessions& s) {
       // The true here says that the profile reports back, which is what arms the 90-minute wait
       // once boot.wim has been sent whole.
       fetch(s, ip, "image w profile p", BootStage::image, true);
       send_whole(s, ip, StepSource::http, "images/w/boot.wim", 480);
     },
     "WinPE started 90 minutes ago and no report has come", minutes(90)},
};

TEST(BootDiagnosis, EachRuleWaitsItsTimeThenNamesTheReason) {
  // A rule added without a case fails here, and a case that names an unknown rule fails in the
  // loop below. The table and the rules therefore cannot drift apart unnoticed.
  for (const auto& rule : diagnosis_rules())
    EXPECT_TRUE(std::any_of(std::begin(rule_cases), std::end(rule_cases),
                            [&](const RuleCase& tested) { return std::string(tested.rule) == rule.name; }))
        << rule.name << " has no case";
  for (const auto& rule : rule_cases) {
    SCOPED_TRACE(rule.name);
    const auto& rules = diagnosis_rules();
    ASSERT_TRUE(std::any_of(rules.begin(), rules.end(),
                            [&](const DiagnosisRule& known) { return std::string(known.name) == rule.rule; }));
    TestClock clock;
    BootSessions sessions = make_sessions(clock);
    rule.events(sessions);
    if (rule.wait.count() > 0) {
      // Stops one second short of the wait. The second added below lands exactly on it, so a rule
      // of 30 s must be silent at 29 and speak at 30.
      clock.pass(rule.wait - seconds(1));
      EXPECT_EQ(diagnosis_of(sessions), "") << "before its wait";
    }
    clock.pass(seconds(1));
    EXPECT_NE(diagnosis_of(sessions).find(rule.expected), std::string::npos) << diagnosis_of(sessions);
    EXPECT_EQ(diagnosis_of(sessions).find('`'), std::string::npos) << "plain text";
  }
}

// The refusal names who signed the program, as the server's last check read it.
TEST(BootDiagnosis, ARefusalNamesTheProgramsSigners) {
  // The flag beside the signers is set in the first case alone, and only that text adds the remark
  // about a PC that trusts just the 2023 certificates.
  const std::pair<ProgramSigners, const char*> cases[] = {
      {{"Microsoft UEFI CA 2011", true},
       "the firmware refused the boot program ipxe-shim.efi (Secure Boot), which is signed by Microsoft UEFI CA 2011. "
       "The usual causes: the firmware's \"Allow Microsoft 3rd Party UEFI CA\" option (or one named like it) is "
       "switched off; the PC's Secure Boot keys do not trust the program's signer (the PC may trust only the 2023 "
       "certificates, and this program is signed with the 2011 ones only); or a firmware revocation update revoked "
       "this shim (then run sudo tarnbeck --install-boot-files)"},
      {{"Microsoft UEFI CA 2011 and Microsoft UEFI CA 2023", false},
       "(Secure Boot), which is signed by Microsoft UEFI CA 2011 and Microsoft UEFI CA 2023. The usual causes"},
      {{"not signed", false}, "(Secure Boot), which is not signed: it runs only with Secure Boot off. The usual"},
  };
  for (const auto& [signers, expected] : cases) {
    SCOPED_TRACE(signers.signers);
    TestClock clock;
    // A structured binding cannot be captured by name before C++20, hence the copy in the capture.
    // The callback answers for the shim's path alone and gives nothing for other files.
    DiagnosisContext context{shim, 8080, false, [signers = signers](const std::string& file) {
                               return file == shim ? std::optional(signers) : std::nullopt;
                             }};
    BootSessions sessions(context, clock.clocks());
    to_tftp(sessions);
    send_whole(sessions, ip, StepSource::tftp, shim, 900);
    clock.pass(seconds(30));
    EXPECT_NE(diagnosis_of(sessions).find(expected), std::string::npos) << diagnosis_of(sessions);
  }
}

TEST(BootDiagnosis, AdviceComesInTheServersOwnForm) {
  TestClock clock;
  // The flag swaps the shell command for the desktop wording. The comparison below is exact, so a
  // leftover sudo command would fail it.
  BootSessions sessions = make_sessions(clock, true);
  to_tftp(sessions);
  sessions.tftp_missing(ip, shim);
  EXPECT_EQ(diagnosis_of(sessions), "the boot files are missing: run Update Files in Tarnbeck Desktop");
}

TEST(BootDiagnosis, ClientsThatMoveOrMayStaySilentGetNone) {
  const std::vector<std::pair<const char*, void (*)(BootSessions&)>> cases = {
      {"at the menu", [](BootSessions& s) { fetch(s, ip, "menu", BootStage::menu); }},
      {"shim running, asking for its optional files",
       [](BootSessions& s) {
         // The shim's own request for an optional file proves that it runs. Without that request,
         // a shim sent whole and followed by silence would be read as refused by the firmware.
         to_tftp(s);
         send_whole(s, ip, StepSource::tftp, shim, 900);
         s.tftp_missing(ip, "ipxeboot/x86_64-sb/revocations_sku.efi");
       }},
      {"a stray request for a file no boot program needs",
       [](BootSessions& s) {
         // A missing file counts against the server only when a boot program needs it, so this
         // client stays healthy at the menu.
         fetch(s, ip, "menu", BootStage::menu);
         s.tftp_missing(ip, "pxelinux.cfg/default");
       }},
      {"only a size asked of another file",
       [](BootSessions& s) { s.transfer_ended(s.transfer_started(ip, StepSource::tftp, "ipxe.efi", 900), 0, true); }},
      {"an interactive install in WinPE",
       [](BootSessions& s) {
         // The false stands for an install that sends no report, so the 90-minute rule must never
         // start for it. The two cases after it rest on the same flag.
         fetch(s, ip, "image w edition 6", BootStage::image, false);
         send_whole(s, ip, StepSource::http, "images/w/boot.wim", 480);
       }},
      {"a diagnostic WinPE tool",
       [](BootSessions& s) {
         fetch(s, ip, "image tools", BootStage::image, false);
         send_whole(s, ip, StepSource::http, "images/tools/boot.wim", 480);
       }},
      {"a profile without a report",
       [](BootSessions& s) {
         fetch(s, ip, "image w profile quiet", BootStage::image, false);
         send_whole(s, ip, StepSource::http, "images/w/boot.wim", 480);
       }},
      {"reported",
       [](BootSessions& s) {
         s.reported({ip, {}, "PC", "", "", "", "completed"});
       }},
  };
  for (const auto& [name, events] : cases) {
    SCOPED_TRACE(name);
    TestClock clock;
    BootSessions sessions = make_sessions(clock);
    events(sessions);
    // Twice the longest wait in the rule table, which is 90 minutes, so a rule that wrongly
    // applied would have spoken by now.
    clock.pass(hours(3));
    EXPECT_EQ(diagnosis_of(sessions), "");
  }
}

// With Secure Boot refusing the shim, OVMF falls back to HTTP Boot about a minute later: the
// attempt keeps its first cause and adds what came after.
TEST(BootDiagnosis, AFallbackAfterAFailureAddsToTheAttemptsDiagnosisInsteadOfReplacingIt) {
  TestClock clock;
  BootSessions sessions = make_sessions(clock);
  to_tftp(sessions);
  send_whole(sessions, ip, StepSource::tftp, shim, 900);
  // More than the 30 s the refusal needs, so the first cause is already earned when the fallback
  // arrives.
  clock.pass(seconds(65));
  sessions.dhcp(ignored(mac, 16));
  // The attempt is now 130 s old, still inside the five-minute window, so both causes belong to
  // it.
  clock.pass(seconds(65));
  std::string diagnosis = diagnosis_of(sessions);
  // A find from the end limited to position 0 matches only at the start of the text: the first
  // cause has to come first.
  EXPECT_EQ(diagnosis.rfind("the firmware refused the boot program ipxe-shim.efi (Secure Boot)", 0), 0u) << diagnosis;
  EXPECT_NE(diagnosis.find("; then the client tried x64 UEFI HTTP Boot (architecture 16)"), std::string::npos)
      << diagnosis;
  EXPECT_EQ(diagnosis.find("BIOS"), std::string::npos) << diagnosis;

  // A firmware that moves on before the wait has passed has given up all the same.
  TestClock quick;
  BootSessions early = make_sessions(quick);
  to_tftp(early);
  send_whole(early, ip, StepSource::tftp, shim, 900);
  // The refusal normally waits 30 s. Here the next request arrives after 5 s, and that request
  // itself is the proof that the firmware gave up on the shim.
  quick.pass(seconds(5));
  early.dhcp(ignored(mac, 16));
  EXPECT_EQ(diagnosis_of(early).rfind("the firmware refused the boot program", 0), 0u) << diagnosis_of(early);

  // Five minutes on, the firmware asking for PXE again is a new attempt with nothing to explain yet.
  clock.pass(minutes(5));
  sessions.dhcp(firmware(mac, ip));
  EXPECT_EQ(diagnosis_of(sessions), "");
  // Counted from the new request, this passes the 30 s allowed for a first TFTP request. The text
  // must be about that and not about the old refusal.
  clock.pass(seconds(31));
  EXPECT_NE(diagnosis_of(sessions).find("did not fetch the boot program"), std::string::npos);
}

TEST(BootDiagnosis, AClientThatGetsPastWhereItFailedIsNotStopped) {
  TestClock clock;
  BootSessions sessions = make_sessions(clock);
  to_tftp(sessions);
  // This failure needs no wait, so the session already has a diagnosis that the later progress
  // must clear.
  sessions.tftp_missing(ip, shim);
  clock.pass(seconds(20));  // Update Files on the server, then the firmware tries again
  // After 20 s this is still the same attempt, not a new one. The diagnosis goes because the
  // client gets further than where it failed, not because the session starts over.
  sessions.dhcp(firmware(mac, ip));
  send_whole(sessions, ip, StepSource::tftp, shim, 900);
  send_whole(sessions, ip, StepSource::tftp, "ipxeboot/x86_64-sb/ipxe.efi", 1000);
  sessions.dhcp(ipxe(mac, ip));
  fetch(sessions, ip, "menu", BootStage::menu);
  clock.pass(hours(1));
  EXPECT_EQ(diagnosis_of(sessions), "");
}

TEST(BootSessions, ARequestAfterWinpeOrTheReportStartsANewRunOfThatPc) {
  // A PC with iPXE in its network card never sends a firmware request, so its new run has to be
  // recognised from iPXE's own request.
  for (const bool ipxe_in_rom : {false, true}) {
    SCOPED_TRACE(ipxe_in_rom ? "iPXE in ROM" : "firmware PXE");
    TestClock clock;
    BootSessions sessions = make_sessions(clock);
    sessions.dhcp(ipxe(mac, ip));
    fetch(sessions, ip, "image w profile p", BootStage::image, true);
    send_whole(sessions, ip, StepSource::http, "images/w/boot.wim", 480);
    // Thirty minutes into a 90-minute wait, so the report is still awaited when the PC boots
    // again.
    clock.pass(minutes(30));
    if (ipxe_in_rom)
      sessions.dhcp(ipxe(mac, ip));
    else
      sessions.dhcp(firmware(mac, ip));
    const auto view = only(sessions.snapshot());
    // Within a run the stage does not go back from WinPE. Finding it at the start again shows that
    // a new run has begun.
    EXPECT_EQ(view.session.stage, ipxe_in_rom ? BootStage::ipxe : BootStage::dhcp);
    EXPECT_FALSE(view.session.report_expected);
    // This makes 150 minutes since WinPE started, past the 90 the earlier run would have waited.
    clock.pass(hours(2));
    EXPECT_EQ(diagnosis_of(sessions).find("WinPE"), std::string::npos) << "the earlier run's wait is over";
  }
}

// A PC sent ipxe.efi that shows no sign of iPXE within 45 s needs the firmware's own network
// driver: the next boot gets snponly. Anything that shows iPXE running, or a shim the firmware
// refused, or a choice already made, leaves it alone.
TEST(BootSessions, WhereIpxeDoesNotStartTheNextBootUsesTheFirmwaresDriver) {
  const std::string ipxe_efi = "ipxeboot/x86_64-sb/ipxe.efi";
  const std::vector<std::pair<const char*, void (*)(BootSessions&, TestClock&)>> cases = {
      {"iPXE never started over TFTP",
       [](BootSessions& s, TestClock&) {
         to_tftp(s);
         send_whole(s, ip, StepSource::tftp, shim, 900);
         send_whole(s, ip, StepSource::tftp, "ipxeboot/x86_64-sb/ipxe.efi", 1000);
       }},
      {"iPXE never started over HTTP Boot",
       [](BootSessions& s, TestClock&) {
         // Over HTTP Boot the DHCP reply names a full URL while the transfers carry bare paths.
         // The store still has to see that ipxe.efi was sent.
         s.dhcp({mac, "", 16, false, true, "http://10.0.0.1:8080/ipxeboot/x86_64-sb/ipxe-shim.efi"});
         s.dhcp({mac, ip, 16, false, true, "http://10.0.0.1:8080/ipxeboot/x86_64-sb/ipxe-shim.efi"});
         send_whole(s, ip, StepSource::http, "ipxeboot/x86_64-sb/ipxe-shim.efi", 900);
         send_whole(s, ip, StepSource::http, "ipxeboot/x86_64-sb/ipxe.efi", 1000);
       }},
  };
  const std::vector<std::pair<const char*, void (*)(BootSessions&, TestClock&)>> left_alone = {
      {"iPXE asked for its menu",
       [](BootSessions& s, TestClock& clock) {
         to_tftp(s);
         send_whole(s, ip, StepSource::tftp, "ipxeboot/x86_64-sb/ipxe.efi", 1000);
         // Twenty seconds is inside the 45 s wait, so the request from iPXE comes in time to call
         // off the change of driver.
         clock.pass(seconds(20));
         s.dhcp(ipxe(mac, ip));
       }},
      {"the firmware refused the shim",
       [](BootSessions& s, TestClock&) {
         // The shim went out but ipxe.efi never did, so the 45 s wait does not begin. Another
         // network driver would not help against a Secure Boot refusal.
         to_tftp(s);
         send_whole(s, ip, StepSource::tftp, shim, 900);
       }},
      {"wimboot fetched from a /boot/ route",
       [](BootSessions& s, TestClock& clock) {
         // No DHCP or menu request from iPXE is seen here. Fetching wimboot over HTTP is enough of
         // a sign, since the firmware would not ask for it.
         to_tftp(s);
         send_whole(s, ip, StepSource::tftp, "ipxeboot/x86_64-sb/ipxe.efi", 1000);
         clock.pass(seconds(10));
         send_whole(s, ip, StepSource::http, "boot/wimboot", 1000);
       }},
  };
  for (const bool expected : {true, false}) {
    for (const auto& [name, events] : expected ? cases : left_alone) {
      SCOPED_TRACE(name);
      // A fresh directory for each case, since the choices are kept in a file and the same
      // hardware address is used throughout.
      testing::TempAppDir dir;
      auto choices = std::make_shared<ClientBootChoices>(dir.path() / "client-boot.json");
      TestClock clock;
      BootSessions sessions(DiagnosisContext{shim, 8080, false}, clock.clocks(), choices);
      events(sessions, clock);
      // In the cases that expect a choice, ipxe.efi was sent at second 0: at 44 s nothing may be
      // recorded yet, and at 46 s the choice must be there. The other cases may have moved the
      // clock already.
      clock.pass(seconds(44));
      sessions.choose_boot_drivers();
      EXPECT_FALSE(choices->find(mac)) << "before the wait";
      clock.pass(seconds(2));
      sessions.choose_boot_drivers();
      EXPECT_EQ(choices->find(mac).has_value(), expected);
      if (!expected) continue;
      EXPECT_EQ(choices->find(mac)->reason,
                "iPXE did not start on this network card; the next boot uses the firmware's network driver");
      // With the choice recorded, the text states what the next boot uses and no longer says that
      // iPXE may still start.
      EXPECT_EQ(diagnosis_of(sessions),
                "the shim refused iPXE, or iPXE could not start on this network card; the next boot uses the "
                "firmware's network driver");
    }
  }

  // A technician's choice stays; when snponly is chosen but not installed, the diagnosis says so;
  // when snponly was sent and stalls too, it says both were tried.
  testing::TempAppDir dir;
  auto choices = std::make_shared<ClientBootChoices>(dir.path() / "client-boot.json");
  // The last field marks the choice as a technician's. It is set before the boot so that the
  // automatic choice finds one already made.
  choices->set(mac, ClientBootChoice{BootDriver::snponly, "set with tarnbeck --client-boot snponly", "t", true});
  TestClock clock;
  BootSessions sessions(DiagnosisContext{shim, 8080, false}, clock.clocks(), choices);
  to_tftp(sessions);  // the reply named ipxe-shim.efi: snponly-shim.efi is not installed
  send_whole(sessions, ip, StepSource::tftp, "ipxeboot/x86_64-sb/ipxe.efi", 1000);
  // Well past 45 s, so without the choice above the store would now record its own, and
  // by_technician would be false.
  clock.pass(minutes(2));
  sessions.choose_boot_drivers();
  EXPECT_TRUE(choices->find(mac)->by_technician);
  EXPECT_NE(diagnosis_of(sessions).find("snponly-shim.efi, which uses the firmware's network driver, is not installed: "
                                        "run sudo tarnbeck --install-boot-files"),
            std::string::npos)
      << diagnosis_of(sessions);
  // Past the attempt window, so the boot with snponly is judged as a new attempt.
  clock.pass(minutes(10));
  sessions.dhcp({mac, ip, 7, false, true, "ipxeboot/x86_64-sb/snponly-shim.efi"});
  send_whole(sessions, ip, StepSource::tftp, "ipxeboot/x86_64-sb/snponly.efi", 1000);
  // One second past the 30 s wait. The store must link this failure to the driver used this time,
  // or it would promise the firmware's driver once more.
  clock.pass(seconds(31));
  EXPECT_EQ(diagnosis_of(sessions),
            "iPXE did not start with the firmware's network driver either: ipxe.efi and "
            "snponly.efi were both tried on this network card");
}

TEST(BootSessions, TheReportFindsThePcByItsAdapterWhenWindowsHasANewAddress) {
  TestClock clock;
  BootSessions sessions = make_sessions(clock);
  sessions.dhcp(ipxe("AA:BB:CC:00:00:31", "10.0.0.31"));
  fetch(sessions, "10.0.0.31", "image w profile p", BootStage::image, true);
  send_whole(sessions, "10.0.0.31", StepSource::http, "images/w/boot.wim", 480);
  // The address is new to the store, so for the moment this fetch makes a second session with no
  // hardware address.
  fetch(sessions, "10.0.0.77", "first-logon script", BootStage::setup);  // the installed Windows' lease
  // The adapters come in lower case with dashes, yet the first must match the session keyed with
  // capitals and colons. The second belongs to no known client and must do no harm.
  sessions.reported({"10.0.0.77", {"aa-bb-cc-00-00-31", "02-00-00-00-00-01"}, "DESK-31", "", "", "", "completed"});
  const auto view = only(sessions.snapshot());
  EXPECT_EQ(view.session.mac, "AA:BB:CC:00:00:31");
  EXPECT_EQ(view.session.ip, "10.0.0.77");
  EXPECT_EQ(view.session.stage, BootStage::reported);
  EXPECT_EQ(view.session.computer_name, "DESK-31");
  // Three steps from the boot under the old address, the first-logon fetch under the new one and
  // the report.
  EXPECT_EQ(view.session.steps.size(), 5u) << "the first-logon fetch joined the PC's session";
}

// NTP may step the wall clock at boot: waits go by the steady clock, so a step neither fires
// every rule at once nor holds them back.
TEST(BootDiagnosis, AWallClockStepNeitherFiresNorHoldsTheRules) {
  for (const auto step : {hours(-5), hours(5)}) {
    SCOPED_TRACE(step.count());
    TestClock clock;
    BootSessions sessions = make_sessions(clock);
    to_tftp(sessions);
    // Moves the wall clock alone. Were waits taken from it, five hours forward would fire the 30 s
    // rule now, and five hours back would hold it off below.
    clock.wall += step;
    EXPECT_EQ(diagnosis_of(sessions), "");
    clock.steady += seconds(30);
    EXPECT_NE(diagnosis_of(sessions).find("did not fetch the boot program"), std::string::npos);
  }
}

TEST(ClientsDocument, ATransferShowsItsBytesRateAndTimeLeftWhileItRuns) {
  TestClock clock;
  BootSessions sessions = make_sessions(clock);
  auto ticket = sessions.transfer_started(ip, StepSource::http, "images/w/boot.wim", 40'000'000);
  clock.pass(seconds(4));
  // 10,000,000 bytes in 4 s is 2,500,000 a second, and the 30,000,000 still to go take 12 s at
  // that rate. The shown sizes divide by 1,048,576, which gives 9.5 and 38.1 MB.
  ticket.progress->reached(10'000'000, clock.steady);
  JsonObject client = build_clients_document(sessions.snapshot(), 0, clock.steady).value["clients"][0];
  const JsonObject& step = client["steps"].back();
  EXPECT_EQ(step["text"], "boot.wim 9.5 MB of 38.1 MB, sending");
  EXPECT_EQ(step["bytes"], 10'000'000);
  EXPECT_EQ(step["bytes_per_second"], 2'500'000);
  EXPECT_EQ(step["seconds_left"], 12);
  EXPECT_EQ(step["live"], true);
  EXPECT_EQ(client["diagnosis"], "");
  // Thirty seconds without progress at 10 of 40 million bytes gives the stall at 25 %.
  clock.pass(seconds(30));
  EXPECT_EQ(diagnosis_of(sessions).rfind("the transfer stalled at 25 %", 0), 0u);
  // Ending short would by itself be read as a transfer that stopped, after a wait of 10 s. The
  // stall was diagnosed first and has to stay in front.
  sessions.transfer_ended(ticket, 10'000'000);
  clock.pass(seconds(10));
  EXPECT_EQ(diagnosis_of(sessions).rfind("the transfer stalled at 25 %", 0), 0u) << "the first cause stays";
}

// A full store: every session with its full count of steps and the longest texts a client can
// send. The list stays within its size, and whatever is left out is steps.
TEST(ClientsDocument, AFullStoreStaysWithinItsSize) {
  TestClock clock;
  BootSessions sessions = make_sessions(clock);
  // Longer than the 200 characters the store keeps of a text, so each text is stored at its full
  // allowed length.
  const std::string long_name(300, 'W');
  for (std::size_t client = 0; client < BootSessions::max_sessions; ++client) {
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:00:00:00:%02zX:%02zX", client / 256, client % 256);
    const std::string address = "10.3." + std::to_string(client / 256) + "." + std::to_string(client % 256);
    sessions.dhcp(firmware(mac, address));
    for (std::size_t step = 0; step < BootSessions::max_steps; ++step) {
      // Missing files and transfers take turns, so neighbouring steps differ and do not fold into
      // one. The file names start with a control character, a quote and a byte that is not valid
      // UTF-8, which take more room once escaped in JSON; the transfers claim 1500 bytes of 1000,
      // to test the cap checked below.
      if (step % 2)
        sessions.tftp_missing(address, "\x01\"<&\xff" + long_name + std::to_string(step));
      else
        sessions.transfer_ended(
            sessions.transfer_started(address, StepSource::tftp, long_name + std::to_string(step), 1000), 1500);
    }
    sessions.reported({address, {}, long_name, long_name, long_name, long_name, long_name});
  }
  const ClientsDocument document = build_clients_document(sessions.snapshot(listed_steps), 0, clock.steady);
  // The limit applies to the finished text, after escaping, so the size has to be taken from the
  // JSON and not from the stored steps.
  EXPECT_LE(document.json->size(), clients_document_limit);
  ASSERT_EQ(document.value["clients"].size(), BootSessions::max_sessions);
  std::size_t with_steps = 0;
  for (const auto& client : document.value["clients"]) {
    // A client may lose its steps to make room, but not the fields that say which PC it is.
    EXPECT_FALSE(client["computer_name"].get<std::string>().empty());
    if (!client["steps"].empty()) ++with_steps;
    for (const auto& step : client["steps"])
      if (step.contains("size"))
        EXPECT_LE(step["bytes"].get<std::uint64_t>(), step["size"].get<std::uint64_t>()) << "never past 100 %";
  }
  // Dropping the steps of every client would also meet the size limit. This asks that more than
  // 128 of the 256 keep some.
  EXPECT_GT(with_steps, BootSessions::max_sessions / 2);
  EXPECT_EQ(document.value["clients"][0]["steps"].size(), listed_steps) << "the first clients keep their steps";
}

}  // namespace
}  // namespace tarnbeck
