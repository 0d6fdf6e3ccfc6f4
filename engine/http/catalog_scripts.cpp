// The menus read the catalog afresh for every request; the rendering itself is pure and
// lives beside, so it is tested without folders.
#include "frame/config.h"
#include "http/ipxe_script_rendering.h"
#include "http/ipxe_scripts.h"

namespace tarnbeck {

std::string generate_menu(const Config& config, const std::string& server_ip) {
  // Suite jobs are not offered yet: the job cache does not exist.
  return render_menu({server_ip, config_int(config, "http_port")}, scan_images(config), {});
}

std::string generate_media_menu(const Config& config, const std::string& server_ip, const BootImage& image) {
  // Application bundles are not read yet, so no profile names one.
  auto no_bundles = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  return render_media_menu({server_ip, config_int(config, "http_port")}, image, scan_profiles(config, image.media_id),
                           no_bundles);
}

}  // namespace tarnbeck
