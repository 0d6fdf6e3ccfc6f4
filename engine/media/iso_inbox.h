#pragma once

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
bool already_auto_imported(const std::filesystem::path& file);
// Records the file's current fingerprint in data/import-registry.json.
void mark_auto_imported(const std::filesystem::path& file, const std::string& media_id);

// Imports every .iso directly in the folder that the registry does not list, one by one; a
// failing ISO is logged (and printed unless quiet) and tried again at the next scan. Asks for
// the folder when none is given. Returns (imported, skipped).
std::pair<int, int> import_iso_folder(Settings& settings, platform::Host& host,
                                      const std::optional<std::string>& folder, bool quiet, std::istream& in,
                                      std::ostream& out);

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
