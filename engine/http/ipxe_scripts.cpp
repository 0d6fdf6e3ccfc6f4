/*
 * Answers every script request with a bare "#!ipxe" first line, whatever the configuration, image,
 * edition or profile, and hands label text back unchanged.
 */
#include "http/ipxe_scripts.h"

namespace tarnbeck {

std::string ipxe_safe_label(const std::string& value) { return value; }
std::string generate_menu(const Config&, const std::string&) { return "#!ipxe\n"; }
std::string generate_media_menu(const Config&, const std::string&, const BootImage&) { return "#!ipxe\n"; }
std::string generate_image_script(const Config&, const std::string&, const BootImage&, long long,
                                  const std::optional<InstallProfile>&, const std::string&) {
  return "#!ipxe\n";
}

}  // namespace tarnbeck
