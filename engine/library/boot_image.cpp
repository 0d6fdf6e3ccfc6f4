/*
 * Turns the image folders on disk into BootImage records and answers questions about them.
 * scan_images passes each catalog folder to read_image, which needs the payload file but can do
 * without image.json, since every member has a fallback. find_image searches a fresh scan, so
 * edits on disk show at the next call. The remaining functions work on a record or text already in
 * memory, such as runs_on for the PC type and secure_boot_files for the recorded check.
 */
#include "library/boot_image.h"

#include <algorithm>

#include "base/paths.h"
#include "base/text.h"
#include "library/catalog_folders.h"

namespace tarnbeck {
namespace {

// A member that is absent, null, false, 0 or the empty text counts as missing.
bool is_missing(const JsonObject& record, const char* key) {
  auto found = record.find(key);
  return found == record.end() || !json_truthy(*found);
}

std::string text_or(const JsonObject& record, const char* key, const std::string& fallback) {
  // is_missing has to come first: the record is const, so indexing cannot add an absent key.
  return is_missing(record, key) ? fallback : json_text(record[key]);
}

std::vector<JsonObject> read_driver_packs(const JsonObject& record) {
  std::vector<JsonObject> packs;
  auto list = record.find("driver_packs");
  if (list == record.end() || !list->is_array()) return packs;
  for (const auto& element : *list)
    if (element.is_object()) packs.push_back(element);
  return packs;
}

std::int64_t read_media_bytes(const JsonObject& record) {
  if (is_missing(record, "media_bytes")) return 0;
  try {
    return json_int(record["media_bytes"], "media_bytes");
  } catch (const std::exception&) {
    return 0;  // the importer never writes such a value; it must not hide the image
  }
}

std::optional<BootImage> read_image(const std::filesystem::path& folder, const std::string& image_id) {
  JsonObject record = load_json_object(folder / "image.json");
  BootImage image;
  image.image_id = image_id;
  image.folder = folder;
  // The type is settled before the payload because it decides the file name: an efi_tool folder
  // that holds only boot.wim is not an image.
  image.image_type = parse_image_type(text_or(record, "type", "wim"));
  image.payload = folder / (image.image_type == ImageType::efi_tool ? "tool.efi" : "boot.wim");
  std::error_code error;
  // The error_code overload reports a missing or unreachable file as false instead of throwing, so
  // one bad folder does not end the whole scan.
  if (!std::filesystem::is_regular_file(image.payload, error)) return std::nullopt;

  bool diagnostic = image.image_type == ImageType::diagnostic_wim || image.image_type == ImageType::efi_tool;
  image.name = text_or(record, "name", derived_name(image_id));
  image.description = text_or(record, "description", "Windows PE / Windows installer image");
  auto enabled = record.find("enabled");
  // Unlike the other members, absent or null means true here; a recorded false, 0 or empty text
  // disables the image.
  image.enabled = enabled == record.end() || enabled->is_null() || json_truthy(*enabled);
  image.wimboot_args = trim(text_or(record, "wimboot_args", ""));
  image.media_id = trim(text_or(record, "media_id", ""));
  image.media_bytes = read_media_bytes(record);
  image.category = to_lower_ascii(trim(text_or(record, "category", diagnostic ? "diagnostics" : "windows")));
  image.editions = recorded_editions(record);
  image.driver_packs = read_driver_packs(record);
  image.architecture = image_architecture(text_or(record, "architecture", ""));
  // Anything but an object leaves the default empty object in place, which secure_boot_files reads
  // as no checked files.
  if (auto secure_boot = record.find("secure_boot"); secure_boot != record.end() && secure_boot->is_object())
    image.secure_boot = *secure_boot;
  return image;
}

}  // namespace

// A bad entry costs only itself. A missing index becomes 0 and is dropped by the range check, and
// one that json_int rejects is skipped in the catch, so entries with indexes 1, 0 and 6 yield
// editions 1 and 6 in that order.
std::vector<WindowsEdition> recorded_editions(const JsonObject& record) {
  std::vector<WindowsEdition> editions;
  auto list = record.find("editions");
  if (list == record.end() || !list->is_array()) return editions;
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    WindowsEdition edition;
    try {
      edition.index = is_missing(element, "index") ? 0 : json_int(element["index"], "index");
    } catch (const std::exception&) {
      continue;
    }
    if (edition.index < 1) continue;
    // An unnamed edition with index 6 is called "Image 6".
    edition.name = text_or(element, "name", "Image " + std::to_string(edition.index));
    edition.description = text_or(element, "description", "");
    edition.architecture = text_or(element, "architecture", "");
    edition.version = text_or(element, "version", "");
    edition.edition_id = text_or(element, "edition_id", "");
    editions.push_back(std::move(edition));
  }
  return editions;
}

// Case and outer blanks do not matter, so " EFI_Tool " is an EFI tool. Unknown text falls through
// to wim, and read_image then looks for boot.wim.
ImageType parse_image_type(const std::string& text) {
  std::string type = to_lower_ascii(trim(text));
  if (type == "windows_media") return ImageType::windows_media;
  if (type == "diagnostic_wim") return ImageType::diagnostic_wim;
  if (type == "efi_tool") return ImageType::efi_tool;
  return ImageType::wim;
}

const char* image_type_text(ImageType type) {
  // There is no default branch, so compilers can warn when a new enumerator has no case. Each text
  // returned here must be one that parse_image_type maps back to the same type.
  switch (type) {
    case ImageType::windows_media: return "windows_media";
    case ImageType::diagnostic_wim: return "diagnostic_wim";
    case ImageType::efi_tool: return "efi_tool";
    case ImageType::wim: break;
  }
  return "wim";
}

std::vector<CheckedFile> secure_boot_files(const BootImage& image) {
  std::vector<CheckedFile> files;
  auto list = image.secure_boot.find("files");
  if (list == image.secure_boot.end() || !list->is_array()) return files;
  for (const auto& record : *list)
    if (auto file = checked_file_from_json(record)) files.push_back(std::move(*file));
  return files;
}

// The first file with the network boot manager role decides, and later ones are not looked at.
// False also covers an image with no such file on record, so it does not prove that other
// signatures exist.
bool network_boot_manager_2011_only(const BootImage& image) {
  for (const auto& file : secure_boot_files(image))
    if (file.role == network_boot_manager_role)
      return verdict_of(file.judged_as, file.signatures) == Verdict::only_2011;
  return false;
}

bool is_catalog_id(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

std::string image_architecture(const std::string& text) {
  const std::string name = to_lower_ascii(trim(text));
  if (name == "x64" || name == "amd64" || name == "9") return "x64";
  if (name == "arm64" || name == "12") return "arm64";
  if (name == "x86" || name == "0") return "x86";
  if (name == "arm" || name == "5") return "arm";
  return "";
}

// The UEFI cases go by architecture alone, whatever the image type. An x86 image therefore runs on
// BIOS PCs only, while an EFI tool of unknown architecture is offered to both UEFI kinds but not
// to BIOS.
bool runs_on(const BootImage& image, BootPlatform platform) {
  const std::string& architecture = image.architecture;
  switch (platform) {
    case BootPlatform::bios:
      return image.image_type != ImageType::efi_tool &&
             (architecture.empty() || architecture == "x86" || architecture == "x64");
    case BootPlatform::uefi_x64: return architecture.empty() || architecture == "x64";
    case BootPlatform::uefi_arm64: return architecture.empty() || architecture == "arm64";
  }
  return true;
}

// in_letters tells whether the previous character was a letter, so any other character, digits
// included, starts a new run: "b-TOOLS2go" gives "B Tools2Go". Bytes outside ASCII stay unchanged
// and also end a run.
std::string derived_name(const std::string& folder_name) {
  std::string name = folder_name;
  std::replace(name.begin(), name.end(), '-', ' ');
  bool in_letters = false;
  for (char& c : name) {
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter && in_letters && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (letter && !in_letters && c >= 'a') c = static_cast<char>(c - 'a' + 'A');
    in_letters = letter;
  }
  return name;
}

std::vector<BootImage> scan_images(const Settings& settings) {
  std::filesystem::path root = settings.http_root() / "images";
  std::vector<BootImage> images;
  // A folder whose payload is missing yields nothing and is passed over.
  for (const auto& [id, folder] : catalog_folders(root))
    if (auto image = read_image(folder, id)) images.push_back(std::move(*image));
  return images;
}

std::optional<BootImage> find_image(const Settings& settings, const std::string& image_id) {
  // A disabled image is treated like an unknown ID, so callers that need it must go through
  // scan_images.
  for (auto& image : scan_images(settings))
    if (image.image_id == image_id && image.enabled) return image;
  return std::nullopt;
}

}  // namespace tarnbeck
