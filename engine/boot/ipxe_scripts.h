#pragma once

#include <optional>
#include <string>

#include <vector>

#include "boot/ipxe_script_rendering.h"
#include "library/boot_image.h"
#include "library/edition_index.h"
#include "library/install_profile.h"

namespace tarnbeck {

// Label rule for every catalog or suite text that enters a client script: line breaks and NULs
// become one blank, "${" is removed (until none is left) so a label cannot expand iPXE
// variables, ends are trimmed, backslashes at the end are dropped (iPXE would join the next
// line), and words that iPXE would read as a command end ("||", "&&", ";") or a comment ("#...")
// are joined to their neighbour so that none stands alone. Ordinary labels pass as they are.
std::string ipxe_safe_label(const std::string& value);

// WinPE files that a plain WinPE image may carry beside boot.wim, in the order they are
// injected: WinPE files first, then the boot support that lets wimboot start a WIM lacking them.
const std::vector<std::string>& optional_winpe_files();

// The boot script of one image. `winpe_files` are those of optional_winpe_files() present in
// the image's folder; a Windows installer with media boots the setup chain instead.
std::string render_image_script(const BootServer& server, const BootImage& image,
                                const std::vector<std::string>& winpe_files, const EditionIndex& edition = {},
                                const std::optional<InstallProfile>& profile = std::nullopt,
                                const std::string& halcrest_job_id = "");

}  // namespace tarnbeck
