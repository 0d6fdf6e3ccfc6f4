#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/boot_events.h"
#include "base/client_boot_choices.h"

namespace tarnbeck {

enum class StepKind {
  dhcp_reply,    // ProxyDHCP answered the firmware or iPXE
  dhcp_ignored,  // a request of an architecture this server does not answer
  probe,         // an optional file, a stray request or a size asked: never diagnosed
  missing,       // the boot program or its second stage is not on this server
  sending,       // a transfer in progress
  sent,          // a transfer that reached the file's size
  stopped,       // a transfer that ended before it
  fetch,         // a generated script or file served whole
  report,        // the deployment report
};

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// Waits and order go by the steady clock, so a clock step (NTP at boot) neither fires every
// rule nor holds them back; the wall clock only stamps what is shown.
struct Moment {
  SteadyTime steady;
  WallTime wall;
};

struct BootStep {
  std::uint64_t id = 0;
  std::uint64_t attempt = 0;  // the boot attempt the step belongs to
  Moment at;                  // when it happened; for a transfer, when it ended
  StepKind kind = StepKind::fetch;
  StepSource source = StepSource::other;
  std::string file;  // the name as requested, for transfers and missing files
  std::string text;
  std::optional<std::uint64_t> bytes;
  std::optional<std::uint64_t> size;
  SteadyTime started{};                          // a transfer's start, for its rate
  std::shared_ptr<const TransferProgress> live;  // while a transfer runs
  unsigned repeats = 1;                          // identical steps in a row, folded into one
};

// The first reason an attempt stopped, kept while the client tries other ways in that attempt.
struct BootFailure {
  std::string text;
  SteadyTime at{};
  BootStage stage = BootStage::dhcp;
};

struct BootSession {
  std::uint64_t serial = 0;
  std::string mac;  // "AA:BB:CC:DD:EE:FF"; empty for a session started by an address alone
  std::string ip;
  std::optional<int> architecture;
  bool ipxe = false;                // the last DHCP request came from iPXE, or iPXE has fetched something since
  bool http_boot = false;           // the firmware's last request was UEFI HTTP Boot, not PXE
  std::string boot_file;            // what the last ProxyDHCP reply to the firmware named
  bool boot_files_missing = false;  // its last request went unanswered for want of its boot files
  // The boot program chosen for this PC (the firmware's network driver for a card iPXE cannot
  // drive), and when iPXE last showed it runs (its DHCP request, a /boot/ route).
  std::optional<ClientBootChoice> boot_choice;
  bool snponly_missing = false;  // chosen for snponly, but sent the other shim for want of it
  SteadyTime last_ipxe_sign{};
  Moment first_seen;
  Moment last_seen;
  BootStage stage = BootStage::dhcp;
  std::deque<BootStep> steps;  // oldest first
  std::uint64_t attempt = 1;   // a new firmware request after a finished or failed attempt starts the next
  bool report_expected = false;
  std::optional<BootFailure> failure;
  std::vector<std::string> later_findings;  // what the same attempt showed after its failure
  std::string computer_name;
  std::string manufacturer;
  std::string model;
  std::string serial_number;
  std::string result;
};

// "TFTP ipxe.efi" for a TFTP transfer, "HTTP ipxe.efi" for a boot program over HTTP, the file's
// name alone for other HTTP files.
std::string transfer_label(StepSource source, const std::string& file);

// Whether the file is one of the boot programs and scripts below ipxeboot/ (or a TFTP file, which
// all are), as the firmware, the shim and iPXE fetch them over TFTP or HTTP.
bool is_boot_chain_transfer(const BootStep& step);

}  // namespace tarnbeck
