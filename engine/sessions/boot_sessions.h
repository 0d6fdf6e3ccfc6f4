#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/boot_events.h"
#include "base/client_boot_choices.h"
#include "sessions/boot_diagnosis.h"
#include "sessions/boot_session.h"

namespace tarnbeck {

// Every client's way from firmware to report, in memory only. Sessions are keyed by the
// hardware address of the DHCP requests and joined to the client's IPv4 address, so TFTP and
// HTTP requests from that address land in the same session; a request from an address no
// session knows starts one of its own, which joins the client's session when its DHCP request
// names the address soon after. The store is bounded: the most recent `max_sessions` clients
// with at most `max_steps` steps each, oldest dropped first, and every text a client supplies
// cut short. Each event takes one short lock; an event the store cannot take is dropped and
// counted, never passed on to the service that told it.
class BootSessions : public BootEvents {
 public:
  struct Clocks {
    std::function<SteadyTime()> steady;
    std::function<WallTime()> wall;
  };
  static constexpr std::size_t max_sessions = 256;
  static constexpr std::size_t max_steps = 48;
  // How long a failed attempt keeps the requests that follow it, and how recent a session
  // started by an address alone must be to join the client's session.
  static constexpr auto attempt_window = std::chrono::minutes(5);

  // How long a PC that was sent ipxe.efi has to show that iPXE runs before the next boot uses the
  // firmware's own network driver (snponly) instead.
  static constexpr auto ipxe_start_wait = std::chrono::seconds(45);
  static constexpr const char* no_ipxe_start_reason =
      "iPXE did not start on this network card; the next boot uses the firmware's network driver";

  // With `choices`, the sessions remember the PCs whose network card iPXE cannot drive.
  explicit BootSessions(DiagnosisContext context, Clocks clocks = {},
                        std::shared_ptr<ClientBootChoices> choices = nullptr);

  void dhcp(const DhcpSighting& sighting) noexcept override;
  void tftp_missing(const std::string& ip, const std::string& file) noexcept override;
  TransferTicket transfer_started(const std::string& ip, StepSource source, const std::string& file, std::uint64_t size,
                                  BootStage stage = BootStage::image) noexcept override;
  void transfer_ended(const TransferTicket& transfer, std::uint64_t bytes, bool size_probe = false) noexcept override;
  void fetched(const FetchSighting& sighting) noexcept override;
  void reported(const ReportSighting& sighting) noexcept override;

  // Records the firmware's network driver for every PC that was sent ipxe.efi at least
  // ipxe_start_wait ago and has shown no sign of iPXE since (a Secure Boot refusal of the shim
  // never gets that far); a choice already made stays. Called every few seconds.
  void choose_boot_drivers() noexcept;

  // A session as a document shows it: its newest steps and its diagnosis.
  struct View {
    BootSession session;
    std::string diagnosis;
    std::size_t step_total = 0;
  };
  // Diagnosed sessions first, then the rest; newest activity first within each. Each view
  // carries at most `steps_each` of the session's newest steps.
  std::vector<View> snapshot(std::size_t steps_each = max_steps) const;
  // One session whole, by its serial.
  std::optional<View> find(std::uint64_t serial) const;

  SteadyTime steady_now() const { return clocks_.steady(); }
  const DiagnosisContext& context() const { return context_; }

  std::uint64_t dropped_events() const { return dropped_; }
  std::size_t session_count() const;
  std::size_t index_size() const;  // entries of the address, hardware-address and transfer indexes

 private:
  Moment now() const { return {clocks_.steady(), clocks_.wall()}; }
  BootSession* session_for_ip(const std::string& ip, const Moment& now);
  BootSession& session_for_mac(const std::string& mac, const Moment& now);
  BootSession& new_session(const Moment& now);
  void join_ip(BootSession& session, const std::string& ip, const Moment& now);
  void merge(BootSession& session, BootSession&& taken);
  void forget(std::uint64_t serial);
  BootStep& add_step(BootSession& session, const Moment& now, StepKind kind, StepSource source, std::string text);
  void fold_last(BootSession& session);
  void advance(BootSession& session, BootStage stage);
  // Before a new event: keeps the diagnosis the attempt has earned by now, so what the client
  // does next adds to it instead of replacing it.
  void settle(BootSession& session, const Moment& now, bool moved_on);
  void start_attempt(BootSession& session);
  void take_dhcp(const DhcpSighting& sighting);
  void take_report(const ReportSighting& sighting);
  View view_of(const BootSession& session, std::size_t steps_each, SteadyTime now) const;
  void drop() const noexcept { ++dropped_; }

  DiagnosisContext context_;
  Clocks clocks_;
  mutable std::mutex mutex_;
  mutable std::atomic<std::uint64_t> dropped_{0};
  std::uint64_t next_serial_ = 1;
  std::uint64_t next_step_ = 1;
  std::map<std::uint64_t, BootSession> sessions_;
  std::map<std::string, std::uint64_t> by_mac_;
  std::map<std::string, std::uint64_t> by_ip_;
  // The session of each transfer still running, by its step: sessions merge while they run.
  std::unordered_map<std::uint64_t, std::uint64_t> transfers_;
  std::shared_ptr<ClientBootChoices> choices_;
};

}  // namespace tarnbeck
