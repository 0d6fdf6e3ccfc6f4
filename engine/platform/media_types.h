#pragma once

#include <optional>
#include <string>

namespace tarnbeck::platform {

// The media type that the platform's own table gives a file extension, written in lower case
// with its dot (".png"): the system's /etc/mime.types on Linux, the Content Type values under
// HKEY_CLASSES_ROOT in the Windows registry. Nothing when the platform has no entry for it.
std::optional<std::string> system_media_type(const std::string& extension);

}  // namespace tarnbeck::platform
