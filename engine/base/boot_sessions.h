#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json_files.h"

namespace tarnbeck {

// How far a client has come on its way from firmware to report, in the order it gets there.
enum class BootStage { dhcp, boot_program, ipxe, menu, image, winpe, setup, reported };
const char* stage_name(BootStage stage);

enum class StepKind {
  dhcp_reply,    // ProxyDHCP answered the firmware or iPXE
  dhcp_ignored,  // a PXE request of an architecture this server does not answer
  probe,         // an optional file asked for, or a size asked before a transfer: never diagnosed
  missing,       // a file the client needs is not on this server
  sending,       // a transfer in progress
  sent,          // a transfer that reached the file's size
  stopped,       // a transfer that ended before it
  fetch,         // a generated script or file served whole
  report,        // the deployment report
};

enum class StepSource { dhcp, tftp, http, other };

struct BootStep {
  std::uint64_t id = 0;
  std::chrono::system_clock::time_point time;
  StepKind kind = StepKind::fetch;
  StepSource source = StepSource::other;
  std::string file;  // the name as requested, for transfers and missing files
  std::string text;
  std::optional<std::uint64_t> bytes;
  std::optional<std::uint64_t> size;
};

struct BootSession {
  std::uint64_t serial = 0;
  std::string mac;  // "AA:BB:CC:DD:EE:FF"; empty for a session started by an address alone
  std::string ip;
  std::optional<int> architecture;
  bool ipxe = false;      // the last DHCP request came from iPXE, or iPXE has fetched something since
  std::string boot_file;  // what the last ProxyDHCP reply to the firmware named
  std::chrono::system_clock::time_point first_seen;
  std::chrono::system_clock::time_point last_seen;
  BootStage stage = BootStage::dhcp;
  std::deque<BootStep> steps;  // oldest first
  std::string computer_name;
  std::string result;
};

// One DHCP request of a PXE client as the ProxyDHCP listener saw it.
struct DhcpSighting {
  std::string mac;
  std::string ip;  // from ciaddr, the requested address, or the sender on port 4011; may be empty
  int architecture = 0;
  bool ipxe = false;
  bool answered = true;
  std::string boot_file;  // named in the reply
};

// Every client's way from firmware to report, in memory only. Sessions are keyed by the
// hardware address of the DHCP requests and joined to the client's IPv4 address, so TFTP and
// HTTP requests from that address land in the same session; a request from an address no
// session knows starts one of its own. The store is bounded: the most recent `max_sessions`
// clients with at most `max_steps` steps each, oldest dropped first, and every text a client
// supplies cut short. Each event takes one short lock, so services report from their own
// threads without waiting on one another.
class BootSessions {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr std::size_t max_sessions = 256;
  static constexpr std::size_t max_steps = 48;

  // A transfer in progress: its step is completed by transfer_ended().
  struct Transfer {
    std::uint64_t session = 0;
    std::uint64_t step = 0;
    std::uint64_t size = 0;
  };

  // `boot_file` is the configured boot program; `http_port` goes into diagnoses.
  explicit BootSessions(std::string boot_file, int http_port, Clock clock = {});

  void dhcp(const DhcpSighting& sighting);
  void tftp_missing(const std::string& ip, const std::string& file);
  // An HTTP transfer shows the client has reached `stage`; a TFTP transfer's stage follows from its file.
  Transfer transfer_started(const std::string& ip, StepSource source, const std::string& file, std::uint64_t size,
                            BootStage stage = BootStage::image);
  // `bytes` reached the client (acknowledged, or handed to the socket); `size_probe` says the
  // client only asked for the size and ended the transfer before its first block.
  void transfer_ended(const Transfer& transfer, std::uint64_t bytes, bool size_probe = false);
  // A generated script or page served to a client, with the stage it shows the client has reached.
  void fetched(const std::string& ip, const std::string& text, BootStage stage);
  void reported(const std::string& ip, const std::string& computer_name, const std::string& result);

  // The sessions, newest activity first, each with its diagnosis ("" when none).
  std::vector<std::pair<BootSession, std::string>> snapshot() const;
  // {"clients": [...]} as served at /api/clients.
  JsonObject clients_document() const;

  std::size_t session_count() const;
  std::size_t index_size() const;  // entries of the address and hardware-address indexes

 private:
  BootSession& session_for_ip(const std::string& ip, std::chrono::system_clock::time_point now);
  BootSession& session_for_mac(const std::string& mac, std::chrono::system_clock::time_point now);
  BootSession& new_session(std::chrono::system_clock::time_point now);
  void join_ip(BootSession& session, const std::string& ip);
  void forget(std::uint64_t serial);
  BootStep& add_step(BootSession& session, std::chrono::system_clock::time_point now, StepKind kind, StepSource source,
                     std::string text);
  void advance(BootSession& session, BootStage stage);

  std::string boot_file_;
  int http_port_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::uint64_t next_serial_ = 1;
  std::uint64_t next_step_ = 1;
  std::map<std::uint64_t, BootSession> sessions_;
  std::map<std::string, std::uint64_t> by_mac_;
  std::map<std::string, std::uint64_t> by_ip_;
};

}  // namespace tarnbeck
