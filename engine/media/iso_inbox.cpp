/*
 * Imports the ISO files of a folder and remembers in a JSON registry which state of each file was
 * imported. A scan takes the files in name order, leaves those that changed moments ago, skips
 * those whose fingerprint is registered, and registers a new fingerprint only after its import has
 * returned. The watcher repeats this scan on its own thread until the stop signal is set. An error
 * with one ISO stays inside the scan, while an error with the folder itself leaves it and is
 * logged by the watcher.
 */
#include "media/iso_inbox.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iostream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/clock_text.h"
#include "base/console_prompt.h"
#include "base/json_files.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/service_status.h"
#include "base/text.h"
#include "library/boot_image.h"
#include "media/windows_media_import.h"
#include "platform/file_change_time.h"
#include "platform/process_info.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

fs::path registry_file() { return app_dir() / "data" / "import-registry.json"; }

// Returns a copy, so a caller that changes it must store it back in the registry. Missing or
// wrongly typed "sources" read as empty, which makes every ISO look new.
JsonObject registry_sources(const JsonObject& registry) {
  auto sources = registry.find("sources");
  if (sources == registry.end() || !sources->is_object()) return JsonObject::object();
  return *sources;
}

bool is_iso_name(const fs::path& file) { return to_lower_ascii(path_text(file.extension())) == ".iso"; }

std::vector<fs::path> iso_files(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::error_code error;
    if (entry.is_regular_file(error) && is_iso_name(entry.path())) files.push_back(entry.path());
  }
  // Directory order is unspecified. Comparing lower-case names gives a fixed import order, with
  // "a.iso" before "B.ISO".
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return to_lower_ascii(path_text(a.filename())) < to_lower_ascii(path_text(b.filename()));
  });
  return files;
}

}  // namespace

// Throws when the file is gone. The time is converted to the system clock because the file clock's
// epoch differs between standard libraries, and the result is kept on disk as a key.
std::string source_fingerprint(const fs::path& file) {
  fs::path absolute = fs::absolute(file).lexically_normal();
  auto modified = std::chrono::file_clock::to_sys(fs::last_write_time(absolute));
  long long nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
  return to_lower_ascii(path_text(absolute)) + "|" + std::to_string(fs::file_size(absolute)) + "|" +
         std::to_string(nanoseconds);
}

bool already_auto_imported(const std::string& fingerprint) {
  return registry_sources(load_json_object(registry_file())).contains(fingerprint);
}

void mark_auto_imported(const std::string& fingerprint, const fs::path& file, const std::string& media_id) {
  // Read again right before the change, so entries of earlier imports and the registry's other
  // members are written back with the new one.
  JsonObject registry = load_json_object(registry_file());
  JsonObject sources = registry_sources(registry);
  sources[fingerprint] = {{"path", path_text(fs::absolute(file).lexically_normal())},
                          {"media_id", media_id},
                          {"imported", local_stamp(std::time(nullptr), "%Y-%m-%dT%H:%M:%S")}};
  registry["sources"] = sources;
  save_json_object(registry_file(), registry);
}

bool still_being_copied(const fs::path& file, std::chrono::system_clock::time_point now) {
  std::optional<std::chrono::system_clock::time_point> changed = platform::file_change_time(file);
  if (!changed) return false;  // the import then says what is wrong with it
  const auto age = now - *changed;
  // With a limit of 10 seconds, an age of 9 seconds waits and 11 does not. A time a minute ahead
  // gives -60 and does not wait either, so a wrong clock cannot hold a file back until that time
  // comes.
  return age < iso_settle_time && age > -iso_settle_time;
}

std::pair<int, int> import_iso_folder(Settings& settings, platform::Host& host,
                                      const std::optional<std::string>& folder, bool quiet, std::istream& in,
                                      std::ostream& out, std::chrono::system_clock::time_point now) {
  std::string answer = folder ? *folder : unquoted_answer(ask("Folder containing Windows ISO files: ", in, out));
  // An empty answer, or an empty folder argument, means the current directory.
  fs::path inbox = answer.empty() ? fs::current_path() : fs::absolute(utf8_path(answer)).lexically_normal();
  std::error_code error;
  if (!fs::is_directory(inbox, error)) throw std::runtime_error("ISO folder was not found: " + path_text(inbox));
  int imported = 0, skipped = 0;
  // The list is complete before the first import, so an ISO that is added during the scan waits
  // for the next one.
  for (const fs::path& iso : iso_files(inbox)) {
    // One ISO that fails, vanishes or is still arriving never stops the others.
    try {
      if (still_being_copied(iso, now)) {
        if (!quiet) out << "Still being copied: " << path_text(iso.filename()) << std::endl;
        continue;
      }
      // Taken before the import: a file removed right after it still counts as imported.
      const std::string fingerprint = source_fingerprint(iso);
      if (already_auto_imported(fingerprint)) {
        ++skipped;
        continue;
      }
      // Automatic imports ask nothing: every answer is given.
      std::istringstream no_input;
      std::string media_id;
      {
        BusyStatus busy("Importing " + path_text(iso.filename()));
        media_id = import_windows_media(settings, host, path_text(iso), path_text(iso.stem()), true, no_input, out);
        // Reached only when the import has returned, so the images are counted again with the new
        // one among them.
        set_idle_status(serving_status(scan_images(settings).size()));
      }
      // Must follow the import: an ISO whose import throws stays unregistered and is tried again
      // at the next scan.
      mark_auto_imported(fingerprint, iso, media_id);
      ++imported;
      log::info("Automatically imported ISO " + path_text(iso.filename()) + " as " + media_id);
    } catch (const std::exception& e) {
      log::error("Automatic ISO import failed for " + path_text(iso) + ": " + e.what());
      if (!quiet) out << "FAILED: " << path_text(iso.filename()) << ": " << e.what() << std::endl;
    }
  }
  if (!quiet) out << "ISO scan complete: " << imported << " imported, " << skipped << " already imported." << std::endl;
  return {imported, skipped};
}

// The interval is read from settings_, since the parameter has been moved from by then; settings_
// must therefore stay declared before interval_. A configured 5 becomes 15.
IsoInboxWatcher::IsoInboxWatcher(Settings settings, platform::Host& host, std::shared_ptr<Signal> stop)
    : settings_(std::move(settings)),
      host_(host),
      stop_(std::move(stop)),
      interval_(std::max<long long>(15, settings_.iso_scan_interval_seconds())) {}

// Needs a watcher owned by a shared_ptr, as shared_from_this() throws otherwise. The captured
// pointer keeps the watcher alive while the detached thread runs.
void IsoInboxWatcher::start() {
  // The thread owns the worker; the process never waits for it at exit.
  std::thread([self = shared_from_this()] {
    platform::set_thread_name("ISO-Inbox");
    self->run();
  }).detach();
}

void IsoInboxWatcher::run() {
  // An exception that left the thread's function would end the whole process, so even a failure to
  // create the inbox is only logged.
  try {
    fs::path inbox = settings_.iso_inbox();
    fs::create_directories(inbox);
    log::info("Automatic ISO inbox: " + path_text(inbox) + " (scan every " + std::to_string(interval_.count()) +
              " seconds)");
    if (stop_->wait_for(first_delay)) return;
    while (!stop_->is_set()) {
      // Caught inside the loop, so a failed scan, such as one whose folder has disappeared, costs
      // only that round.
      try {
        std::istringstream no_input;
        import_iso_folder(settings_, host_, path_text(inbox), true, no_input, std::cout);
      } catch (const std::exception& e) {
        log::warning(std::string("Automatic ISO import scan failed: ") + e.what());
      }
      // Counted from the end of a scan, so a long import delays the next scan and two scans of
      // this worker never overlap.
      if (stop_->wait_for(interval_)) return;
    }
  } catch (const std::exception& e) {
    log::warning(std::string("Automatic ISO import scan failed: ") + e.what());
  }
}

}  // namespace tarnbeck
