#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frame/config.h"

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

// One catalog image: a folder below http_root/images holding boot.wim (or tool.efi) and an
// optional image.json.
struct BootImage {
  std::string image_id;
  std::string name;
  std::string description;
  std::filesystem::path folder;
  std::filesystem::path boot_wim;  // the payload: boot.wim, or tool.efi for efi_tool
  bool enabled = true;
  std::string wimboot_args;
  std::string image_type = "wim";
  std::string media_id;
  std::int64_t media_bytes = 0;
  std::string category = "windows";
  std::vector<WindowsEdition> editions;
  std::vector<JsonObject> driver_packs;
};

// Every catalog image, disabled ones included, ordered by image ID compared without case.
// Creates http_root/images when missing.
std::vector<BootImage> scan_images(const Config& config);

// The enabled image whose ID equals image_id exactly, or nothing.
std::optional<BootImage> find_image(const Config& config, const std::string& image_id);

// "win11pe-setup" gives "Win11Pe Setup": hyphens become blanks, each run of letters is capitalised.
std::string derived_name(const std::string& folder_name);

// IDs of images, profiles, bundles and jobs: one or more of [A-Za-z0-9._-].
bool is_catalog_id(const std::string& text);

}  // namespace tarnbeck
