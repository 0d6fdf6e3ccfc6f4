#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/boot_platforms.h"
#include "base/server_url.h"
#include "library/boot_image.h"
#include "library/install_profile.h"

namespace tarnbeck {

// Where clients reach the engine's HTTP service, and what kind of PC asks.
struct BootServer {
  std::string server_ip;
  long long http_port = 8080;
  bool windows = true;  // the server's system, for the advice the menu gives at the client
  // The asking PC's kind, as its iPXE told it; none for a client that did not say.
  std::optional<BootPlatform> client;

  std::string base_url() const { return server_base_url(server_ip, http_port); }
  // What every chained address carries, so the next script is made for the same PC.
  std::string client_query() const { return platform_query(client); }
};

// A suite job offered in the boot menu (queued or available, with an existing profile).
struct OfferedJob {
  std::string job_id;
  std::string ticket_number;
  std::string customer_name;
  std::string device;
  std::string profile_name;
  std::string profile_id;
  bool wipe_disk0 = false;
  std::string media_architecture;  // of the job's media, as the catalog has it; "" when unknown
};

// The name of an application bundle by its ID, or nothing when the bundle no longer exists.
using BundleNameLookup = std::function<std::optional<std::string>(const std::string& bundle_id)>;

// "ERASE DISK 0 - T-100 - Ann - Win 11": wipe marker, ticket, then the non-empty details.
std::string job_label(const OfferedJob& job);

// The boot menu from the scanned catalog (disabled images are left out) and the offered jobs,
// for the asking PC: only the images it can start; a job whose media it cannot start is shown
// greyed with the reason.
std::string render_menu(const BootServer& server, const std::vector<BootImage>& images,
                        const std::vector<OfferedJob>& jobs);

// The submenu of one Windows installer with the profiles of its media.
std::string render_media_menu(const BootServer& server, const BootImage& image,
                              const std::vector<InstallProfile>& profiles, const BundleNameLookup& bundle_name);

}  // namespace tarnbeck
