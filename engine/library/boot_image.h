#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/boot_platforms.h"
#include "base/settings.h"
#include "signatures/secure_boot_readiness.h"

namespace tarnbeck {

// One edition of a Windows install image.
struct WindowsEdition {
  long long index = 0;
  std::string name;
  std::string description;
  std::string architecture;
  std::string version;
  std::string edition_id;
};

// What a catalog image boots. image.json keeps the text form ("wim", "windows_media",
// "diagnostic_wim", "efi_tool"); any other text reads as a plain WinPE image.
enum class ImageType { wim, windows_media, diagnostic_wim, efi_tool };

ImageType parse_image_type(const std::string& text);
const char* image_type_text(ImageType type);

// One catalog image: a folder below http_root/images holding boot.wim (or tool.efi) and an
// optional image.json.
struct BootImage {
  std::string image_id;
  std::string name;
  std::string description;
  std::filesystem::path folder;
  std::filesystem::path payload;  // boot.wim, or tool.efi for an EFI utility
  bool enabled = true;
  std::string wimboot_args;
  ImageType image_type = ImageType::wim;
  std::string media_id;
  std::int64_t media_bytes = 0;
  std::string category = "windows";
  std::vector<WindowsEdition> editions;
  std::vector<JsonObject> driver_packs;
  std::string architecture;  // "x64", "arm64", "x86", "arm"; "" when unknown
  // What image.json records of the Secure Boot check of the image's boot files (an empty object
  // when it records none): {"checked": local time, "files": [checked file records]}.
  JsonObject secure_boot = JsonObject::object();
};

// Every catalog image, disabled ones included, ordered by image ID compared without case.
// Creates http_root/images when missing.
std::vector<BootImage> scan_images(const Settings& settings);

// The enabled image whose ID equals image_id exactly, or nothing.
std::optional<BootImage> find_image(const Settings& settings, const std::string& image_id);

// "win11pe-setup" gives "Win11Pe Setup": hyphens become blanks, each run of letters is capitalised.
std::string derived_name(const std::string& folder_name);

// The image's checked boot files as image.json records them.
std::vector<CheckedFile> secure_boot_files(const BootImage& image);

// True when the boot manager that a network boot of the image starts carries Microsoft 2011
// signatures only, so PCs with the boot-manager revocation applied refuse it.
bool network_boot_manager_2011_only(const BootImage& image);

// IDs of images, profiles, bundles and jobs: one or more of [A-Za-z0-9._-].
bool is_catalog_id(const std::string& text);

// An architecture as image.json keeps it: "x64", "arm64", "x86" or "arm", from those names in
// any letter case, the WIM architecture codes 9, 12, 0 and 5, or "amd64"; "" for anything else.
std::string image_architecture(const std::string& text);

// The editions an image record lists; entries without a valid index are left out.
std::vector<WindowsEdition> recorded_editions(const JsonObject& record);

// Whether a PC of this kind can start the image: UEFI PCs run images built for their own
// processor, BIOS PCs the x86 and x64 WinPE images and never an EFI program; an image of unknown
// architecture is offered to every PC that can run its type.
bool runs_on(const BootImage& image, BootPlatform platform);

}  // namespace tarnbeck
