#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "base/settings.h"
#include "platform/host.h"

namespace tarnbeck {

// Imports Windows installation media (an ISO file, a mounted ISO's drive or an extracted folder)
// as a complete network installer: the media tree copied into the media root, a catalog entry
// whose boot.wim is the copy's, the share set up, and the editions of its install image. Asks on
// the console for what is not given. `automatic` leaves out the closing edition line. Returns
// the media ID. A failure leaves neither a media folder nor a catalog entry behind, and an ISO
// that the import attached is detached again on every path.
std::string import_windows_media(Settings& settings, platform::Host& host, const std::optional<std::string>& path,
                                 const std::optional<std::string>& name, bool automatic, std::istream& in,
                                 std::ostream& out);

}  // namespace tarnbeck
