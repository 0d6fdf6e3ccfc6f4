/*
 * Lets the boot files be installed from a local copy. find_local_boot_files sorts the given files
 * and folders into the slots of LocalBootFiles, judging each by its content or name, and insists
 * on the package and wimboot. copy_from then turns the result into a fetch function that answers
 * the configured download addresses from those slots, so install_boot_files runs as it would with
 * a network.
 */
#include "bootfiles/local_boot_files.h"

#include <fstream>
#include <stdexcept>

#include "base/log.h"
#include "base/paths.h"
#include "base/pe_machine.h"
#include "base/text.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

constexpr const char* package_name = "ipxeboot.tar.gz";
constexpr const char* wimboot_name = "wimboot";
constexpr const char* wimboot_arm64_name = "wimboot.arm64";
constexpr const char* bios_name = "undionly.kpxe";

// other has two uses: kind_of returns it for an unrecognised file, and take accepts it as "no
// particular kind expected".
enum class Kind { package, wimboot, wimboot_arm64, bios, other };

const char* name_of(Kind kind) {
  switch (kind) {
    case Kind::package: return package_name;
    case Kind::wimboot: return wimboot_name;
    case Kind::wimboot_arm64: return wimboot_arm64_name;
    case Kind::bios: return bios_name;
    case Kind::other: break;
  }
  return "";
}

// What the file is: a gzip stream (1F 8B) is the package, a program ("MZ") is wimboot, for ARM64
// when its PE machine field says so; the BIOS program has no magic bytes and goes by its name.
Kind kind_of(const fs::path& file) {
  // Checked before the content and without regard to case, so UNDIONLY.KPXE matches as well.
  if (to_lower_ascii(path_text(file.filename())) == bios_name) return Kind::bios;
  std::ifstream in(file, std::ios::binary);
  char head[2] = {0, 0};
  // A file that cannot be opened or has fewer than two bytes ends here and is refused by take.
  if (!in.read(head, 2)) return Kind::other;
  if (head[0] == '\x1f' && head[1] == '\x8b') return Kind::package;
  if (head[0] != 'M' || head[1] != 'Z') return Kind::other;
  // 0xAA64 is the PE machine value for ARM64. A program with another value is taken as the x64
  // wimboot.
  return pe_machine(file) == 0xAA64 ? Kind::wimboot_arm64 : Kind::wimboot;
}

// Returns the bios slot for other as well, so a caller must rule out other first, as take does.
fs::path& slot_of(LocalBootFiles& files, Kind kind) {
  switch (kind) {
    case Kind::package: return files.package;
    case Kind::wimboot: return files.wimboot;
    case Kind::wimboot_arm64: return files.wimboot_arm64;
    case Kind::bios:
    case Kind::other: break;
  }
  return files.bios;
}

[[noreturn]] void refuse_file(const fs::path& file) {
  throw std::runtime_error(path_text(file) + " is neither the signed iPXE package archive (" + package_name +
                           "), wimboot for x64 or ARM64, nor the BIOS program " + bios_name + ".");
}

// Puts a file into the slot of its detected kind. With an expected kind the content must agree: a
// gzip archive saved as wimboot in a folder is refused.
void take(LocalBootFiles& files, const fs::path& file, Kind expected) {
  Kind kind = kind_of(file);
  if (kind == Kind::other || (expected != Kind::other && kind != expected)) refuse_file(file);
  fs::path& slot = slot_of(files, kind);
  // A filled slot means a second file of the same kind, for example a folder's own package and
  // another archive named beside it. It is an error, so the order of the arguments never decides
  // which one is used.
  if (!slot.empty())
    throw std::runtime_error("Both " + path_text(slot) + " and " + path_text(file) + " are " +
                             (kind == Kind::package ? std::string("iPXE package archives") : name_of(kind)) +
                             "; give one of each.");
  slot = file;
}

void take_folder(LocalBootFiles& files, const fs::path& folder) {
  std::error_code error;
  for (Kind kind : {Kind::package, Kind::wimboot}) {
    fs::path file = folder / name_of(kind);
    // With the error_code overload a file that cannot be examined counts as missing and does not
    // throw.
    if (!fs::is_regular_file(file, error))
      throw std::runtime_error(path_text(folder) + " holds no " + name_of(kind) + ".");
    take(files, file, kind);
  }
  // The files of the other kinds of PC come with the copy where they were downloaded too.
  for (Kind kind : {Kind::wimboot_arm64, Kind::bios}) {
    fs::path file = folder / name_of(kind);
    if (fs::is_regular_file(file, error)) take(files, file, kind);
  }
}

}  // namespace

LocalBootFiles find_local_boot_files(const std::vector<fs::path>& sources) {
  LocalBootFiles files;
  for (const fs::path& source : sources) {
    std::error_code error;
    if (fs::is_directory(source, error)) {
      take_folder(files, source);
    } else if (fs::is_regular_file(source, error)) {
      take(files, source, Kind::other);
    } else {
      throw std::runtime_error(path_text(source) + " is not a file or folder.");
    }
  }
  // Checked after all sources are read, so the package and wimboot may come from different
  // arguments. If both are missing, the message names the package.
  if (files.package.empty() || files.wimboot.empty())
    throw std::runtime_error(std::string("The copy lacks ") + (files.package.empty() ? package_name : wimboot_name) +
                             ": give the folder that holds " + package_name + " and " + wimboot_name +
                             ", or both files.");
  return files;
}

// Pairs each address with its file through the same functions that supply the download addresses,
// so a configured mirror address still finds its local file.
BootFileDownload copy_from(const LocalBootFiles& files, const Settings& settings) {
  const std::vector<std::pair<std::string, std::pair<fs::path, const char*>>> sources = {
      {boot_package_url(settings), {files.package, package_name}},
      {wimboot_url(settings), {files.wimboot, wimboot_name}},
      {wimboot_arm64_url(settings), {files.wimboot_arm64, wimboot_arm64_name}},
      {bios_boot_program_url(settings), {files.bios, bios_name}},
  };
  // The table is captured by value, so the returned function stays usable after files and settings
  // are gone.
  return [sources](const std::string& url, const fs::path& destination) {
    for (const auto& [address, source] : sources) {
      if (address != url) continue;
      const auto& [file, name] = source;
      // Only the optional slots can be empty after find_local_boot_files. The installer turns this
      // error into its warning for that file.
      if (file.empty()) throw std::runtime_error(std::string("the copy holds no ") + name);
      log::info("Copying " + path_text(file));
      fs::create_directories(destination.parent_path());
      write_file(destination, read_file(file));
      return;
    }
    throw std::runtime_error("the copy holds nothing for " + url);
  };
}

}  // namespace tarnbeck
