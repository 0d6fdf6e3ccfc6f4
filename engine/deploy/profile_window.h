#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "deploy/profile_wizard.h"
#include "library/boot_image.h"
#include "platform/host.h"

namespace tarnbeck {

// The media the profile window offers: enabled Windows media with a media ID and editions.
std::vector<BootImage> offered_media(const Settings& settings);

// Shows the profile window (a Windows Forms dialog run by powershell.exe -STA) with the offered
// media and every bundle, and returns the selection looked up again in the catalog; nothing
// when the user cancelled. The window's script and data file live in logs/ while it is open.
std::optional<ProfileRequest> run_profile_window(const Settings& settings, platform::Host& host,
                                                 const std::vector<BootImage>& offered);

// The window's PowerShell script; it takes the data file as -DataPath and writes one line of
// compact JSON on success.
const std::string& profile_window_script();

}  // namespace tarnbeck
