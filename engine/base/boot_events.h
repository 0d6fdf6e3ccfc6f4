#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnbeck {

// How far a client has come on its way from firmware to report, in the order it gets there.
enum class BootStage { dhcp, boot_program, ipxe, menu, image, winpe, setup, reported };
const char* stage_name(BootStage stage);

enum class StepSource { dhcp, tftp, http, other };

// One DHCP request of a PXE client as the ProxyDHCP listener saw it.
struct DhcpSighting {
  std::string mac;  // empty when the request carried no hardware address
  std::string ip;   // from ciaddr, the requested address, or the sender on port 4011; may be empty
  int architecture = 0;
  bool ipxe = false;
  bool answered = true;
  std::string boot_file;            // named in the reply
  bool boot_files_missing = false;  // not answered because its architecture's boot files are not installed
};

// What a deployment report tells about the PC that sent it.
struct ReportSighting {
  std::string ip;
  std::vector<std::string> macs;  // the PC's network adapters, "AA:BB:CC:DD:EE:FF"
  std::string computer_name;
  std::string manufacturer;
  std::string model;
  std::string serial_number;
  std::string result;
};

// What a generated script or page shows about a client.
struct FetchSighting {
  std::string ip;
  std::string text;
  BootStage stage = BootStage::menu;
  // Set when the client chose what to start: whether that run ends with a report.
  std::optional<bool> report_expected;
};

// The live counters of one transfer: written by the thread that sends, read when a document is
// built, so the store is told only when a transfer starts and ends.
class TransferProgress {
 public:
  using clock = std::chrono::steady_clock;
  explicit TransferProgress(clock::time_point started) : last_progress_(started.time_since_epoch().count()) {}

  // `total` bytes have reached the client (acknowledged, or handed to the socket) by `when`.
  void reached(std::uint64_t total, clock::time_point when = clock::now()) noexcept {
    if (total == bytes_.load(std::memory_order_relaxed)) return;
    bytes_.store(total, std::memory_order_relaxed);
    last_progress_.store(when.time_since_epoch().count(), std::memory_order_relaxed);
  }
  std::uint64_t bytes() const noexcept { return bytes_.load(std::memory_order_relaxed); }
  clock::time_point last_progress() const noexcept {
    return clock::time_point(clock::duration(last_progress_.load(std::memory_order_relaxed)));
  }

 private:
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<clock::rep> last_progress_;
};

// A transfer the boot sessions follow; its step is completed by BootEvents::transfer_ended.
struct TransferTicket {
  std::uint64_t step = 0;  // 0: not followed (no store, or the event was dropped)
  std::uint64_t size = 0;
  std::shared_ptr<TransferProgress> progress;

  void reached(std::uint64_t total) const noexcept {
    if (progress) progress->reached(total);
  }
};

// What the network services tell the boot sessions. Every entry point is noexcept: a fault in
// whatever watches drops that one observation, never a client's reply. Services call them after
// their answer has gone out.
class BootEvents {
 public:
  virtual ~BootEvents() = default;
  virtual void dhcp(const DhcpSighting& sighting) noexcept = 0;
  virtual void tftp_missing(const std::string& ip, const std::string& file) noexcept = 0;
  // An HTTP transfer shows the client has reached `stage`; a TFTP transfer's stage follows from its file.
  virtual TransferTicket transfer_started(const std::string& ip, StepSource source, const std::string& file,
                                          std::uint64_t size, BootStage stage = BootStage::image) noexcept = 0;
  // `bytes` reached the client; `size_probe` says the client only asked for the size and ended
  // the transfer before its first block.
  virtual void transfer_ended(const TransferTicket& transfer, std::uint64_t bytes,
                              bool size_probe = false) noexcept = 0;
  virtual void fetched(const FetchSighting& sighting) noexcept = 0;
  virtual void reported(const ReportSighting& sighting) noexcept = 0;
};

// Names of the client architectures of DHCP option 93, as a technician knows them: "BIOS",
// "x64 UEFI", "x64 UEFI HTTP Boot"; "architecture N" for a code without a common name.
std::string client_architecture_name(int code);

// Whether option 93's code is one of UEFI HTTP Boot's (15, 16, 18, 19, 20), not a PXE client's.
bool is_http_boot_architecture(int code);

}  // namespace tarnbeck
