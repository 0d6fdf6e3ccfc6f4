#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/settings.h"
#include "signatures/secure_boot_readiness.h"

namespace tarnbeck {

// The signatures of the installed boot programs: in every tftp_root/ipxeboot/*-sb/ folder the
// shims (ipxe-shim.efi, snponly-shim.efi), which the firmware loads, and the iPXE programs
// (ipxe.efi, snponly.efi), which the shim loads; the configured boot file wherever it lies; and
// wimboot and wimboot.arm64 below the HTTP root. A file is read again only when its size or time
// changed since it was last read; what was read is kept in `cache_file` between runs.
//
// Thread-safe: the server start, every status document and the boot sessions may ask at once.
class BootProgramSignatures {
 public:
  explicit BootProgramSignatures(std::filesystem::path cache_file = default_cache_file());

  // data/boot-program-signatures.json in the install root.
  static std::filesystem::path default_cache_file();

  // Checks the boot programs installed now, in the order above; the cache file is rewritten
  // when anything was read. Never fails: a file that cannot be read is unreadable.
  std::vector<CheckedFile> check(const Settings& settings);

  // The last check's result for the boot program at a TFTP path as a client asks for it
  // ("ipxeboot/x86_64-sb/ipxe-shim.efi"; a leading slash, backslashes and letter case do not
  // matter). Nothing when no check has seen that file. No file is read: cheap at any time.
  std::optional<CheckedFile> boot_program(const std::string& tftp_path) const;
  // The same program as it is now: read again when its size or time changed since the last
  // check (a program swapped by hand while the server runs), else as the last check saw it.
  // Nothing when no check has seen that path.
  std::optional<CheckedFile> current_boot_program(const std::string& tftp_path);
  // Its signers in words ("Microsoft UEFI CA 2011 and Microsoft UEFI CA 2023", "not signed",
  // "unreadable"); "" when no check has seen that file.
  std::string signers_of(const std::string& tftp_path) const;

 private:
  struct CacheEntry {
    std::uint64_t size = 0;
    long long time = 0;
    PeSignatures signatures;
  };

  // The file's signatures, read again only when its size or time changed; `read` is set when it
  // was read.
  PeSignatures signatures_of(const std::filesystem::path& file, bool& read);
  void load_cache();
  void save_cache() const;

  std::filesystem::path cache_file_;
  mutable std::mutex mutex_;
  bool cache_loaded_ = false;
  std::map<std::string, CacheEntry> cache_;        // by the file's full path
  std::map<std::string, CheckedFile> by_request_;  // by the normalised TFTP path
  std::set<std::string> seen_;                     // the files of the check in progress
  std::filesystem::path tftp_root_;                // the last check's
};

// Logs one line per checked file: INFO, or WARNING for a file the firmware loads that needs
// attention ("Secure Boot: ipxeboot/x86_64-sb/ipxe-shim.efi: Microsoft UEFI CA 2011 and
// Microsoft UEFI CA 2023 - ready for 2023-only PCs").
void log_signature_checks(const std::vector<CheckedFile>& checked);

// "ipxeboot/x86_64-sb/ipxe-shim.efi" for "/IPXEBOOT\\x86_64-sb\\ipxe-shim.efi": the form in which
// TFTP paths are compared.
std::string normalised_tftp_path(const std::string& path);

}  // namespace tarnbeck
