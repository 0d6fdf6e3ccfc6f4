/*
 * Builds the iPXE script that brings up the network by DHCP, chains to the server's menu over HTTP
 * and opens a shell if either step fails.
 */
#include "frame/boot_files.h"
#include "frame/paths.h"

namespace tarnbeck {

std::filesystem::path write_autoexec(const Config& config, const std::string& server_ip) {
  std::filesystem::path folder = app_path(config, "tftp_root") / "ipxeboot" / "x86_64-sb";
  // config_port throws on a port outside 0 to 65535, before any folder is made.
  std::string script =
      "#!ipxe\n"
      "echo Tarnbeck: configuring network...\n"
      "dhcp || goto failed\n"
      "chain http://" + server_ip + ":" + std::to_string(config_port(config, "http_port")) +
      "/boot/menu.ipxe || goto failed\n"
      ":failed\n"
      "echo Tarnbeck could not load the boot menu.\n"
      "echo Check the server, firewall and network cable.\n"
      "shell\n";
  std::filesystem::create_directories(folder);
  std::filesystem::path file = folder / "autoexec.ipxe";
  write_file(file, script);
  return file;
}

}  // namespace tarnbeck
