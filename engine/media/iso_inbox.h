#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/service.h"
#include "base/settings.h"
#include "base/signal.h"
#include "platform/host.h"

namespace tarnbeck {

// Identifies one state of an ISO file: its absolute path in lower case, its size and its
// modification time in nanoseconds, joined by "|". Any change makes it a new file.
std::string source_fingerprint(const std::filesystem::path& file);
bool already_auto_imported(const std::string& fingerprint);
// Records the fingerprint of the file, taken before its import, in data/import-registry.json.
void mark_auto_imported(const std::string& fingerprint, const std::filesystem::path& file, const std::string& media_id);

// An ISO that changed this recently (or, by a clock set back, as far ahead) is taken for one
// still being copied into the folder and left for a later scan.
inline constexpr std::chrono::seconds iso_settle_time{10};
bool still_being_copied(const std::filesystem::path& file, std::chrono::system_clock::time_point now);

// Imports every .iso directly in the folder that the registry does not list, one by one; a
// failing ISO is logged (and printed unless quiet) and tried again at the next scan, and one
// still being copied at `now` is listed as such (unless quiet) and left for the next. Asks for
// the folder when none is given. Returns (imported, skipped).
std::pair<int, int> import_iso_folder(Settings& settings, platform::Host& host,
                                      const std::optional<std::string>& folder, bool quiet, std::istream& in,
                                      std::ostream& out,
                                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The "ISO-Inbox" worker: scans the inbox 3 seconds after it starts and then every
// iso_scan_interval_seconds (at least 15). It looks at the stop signal only between scans; the
// engine's exit never waits for a running import.
class IsoInboxWatcher : public Service, public std::enable_shared_from_this<IsoInboxWatcher> {
 public:
  // Reads the interval, so a bad setting fails here.
  IsoInboxWatcher(Settings settings, platform::Host& host, std::shared_ptr<Signal> stop);

  void start() override;
  void stop() override { stop_->set(); }

  std::chrono::seconds interval() const { return interval_; }
  // How long the worker waits before its first scan.
  static constexpr std::chrono::seconds first_delay{3};

 private:
  void run();

  Settings settings_;
  platform::Host& host_;
  std::shared_ptr<Signal> stop_;
  std::chrono::seconds interval_;
};

}  // namespace tarnbeck
