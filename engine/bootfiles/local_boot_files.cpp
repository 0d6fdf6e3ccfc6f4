#include "bootfiles/local_boot_files.h"

#include <fstream>
#include <stdexcept>

#include "base/log.h"
#include "base/paths.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

constexpr const char* package_name = "ipxeboot.tar.gz";
constexpr const char* wimboot_name = "wimboot";

enum class Kind { package, wimboot, other };

// What the file's first bytes say it is: a gzip stream (1F 8B) or a PE/EFI program ("MZ").
Kind kind_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[2] = {0, 0};
  if (!in.read(head, 2)) return Kind::other;
  if (head[0] == '\x1f' && head[1] == '\x8b') return Kind::package;
  if (head[0] == 'M' && head[1] == 'Z') return Kind::wimboot;
  return Kind::other;
}

[[noreturn]] void refuse_file(const fs::path& file) {
  throw std::runtime_error(path_text(file) + " is neither the signed iPXE package archive (" + package_name +
                           ") nor wimboot.");
}

void take(LocalBootFiles& files, const fs::path& file, Kind expected) {
  Kind kind = kind_of(file);
  if (kind == Kind::other || (expected != Kind::other && kind != expected)) refuse_file(file);
  fs::path& slot = kind == Kind::package ? files.package : files.wimboot;
  if (!slot.empty())
    throw std::runtime_error("Both " + path_text(slot) + " and " + path_text(file) + " are " +
                             (kind == Kind::package ? "iPXE package archives" : "wimboot") + "; give one of each.");
  slot = file;
}

}  // namespace

LocalBootFiles find_local_boot_files(const std::vector<fs::path>& sources) {
  LocalBootFiles files;
  for (const fs::path& source : sources) {
    std::error_code error;
    if (fs::is_directory(source, error)) {
      for (const auto& [name, kind] :
           {std::pair{package_name, Kind::package}, std::pair{wimboot_name, Kind::wimboot}}) {
        fs::path file = source / name;
        if (!fs::is_regular_file(file, error)) throw std::runtime_error(path_text(source) + " holds no " + name + ".");
        take(files, file, kind);
      }
    } else if (fs::is_regular_file(source, error)) {
      take(files, source, Kind::other);
    } else {
      throw std::runtime_error(path_text(source) + " is not a file or folder.");
    }
  }
  if (files.package.empty() || files.wimboot.empty())
    throw std::runtime_error(std::string("The copy lacks ") + (files.package.empty() ? package_name : wimboot_name) +
                             ": give the folder that holds " + package_name + " and " + wimboot_name +
                             ", or both files.");
  return files;
}

BootFileDownload copy_from(const LocalBootFiles& files, const Settings& settings) {
  const std::string package_url = boot_package_url(settings);
  return [files, package_url](const std::string& url, const fs::path& destination) {
    const fs::path& source = url == package_url ? files.package : files.wimboot;
    log::info("Copying " + path_text(source));
    fs::create_directories(destination.parent_path());
    write_file(destination, read_file(source));
  };
}

}  // namespace tarnbeck
