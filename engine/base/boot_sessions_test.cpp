/*
 * Drives BootSessions through the events a booting PC causes and checks what the store keeps and
 * says about it. The first tests read the session list, as JSON or as a snapshot, to check joining
 * by address, the dropping of old entries and late transfer ends. The later ones run tables of
 * event sequences and compare the diagnosis text that snapshot() gives beside a session. Time
 * comes from a clock moved by hand, so waits of minutes or hours take no real time.
 */
#include "base/boot_sessions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "base/boot_diagnosis.h"

namespace tarnbeck {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Given to the stores as their configured boot program, so a transfer of this name counts as the
// firmware fetching its boot file.
const std::string shim = "ipxeboot/x86_64-sb/ipxe-shim.efi";

// A clock the test moves by hand.
struct TestClock {
  std::chrono::system_clock::time_point now = std::chrono::system_clock::from_time_t(1772460309);  // 2026-03-02
  BootSessions::Clock function() {
    // The function keeps a pointer to this clock, so the clock is declared before the store and
    // outlives it, and a change of now counts at the store's next event or snapshot.
    return [this] { return now; };
  }
};

// The fields go by position: architecture 7, not iPXE, answered, and the shim named in the reply.
// An empty ip is a request sent before the client has an address.
DhcpSighting firmware(const std::string& mac, const std::string& ip = "") { return {mac, ip, 7, false, true, shim}; }

DhcpSighting ipxe(const std::string& mac, const std::string& ip) {
  return {mac, ip, 7, true, true, "http://10.0.0.1:8080/boot/menu.ipxe"};
}

// Ends the transfer with as many bytes as its size, which makes the step a sent one and not a
// stopped one.
void send_whole(BootSessions& sessions, const std::string& ip, StepSource source, const std::string& file,
                std::uint64_t size, BootStage stage = BootStage::image) {
  sessions.transfer_ended(sessions.transfer_started(ip, source, file, size, stage), size);
}

TEST(BootSessions, JoinsDhcpTftpHttpAndTheReportOfOneClientByItsAddress) {
  TestClock clock;
  BootSessions sessions(shim, 8080, clock.function());
  sessions.dhcp(firmware("AA:BB:CC:00:00:01"));               // DISCOVER: no address yet
  sessions.dhcp(firmware("AA:BB:CC:00:00:01", "10.0.0.50"));  // REQUEST names the address
  // A size probe: it ends with 0 bytes and the flag set, so the step reads "size asked" and is not
  // taken for a stopped transfer.
  auto probe = sessions.transfer_started("10.0.0.50", StepSource::tftp, shim, 1000);
  sessions.transfer_ended(probe, 0, true);
  send_whole(sessions, "10.0.0.50", StepSource::tftp, shim, 1000);
  sessions.tftp_missing("10.0.0.50", "ipxeboot/x86_64-sb/revocations_sbat.efi");
  send_whole(sessions, "10.0.0.50", StepSource::tftp, "ipxeboot/x86_64-sb/ipxe.efi", 1048576);
  send_whole(sessions, "10.0.0.50", StepSource::tftp, "autoexec.ipxe", 100);
  sessions.dhcp(ipxe("AA:BB:CC:00:00:01", "10.0.0.50"));
  sessions.fetched("10.0.0.50", "menu", BootStage::menu);
  sessions.fetched("10.0.0.50", "image win11 edition 6", BootStage::image);
  send_whole(sessions, "10.0.0.50", StepSource::http, "images/win11/boot.wim", 500'000'000);
  sessions.fetched("10.0.0.50", "first-logon script", BootStage::setup);
  sessions.reported("10.0.0.50", "BENCH-PC", "completed");
  sessions.tftp_missing("10.0.0.99", "other.efi");  // another address: a session of its own

  JsonObject clients = sessions.clients_document()["clients"];
  ASSERT_EQ(clients.size(), 2u);
  // The clock stands still in this test, so both sessions carry the same time, and the one whose
  // event came last must still be listed first.
  const JsonObject& other = clients[0];  // newest activity first
  EXPECT_EQ(other["ip"], "10.0.0.99");
  EXPECT_EQ(other["mac"], "");
  const JsonObject& client = clients[1];
  EXPECT_EQ(client["mac"], "AA:BB:CC:00:00:01");
  EXPECT_EQ(client["ip"], "10.0.0.50");
  EXPECT_EQ(client["architecture"], 7);
  EXPECT_EQ(client["client"], "ipxe");
  EXPECT_EQ(client["stage"], "reported");
  EXPECT_EQ(client["computer_name"], "BENCH-PC");
  EXPECT_EQ(client["first_seen_utc"], "2026-03-02T14:05:09Z");
  EXPECT_EQ(client["diagnosis"], "");
  std::vector<std::string> texts;
  for (const auto& step : client["steps"]) texts.push_back(step["text"]);
  // The steps stand in the order of the calls above, whichever service made them. Sizes are in
  // units of 1024: 500000000 / 1048576 = 476.8 MB. Transfers show the last part of the path, while
  // the missing file keeps its whole path.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "ProxyDHCP reply: " + shim,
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
  EXPECT_EQ(client["steps"][5]["bytes"], 1048576);
  EXPECT_EQ(client["steps"][5]["size"], 1048576);
  EXPECT_FALSE(client["steps"][8].contains("size")) << "only transfers carry sizes";
}

TEST(BootSessions, AnAddressSeenBeforeItsDhcpRequestJoinsTheClientsSession) {
  TestClock clock;
  BootSessions sessions(shim, 8080, clock.function());
  // No session knows this address yet, so one without a hardware address starts here; the DHCP
  // request below must give it its MAC instead of starting a second one.
  sessions.fetched("10.0.0.7", "menu", BootStage::menu);  // the engine started after the DHCP exchange
  clock.now += seconds(1);
  sessions.dhcp(ipxe("AA:00:00:00:00:07", "10.0.0.7"));
  JsonObject clients = sessions.clients_document()["clients"];
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0]["mac"], "AA:00:00:00:00:07");
  EXPECT_EQ(clients[0]["steps"].size(), 2u);
  // The later DHCP request does not take the stage back from menu.
  EXPECT_EQ(clients[0]["stage"], "menu");

  // Another machine that takes the address over takes the later requests with it.
  sessions.dhcp(firmware("AA:00:00:00:00:08", "10.0.0.7"));
  // The address now belongs to the new machine, so this request lands in its session. The first
  // client stays in the list by its MAC but without an address.
  sessions.fetched("10.0.0.7", "menu", BootStage::menu);
  clients = sessions.clients_document()["clients"];
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0]["mac"], "AA:00:00:00:00:08");
  EXPECT_EQ(clients[0]["ip"], "10.0.0.7");
  EXPECT_EQ(clients[1]["ip"], "") << "the address left the first client";
}

TEST(BootSessions, AFloodOfSpoofedAddressesKeepsTheStoreBounded) {
  TestClock clock;
  BootSessions sessions(shim, 8080, clock.function());
  sessions.dhcp(firmware("AA:AA:AA:AA:AA:AA", "10.0.0.2"));
  // Each round brings a new MAC and address and a missing file asked for from a second range, so
  // up to two sessions start per round. For n = 258 the MAC is 02:00:00:00:01:02 and the address
  // 10.0.1.2.
  for (int n = 0; n < 5000; ++n) {
    clock.now += std::chrono::milliseconds(1);
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:00:00:%02X:%02X:%02X", (n >> 16) & 255, (n >> 8) & 255, n & 255);
    std::string ip =
        "10." + std::to_string((n >> 16) & 255) + "." + std::to_string((n >> 8) & 255) + "." + std::to_string(n & 255);
    sessions.dhcp(firmware(mac, ip));
    sessions.tftp_missing("172.16." + std::to_string(n % 250) + "." + std::to_string(n % 7), std::string(5000, 'x'));
    ASSERT_LE(sessions.session_count(), BootSessions::max_sessions);
    // A session has at most one entry in each index, hence twice 256 = 512; the entries of dropped
    // sessions have to go with them.
    ASSERT_LE(sessions.index_size(), 2 * BootSessions::max_sessions);
  }
  // One client that keeps asking keeps a bounded list of its newest steps.
  for (int n = 0; n < 1000; ++n) sessions.fetched("10.9.9.9", "menu " + std::to_string(n), BootStage::menu);
  // Of the 1000 menu steps the newest 48 are left, menu 952 to menu 999.
  auto list = sessions.snapshot();
  EXPECT_EQ(list.size(), BootSessions::max_sessions);
  EXPECT_EQ(list.front().first.steps.size(), BootSessions::max_steps);
  EXPECT_EQ(list.front().first.steps.back().text, "menu 999");
  for (const auto& [session, diagnosis] : list) {
    EXPECT_NE(session.mac, "AA:AA:AA:AA:AA:AA") << "the oldest client is dropped first";
    for (const auto& step : session.steps) EXPECT_LE(step.text.size(), 200u) << "client texts are cut short";
  }
}

TEST(BootSessions, AStepDroppedDuringItsTransferIsNotRevived) {
  TestClock clock;
  BootSessions sessions(shim, 8080, clock.function());
  auto transfer = sessions.transfer_started("10.0.0.3", StepSource::http, "images/a/boot.wim", 100);
  // As many new steps as a session may hold push the transfer's step out, so the handle now names
  // a step that is gone.
  for (std::size_t n = 0; n < BootSessions::max_steps; ++n) sessions.fetched("10.0.0.3", "menu", BootStage::menu);
  sessions.transfer_ended(transfer, 100);
  auto list = sessions.snapshot();
  EXPECT_EQ(list.front().first.steps.size(), BootSessions::max_steps);
  EXPECT_EQ(list.front().first.stage, BootStage::image)
      << "the end of a boot.wim no longer listed does not make it WinPE";
}

// Each rule: the events that bring a client there, the words its diagnosis must carry, and its wait.
struct RuleCase {
  const char* rule;
  const char* name;
  // A plain function pointer: the lambdas in the tables can capture nothing, so they use ip and
  // mac from namespace scope.
  void (*events)(BootSessions&);
  const char* expected;
  std::chrono::seconds wait;
};

const std::string ip = "10.0.0.20";
const std::string mac = "AA:BB:CC:DD:EE:20";

// A request without an address, then one with it: the client is known by both, and TFTP would come
// next. On its own this is the "no TFTP request" case.
void to_tftp(BootSessions& sessions) {
  sessions.dhcp(firmware(mac));
  sessions.dhcp(firmware(mac, ip));
}

const RuleCase rule_cases[] = {
    {"boot file missing", "boot file missing",
     [](BootSessions& s) {
       to_tftp(s);
       s.tftp_missing(ip, shim);
     },
     "the boot files are missing: run Update Files (or `tarnbeck --install-boot-files`)", seconds(0)},
    {"unsupported client", "unsupported client",
     [](BootSessions& s) {
       s.dhcp({mac, ip, 0, false, false, ""});
     },
     "legacy BIOS or another unsupported mode (architecture 0)", seconds(0)},
    {"no TFTP request", "no TFTP request", to_tftp,
     "another PXE server may have answered, or a firewall on this computer blocks UDP 69", seconds(30)},
    {"boot program refused", "shim refused by the firmware",
     [](BootSessions& s) {
       to_tftp(s);
       s.transfer_ended(s.transfer_started(ip, StepSource::tftp, shim, 900), 0, true);
       // The leading slash must not keep the name from counting as the boot program. Nothing
       // follows the transfer, which is what tells a refused shim from a running one.
       send_whole(s, ip, StepSource::tftp, "/" + shim, 900);
     },
     "the firmware refused the boot program (Secure Boot)", seconds(30)},
    {"iPXE refused", "iPXE refused by the shim",
     [](BootSessions& s) {
       to_tftp(s);
       send_whole(s, ip, StepSource::tftp, shim, 900);
       send_whole(s, ip, StepSource::tftp, "ipxeboot/x86_64-sb/ipxe.efi", 1000);
       s.tftp_missing(ip, "ipxeboot/x86_64-sb/shim_certificate_0.efi");
     },
     "the shim refused iPXE, or iPXE could not start on this network card", seconds(30)},
    {"no menu request", "iPXE without HTTP, after its script",
     [](BootSessions& s) {
       to_tftp(s);
       send_whole(s, ip, StepSource::tftp, "autoexec.ipxe", 90);
     },
     "iPXE could not reach the HTTP service: check the router's DHCP and this computer's firewall (TCP 8080)",
     seconds(30)},
    {"no menu request", "iPXE without HTTP, after its DHCP request", [](BootSessions& s) { s.dhcp(ipxe(mac, ip)); },
     "(TCP 8080)", seconds(30)},
    {"transfer stopped", "transfer stopped",
     [](BootSessions& s) {
       s.fetched(ip, "image win11", BootStage::image);
       // 312 of 480 bytes is 65 %, the figure the diagnosis must give.
       s.transfer_ended(s.transfer_started(ip, StepSource::http, "images/win11/boot.wim", 480), 312);
     },
     "the transfer stopped at 65 %: the client lost the network or ran out of memory", seconds(10)},
    {"Windows Setup silent", "Windows Setup silent",
     [](BootSessions& s) { send_whole(s, ip, StepSource::http, "images/w/boot.wim", 480); },
     "WinPE started; Windows Setup is running or stopped on the client", minutes(90)},
};

TEST(BootDiagnosis, EachRuleWaitsItsTimeThenNamesTheReason) {
  // Both directions are checked: a rule without a case fails here, and a case for an unknown rule
  // fails in the loop below.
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
    BootSessions sessions(shim, 8080, clock.function());
    rule.events(sessions);
    // With a wait of 30 s the diagnosis must be empty at 29 s and present at 30 s. A case without
    // a wait skips the first look and is checked 1 s after its events.
    if (rule.wait.count() > 0) {
      clock.now += rule.wait - seconds(1);
      EXPECT_EQ(sessions.snapshot().front().second, "") << "before its wait";
    }
    clock.now += seconds(1);
    EXPECT_NE(sessions.snapshot().front().second.find(rule.expected), std::string::npos)
        << sessions.snapshot().front().second;
  }
}

TEST(BootDiagnosis, MovingClientsAndTheShimsProbesGetNone) {
  const std::vector<std::pair<const char*, void (*)(BootSessions&)>> cases = {
      {"at the menu", [](BootSessions& s) { s.fetched(ip, "menu", BootStage::menu); }},
      {"shim running, asking for its optional files",
       [](BootSessions& s) {
         to_tftp(s);
         send_whole(s, ip, StepSource::tftp, shim, 900);
         // This request shows that the shim is running; a whole shim transfer followed by silence
         // is the "boot program refused" case.
         s.tftp_missing(ip, "ipxeboot/x86_64-sb/revocations_sku.efi");
       }},
      {"only a size asked",
       [](BootSessions& s) { s.transfer_ended(s.transfer_started(ip, StepSource::tftp, "ipxe.efi", 900), 0, true); }},
      {"in the middle of a transfer",
       [](BootSessions& s) { s.transfer_started(ip, StepSource::http, "images/w/boot.wim", 480); }},
      {"reported", [](BootSessions& s) { s.reported(ip, "PC", "completed"); }},
  };
  for (const auto& [name, events] : cases) {
    SCOPED_TRACE(name);
    TestClock clock;
    BootSessions sessions(shim, 8080, clock.function());
    events(sessions);
    // Longer than the longest wait in rule_cases, 90 minutes, so an empty diagnosis means that no
    // rule fits and not that one is still waiting.
    clock.now += std::chrono::hours(3);
    EXPECT_EQ(sessions.snapshot().front().second, "");
  }
}

}  // namespace
}  // namespace tarnbeck
