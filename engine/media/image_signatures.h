#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>

#include "base/json_files.h"
#include "base/settings.h"
#include "library/boot_image.h"
#include "platform/host.h"

namespace tarnbeck {

// The boot files of one catalog image whose signatures decide whether a Secure Boot PC starts it.
struct ImageBootFiles {
  ImageType type = ImageType::wim;
  std::filesystem::path image_folder;
  // Windows media: the media copy, whose own efi/boot/bootx64.efi (or bootaa64.efi) a USB stick
  // or DVD made from the media starts.
  std::optional<std::filesystem::path> media_folder;
};

// Checks the image's boot files and returns what image.json keeps as secure_boot:
// {"checked": local time, "files": [checked file records]}. The files are the boot manager that
// wimboot starts (an injected bootx64.efi beside boot.wim, else Windows/Boot/EFI/bootmgfw.efi
// inside it), the WIM's bootmgfw_EX.efi where it has one, the media's USB/DVD boot program, or an
// EFI utility's tool.efi. Prints one line per file. A boot WIM that cannot be read is logged and
// leaves its boot managers out; never fails otherwise.
JsonObject check_image_signatures(platform::Host& host, const ImageBootFiles& image, std::ostream& out);

// Checks and records the result in the image folder's image.json, keeping all its other members.
// A result equal to the recorded one leaves the file untouched (and its check time as it was).
void record_image_signatures(platform::Host& host, const ImageBootFiles& image, std::ostream& out);

// Checks and records every catalog image (--refresh-media); returns how many were checked.
int refresh_image_signatures(const Settings& settings, platform::Host& host, std::ostream& out);

}  // namespace tarnbeck
