/*
 * Finds out who signed the installed boot programs and remembers it on two levels. check walks the
 * TFTP and HTTP folders, gets signatures through signatures_of and replaces by_request_, the map
 * in which the lookups by TFTP path search; before the first check they find nothing. cache_,
 * keyed by full path, spares reading unchanged files and is carried between runs in a JSON file.
 * One mutex guards this state, and the private helpers rely on their caller holding it.
 */
#include "signatures/boot_program_signatures.h"

#include <algorithm>

#include "base/json_files.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

// This order is also the order of the results: within a folder the shims come before the programs
// they load.
const char* const boot_program_names[] = {"ipxe-shim.efi", "snponly-shim.efi", "ipxe.efi", "snponly.efi"};
const char* const wimboot_names[] = {"wimboot", "wimboot.arm64"};

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The architecture folders of the signed programs, in name order.
std::vector<std::string> secure_boot_folders(const fs::path& ipxeboot) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(ipxeboot, error), end; !error && it != end; it.increment(error)) {
    std::string name = path_text(it->path().filename());
    // A separate error code, because a failed type query stored in error would end the walk and
    // lose the remaining folders.
    std::error_code type_error;
    if (ends_with(name, "-sb") && it->is_directory(type_error)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

JsonObject signatures_json(const PeSignatures& signatures) {
  JsonObject list = JsonObject::array();
  for (const auto& signature : signatures.signatures)
    list.push_back({{"signer", signature.signer}, {"issuers", signature.issuers}, {"nested", signature.nested}});
  return {{"state", signature_state_text(signatures.state)}, {"signatures", list}};
}

std::optional<PeSignatures> signatures_from(const JsonObject& record) {
  // The stored form is that of a checked file; its role does not matter here.
  JsonObject checked = record;
  checked["judged_as"] = "third-party program";
  auto file = checked_file_from_json(checked);
  if (!file) return std::nullopt;
  return file->signatures;
}

// A raw tick count whose epoch depends on the standard library: it serves to tell equal from
// different, not as a date. When error is set, the number means nothing.
long long time_of(const fs::path& file, std::error_code& error) {
  return static_cast<long long>(fs::last_write_time(file, error).time_since_epoch().count());
}

}  // namespace

std::string normalised_tftp_path(const std::string& path) {
  std::string text = path;
  std::replace(text.begin(), text.end(), '\\', '/');
  // For a path of slashes only, the search returns npos and min cuts it to the length, so "//"
  // becomes an empty string.
  text.erase(0, std::min(text.find_first_not_of('/'), text.size()));
  return to_lower_ascii(text);
}

BootProgramSignatures::BootProgramSignatures(fs::path cache_file) : cache_file_(std::move(cache_file)) {}

fs::path BootProgramSignatures::default_cache_file() { return app_dir() / "data" / "boot-program-signatures.json"; }

PeSignatures BootProgramSignatures::signatures_of(const fs::path& file, bool& read) {
  std::error_code size_error, time_error;
  const std::uint64_t size = fs::file_size(file, size_error);
  const long long time = time_of(file, time_error);
  const std::string key = path_text(file);
  auto cached = cache_.find(key);
  // Size and time count only if both queries succeeded; otherwise the file is read anew.
  if (!size_error && !time_error && cached != cache_.end() && cached->second.size == size &&
      cached->second.time == time)
    return cached->second.signatures;
  PeSignatures signatures = read_pe_signatures(file);
  // The flag is set but not cleared here, so a caller can pass one flag for many files and save
  // once at the end.
  read = true;
  // An unreadable result is kept as well, so a broken file is not parsed again until its size or
  // time changes.
  if (!size_error && !time_error) cache_[key] = {size, time, signatures};
  return signatures;
}

std::vector<CheckedFile> BootProgramSignatures::check(const Settings& settings) {
  // Held during the file reads too, so a lookup from another thread waits and then sees the
  // finished check.
  std::lock_guard lock(mutex_);
  if (!cache_loaded_) load_cache();
  std::vector<CheckedFile> checked;
  std::map<std::string, CheckedFile> by_request;
  bool read = false;
  const fs::path tftp_root = settings.tftp_root();
  const std::string boot_file = normalised_tftp_path(settings.boot_file_uefi_x64());

  auto checked_signatures = [&](const fs::path& file) {
    // Noted for cache hits as well as for files read; the clean-up below drops the entry of a file
    // missing from this set.
    seen_.insert(path_text(file));
    return signatures_of(file, read);
  };
  auto add_tftp = [&](const std::string& relative, bool firmware) {
    CheckedFile file{relative, firmware ? "boot program" : "second stage",
                     firmware ? JudgedAs::third_party_program : JudgedAs::shim_loaded,
                     checked_signatures(tftp_root / utf8_path(relative))};
    // The map takes a copy, since the next line moves the file into the list.
    by_request[normalised_tftp_path(relative)] = file;
    checked.push_back(std::move(file));
  };
  for (const std::string& folder : secure_boot_folders(tftp_root / "ipxeboot"))
    for (const char* name : boot_program_names) {
      // With ipxeboot/x86_64-sb/ipxe.efi as the configured boot file, that program is judged as
      // loaded by the firmware despite lacking the -shim.efi ending; the ipxe.efi of another
      // folder stays a second stage.
      const std::string relative = "ipxeboot/" + folder + "/" + name;
      if (!is_file(tftp_root / utf8_path(relative))) continue;
      // The firmware loads the shims, and whatever the ProxyDHCP reply names.
      add_tftp(relative, ends_with(name, "-shim.efi") || normalised_tftp_path(relative) == boot_file);
    }
  const std::string configured = settings.boot_file_uefi_x64();
  // Adds the configured boot file unless the loop above has already met it. A path containing ".."
  // is left out, as it could lead outside the TFTP root.
  if (!by_request.count(boot_file) && !boot_file.empty() &&
      normalised_tftp_path(configured).find("..") == std::string::npos && is_file(tftp_root / utf8_path(configured)))
    add_tftp(configured, true);
  // These are listed but not entered in by_request_, because they lie below the HTTP root and have
  // no TFTP path.
  for (const char* name : wimboot_names) {
    fs::path file = settings.http_root() / "boot" / name;
    if (is_file(file))
      checked.push_back({std::string("boot/") + name, "second stage", JudgedAs::shim_loaded, checked_signatures(file)});
  }

  // Replaced only now, so an exception earlier in the check leaves the previous results in place.
  by_request_ = std::move(by_request);
  tftp_root_ = tftp_root;
  // Only the files of this check stay in the cache, so it never outgrows the installation.
  bool forgot = false;
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (seen_.count(it->first)) {
      ++it;
    } else {
      // erase returns the next valid iterator; incrementing the erased one would be undefined.
      it = cache_.erase(it);
      forgot = true;
    }
  }
  seen_.clear();
  // Removing a program reads nothing yet outdates the cache file, hence the second condition.
  if (read || forgot) save_cache();
  return checked;
}

std::optional<CheckedFile> BootProgramSignatures::boot_program(const std::string& tftp_path) const {
  std::lock_guard lock(mutex_);
  auto found = by_request_.find(normalised_tftp_path(tftp_path));
  if (found == by_request_.end()) return std::nullopt;
  return found->second;
}

std::optional<CheckedFile> BootProgramSignatures::current_boot_program(const std::string& tftp_path) {
  std::lock_guard lock(mutex_);
  auto found = by_request_.find(normalised_tftp_path(tftp_path));
  if (found == by_request_.end()) return std::nullopt;
  bool read = false;
  // Changes the stored entry, so boot_program also reports the new signers from here on, while the
  // role stays as check judged it. A file deleted since then comes back as unreadable, not as
  // nothing.
  found->second.signatures = signatures_of(tftp_root_ / utf8_path(found->second.file), read);
  if (read) save_cache();
  return found->second;
}

std::string BootProgramSignatures::signers_of(const std::string& tftp_path) const {
  // Takes no lock itself: boot_program locks the mutex, which is not recursive, and returns a copy
  // that can be used after unlocking.
  std::optional<CheckedFile> file = boot_program(tftp_path);
  return file ? signers_in_words(file->signatures) : "";
}

void BootProgramSignatures::load_cache() {
  // Set before the load, so the cache file is tried once per object whatever it holds.
  cache_loaded_ = true;
  JsonObject stored = load_json_object(cache_file_);
  auto files = stored.find("files");
  if (files == stored.end() || !files->is_array()) return;
  for (const auto& record : *files) {
    // Unusable records are skipped one by one; the cost is only that their files are read again.
    if (!record.is_object() || !record.contains("path") || !record["path"].is_string()) continue;
    std::optional<PeSignatures> signatures = signatures_from(record);
    if (!signatures) continue;
    try {
      cache_[record["path"].get<std::string>()] = {static_cast<std::uint64_t>(json_int(record["size"], "size")),
                                                   json_int(record["time"], "time"), *signatures};
    } catch (const std::exception&) {
    }
  }
}

void BootProgramSignatures::save_cache() const {
  JsonObject files = JsonObject::array();
  for (const auto& [path, entry] : cache_) {
    JsonObject record = {{"path", path}, {"size", entry.size}, {"time", entry.time}};
    // Puts state and signatures beside path, size and time in one flat record, the form
    // signatures_from takes when loading.
    record.update(signatures_json(entry.signatures));
    files.push_back(std::move(record));
  }
  // A failed save ends in a warning, because the results are still in memory and only a later
  // start has to read the files again.
  try {
    save_json_object(cache_file_, {{"files", files}});
  } catch (const std::exception& e) {
    log::warning("Could not keep the boot program signatures in " + path_text(cache_file_) + ": " + e.what());
  }
}

void log_signature_checks(const std::vector<CheckedFile>& checked) {
  for (const auto& file : checked) {
    std::string line = "Secure Boot: " + file.file + ": " + signers_in_words(file.signatures);
    std::string readiness = readiness_text(file.judged_as, file.signatures);
    // An empty readiness text gives, for example, "Secure Boot: boot/wimboot: not signed (checked
    // by the shim's own certificate)".
    line += readiness.empty() ? " (checked by the shim's own certificate)" : " - " + readiness;
    if (needs_attention(file.judged_as, file.signatures))
      log::warning(line);
    else
      log::info(line);
  }
}

}  // namespace tarnbeck
