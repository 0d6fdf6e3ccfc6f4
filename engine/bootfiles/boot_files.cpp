/*
 * Brings the iPXE package, wimboot and the optional boot programs into the TFTP and HTTP folders.
 * Files already present are kept unless the caller forces a new installation. A required file that
 * is missing at the end is an error, an optional one only a warning, and signatures are checked
 * when something was installed. Fetching goes through a callable that takes an address and a
 * destination; the default one is atomic_download, which replaces a file only after its new
 * content is complete.
 */
#include "bootfiles/boot_files.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/boot_programs.h"
#include "base/files.h"
#include "base/log.h"
#include "base/paths.h"
#include "archive/tar_extract.h"
#include "base/text.h"
#include "base/version.h"
#include "platform/http_download.h"
#include "platform/shared_file.h"
#include "signatures/boot_program_signatures.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

constexpr const char* default_boot_package_url =
    "https://github.com/ipxe/ipxe/releases/latest/download/ipxeboot.tar.gz";
constexpr const char* default_wimboot_url = "https://github.com/ipxe/wimboot/releases/latest/download/wimboot";
constexpr const char* default_wimboot_arm64_url =
    "https://github.com/ipxe/wimboot/releases/latest/download/wimboot.arm64";
constexpr const char* default_bios_boot_program_url = "https://boot.ipxe.org/undionly.kpxe";

bool is_file(const fs::path& path) {
  // With the error code, a path that cannot be examined counts as no file instead of throwing.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

fs::path installed_ipxe_root(const Settings& settings) { return settings.tftp_root() / "ipxeboot"; }

fs::path installed_ipxe_folder(const Settings& settings) { return installed_ipxe_root(settings) / "x86_64-sb"; }

fs::path installed_wimboot(const Settings& settings) { return settings.http_root() / "boot" / "wimboot"; }

// "x86_64-sb", "arm64-sb": the package's folder of one architecture's Secure Boot programs.
bool is_architecture_folder(const fs::path& folder) {
  const std::string name = path_text(folder.filename());
  // The length test rejects a bare "-sb", so cutting off the ending for the log line always leaves
  // a name.
  return name.size() > 3 && name.compare(name.size() - 3, 3, "-sb") == 0 && fs::is_directory(folder);
}

std::vector<fs::path> architecture_folders(const fs::path& parent) {
  std::vector<fs::path> folders;
  // A parent that cannot be listed gives an empty result. Sorting keeps the order of copying and
  // logging the same on every system.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(parent, error))
    if (is_architecture_folder(entry.path())) folders.push_back(entry.path());
  std::sort(folders.begin(), folders.end());
  return folders;
}

// The files that the x64 programs do without: each missing one is a warning, and its kind of
// PC is not answered until it is installed.
struct OptionalBootFile {
  std::string url;
  fs::path destination;
  // Completes the warning of install_optional_file, which appends "until it is installed", so the
  // wording must fit in front of that.
  const char* clients;
};

std::vector<OptionalBootFile> optional_boot_files(const Settings& settings) {
  return {{wimboot_arm64_url(settings), installed_wimboot(settings).parent_path() / "wimboot.arm64",
           "ARM64 UEFI PCs cannot start Windows images"},
          {bios_boot_program_url(settings), settings.tftp_root() / utf8_path(BootPrograms::bios_boot_file),
           "BIOS PCs are not answered"}};
}

bool ipxe_present(const Settings& settings) {
  fs::path folder = installed_ipxe_folder(settings);
  // Both programs are needed. One alone counts as not installed and brings the whole package in
  // again.
  return is_file(folder / "ipxe-shim.efi") && is_file(folder / "ipxe.efi");
}

// Names of a folder are checked before its subfolders are entered, in name order, so the
// first match does not depend on the file system's listing order.
std::optional<fs::path> find_entry(const fs::path& folder, const std::string& name) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries)
    if (entry.filename() == name) return entry;
  for (const auto& entry : entries) {
    // symlink_status does not follow links, so a link to a folder is not entered and the search
    // cannot run in a circle.
    if (!fs::is_directory(fs::symlink_status(entry))) continue;
    if (auto found = find_entry(entry, name)) return found;
  }
  return std::nullopt;
}

fs::path package_folder(const fs::path& extraction) {
  fs::path usual = extraction / "ipxeboot";
  if (fs::exists(usual)) return usual;
  // Without the usual folder, the parent of the first x86_64-sb is taken: extraction/a/b/x86_64-sb
  // gives extraction/a/b.
  std::optional<fs::path> found = find_entry(extraction, "x86_64-sb");
  if (!found) throw std::runtime_error("The downloaded iPXE archive did not contain x86_64-sb");
  return found->parent_path();
}

void install_ipxe_package(const Settings& settings, const fs::path& downloads, const BootFileDownload& download) {
  fs::path archive = downloads / "ipxeboot.tar.gz";
  download(boot_package_url(settings), archive);
  fs::path extraction = downloads / "ipxe-extract";
  std::error_code ignored;
  // Files left by an earlier extraction would otherwise be mixed with those of the new archive.
  remove_tree(extraction, ignored);
  fs::create_directories(extraction);
  extract_tar_gz(archive, extraction);
  const fs::path package = package_folder(extraction);
  // package_folder returns a folder named ipxeboot without looking inside, so its content is
  // checked here. This must come before the removal below: an archive of the wrong shape then
  // leaves the installed files as they were.
  if (!fs::is_directory(package / "x86_64-sb"))
    throw std::runtime_error("The downloaded iPXE archive did not contain ipxeboot/x86_64-sb");
  // The package replaces the whole folder, but for the BIOS program, which comes from elsewhere.
  const fs::path installed = installed_ipxe_root(settings);
  // The paths are collected first, because it is unspecified how a directory iterator treats
  // entries removed while it runs. A folder that does not exist yet simply lists nothing.
  std::vector<fs::path> old;
  for (const auto& entry : fs::directory_iterator(installed, ignored))
    if (entry.path().filename() != "bios") old.push_back(entry.path());
  for (const fs::path& entry : old) remove_tree(entry, ignored);
  fs::create_directories(installed);
  // Only the "-sb" folders are copied; whatever else the package holds stays in the extraction
  // folder.
  for (const fs::path& architecture : architecture_folders(package)) {
    fs::copy(architecture, installed / architecture.filename(), fs::copy_options::recursive);
    const std::string name = path_text(architecture.filename());
    log::info("Installed the official signed iPXE " + name.substr(0, name.size() - 3) + " Secure Boot files");
  }
  if (!fs::is_directory(package / "arm64-sb"))
    log::warning("The iPXE package holds no arm64-sb folder: ARM64 UEFI PCs are not answered");
}

// True when the file was installed now.
bool install_optional_file(const OptionalBootFile& file, bool force, const BootFileDownload& download) {
  // False stands for a file that was already there as well as for one that could not be fetched,
  // and neither stops the installation.
  if (!force && is_file(file.destination)) return false;
  try {
    download(file.url, file.destination);
    log::info("Installed " + path_text(file.destination.filename()));
    return true;
  } catch (const std::exception& e) {
    log::warning("Could not install " + path_text(file.destination.filename()) + " from " + file.url + ": " + e.what() +
                 "; " + file.clients + " until it is installed");
    return false;
  }
}

fs::path download_ca_file(const Settings& settings) {
  auto configured = settings.download_ca_file();
  // An empty path means that no file is configured, which is what atomic_download tests for.
  return configured ? app_path(*configured) : fs::path();
}

}  // namespace

std::string boot_package_url(const Settings& settings) {
  return settings.boot_package_url().value_or(default_boot_package_url);
}

std::string wimboot_url(const Settings& settings) { return settings.wimboot_url().value_or(default_wimboot_url); }

std::string wimboot_arm64_url(const Settings& settings) {
  return settings.wimboot_arm64_url().value_or(default_wimboot_arm64_url);
}

std::string bios_boot_program_url(const Settings& settings) {
  return settings.bios_boot_program_url().value_or(default_bios_boot_program_url);
}

void install_boot_files(const Settings& settings, bool force) {
  // The lambda refers to the caller's settings and is used only while this call runs.
  install_boot_files(settings, force, [&settings](const std::string& url, const fs::path& destination) {
    atomic_download(url, destination, settings);
  });
}

void install_boot_files(const Settings& settings, bool force, const BootFileDownload& download) {
  fs::path downloads = app_dir() / "data" / "downloads";
  fs::create_directories(downloads);
  bool installed = false;
  if (force || !ipxe_present(settings)) {
    install_ipxe_package(settings, downloads, download);
    installed = true;
  }
  fs::path wimboot = installed_wimboot(settings);
  if (force || !is_file(wimboot)) {
    download(wimboot_url(settings), wimboot);
    log::info("Installed wimboot");
    installed = true;
  }
  // The files are looked up again because a package may hold the x86_64-sb folder without the shim
  // or ipxe.efi in it.
  if (!ipxe_present(settings) || !is_file(wimboot))
    throw std::runtime_error("Boot-file installation did not complete correctly");
  // The call stands to the left of ||, so each optional file is tried even when something has
  // already been installed.
  for (const OptionalBootFile& file : optional_boot_files(settings))
    installed = install_optional_file(file, force, download) || installed;
  // Who signed what was installed, told now rather than by a client's "Security Violation".
  if (installed) log_signature_checks(BootProgramSignatures().check(settings));
}

void atomic_download(const std::string& url, const fs::path& destination, const Settings& settings) {
  fs::create_directories(destination.parent_path());
  fs::path temporary = destination;
  // The ending is appended, so wimboot and wimboot.arm64 get different temporary names. The
  // temporary file lies in the destination's folder, which keeps the final replacement on one
  // volume.
  temporary += ".download";
  log::info("Downloading " + url);
  platform::DownloadOptions options;
  options.user_agent = PRODUCT_TOKEN;
  options.ca_file = download_ca_file(settings);
  // Where the downloader cannot use the configured file, the setting is dropped with a warning and
  // the download still goes ahead.
  if (!options.ca_file.empty() && !platform::honours_ca_file()) {
    log::warning("download_ca_file is ignored here: certificates are checked against the system certificate store");
    options.ca_file.clear();
  }
  {
    // The stream is limited to this block so that the file is closed before it is moved; Windows
    // can refuse to replace a file that is still open. Truncating discards what an interrupted
    // attempt left behind.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Could not write " + path_text(temporary));
    platform::http_download(url, options, [&](const char* data, std::size_t size) {
      if (!out.write(data, static_cast<std::streamsize>(size)))
        throw std::runtime_error("Could not write " + path_text(temporary));
    });
    // Closing writes out the buffered rest, so a full disk may show only here. The test comes
    // before the replacement, so a shortened file never takes the destination's place.
    out.close();
    if (!out) throw std::runtime_error("Could not write " + path_text(temporary));
  }
  if (std::error_code error = platform::replace_file(temporary, destination))
    throw std::system_error(error, "Could not replace " + path_text(destination));
}

}  // namespace tarnbeck
