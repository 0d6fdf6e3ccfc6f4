/*
 * Finds an image's architecture from a source that suits its type and keeps it in image.json.
 * Detection only reads, recording writes the result for one folder, and the repair walks the
 * catalog and records what is absent. An empty string means unknown throughout and is not written.
 */
#include "media/image_architecture.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/pe_machine.h"
#include "library/catalog_folders.h"
#include "media/windows_editions.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

// A member that is missing and one that is not a string both give "", so the repair treats either
// as not recorded.
std::string member_text(const JsonObject& record, const char* key) {
  auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : "";
}

bool is_file(const fs::path& file) {
  std::error_code error;
  return fs::is_regular_file(file, error);
}

}  // namespace

std::string editions_architecture(const std::vector<WindowsEdition>& editions) {
  std::string found;
  for (const WindowsEdition& edition : editions) {
    const std::string architecture = image_architecture(edition.architecture);
    // An edition of unknown architecture does not spoil the result: x64, unknown, x64 gives "x64",
    // while x64 and arm64 give "".
    if (architecture.empty()) continue;
    if (!found.empty() && found != architecture) return "";
    found = architecture;
  }
  return found;
}

std::string detect_image_architecture(platform::Host& host, const fs::path& folder, const JsonObject& record) {
  const ImageType type = parse_image_type(member_text(record, "type"));
  if (type == ImageType::efi_tool) {
    auto machine = pe_machine(folder / "tool.efi");
    return machine ? pe_machine_architecture(*machine) : "";
  }
  // Windows media are known by their editions, read when they were imported or refreshed.
  if (type == ImageType::windows_media) return editions_architecture(recorded_editions(record));
  if (!is_file(folder / "boot.wim")) return "";
  // An image that cannot be read stays of unknown architecture; that is no failure.
  return editions_architecture(read_image_editions(host, folder / "boot.wim", false));
}

std::string record_image_architecture(platform::Host& host, const fs::path& folder) {
  const fs::path record_file = folder / "image.json";
  JsonObject record = load_json_object(record_file);
  const std::string architecture = detect_image_architecture(host, folder, record);
  // The file is saved only when the value changes; an equal one is still returned to the caller.
  if (architecture.empty() || member_text(record, "architecture") == architecture) return architecture;
  record["architecture"] = architecture;
  save_json_object(record_file, record);
  return architecture;
}

int fill_image_architectures(const Settings& settings, platform::Host& host) {
  const fs::path images = settings.http_root() / "images";
  std::error_code error;
  if (!fs::is_directory(images, error)) return 0;
  int filled = 0;
  for (const auto& [image_id, folder] : catalog_folders(images)) {
    // Caught for each image, so one unreadable image.json costs a warning and the walk goes on.
    try {
      JsonObject record = load_json_object(folder / "image.json");
      // Passed over before its image is opened; a recorded value is not checked again.
      if (!member_text(record, "architecture").empty()) continue;
      const std::string architecture = record_image_architecture(host, folder);
      if (architecture.empty()) continue;
      ++filled;
      log::info("Recorded the architecture of boot image " + image_id + ": " + architecture);
    } catch (const std::exception& e) {
      log::warning("Could not record the architecture of boot image " + image_id + ": " + e.what());
    }
  }
  return filled;
}

}  // namespace tarnbeck
