#include "share/windows_share.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/paths.h"
#include "base/secrets.h"
#include "base/server_address.h"
#include "base/tool_script.h"
#include "share/samba_share.h"
#include "share/share_request.h"

namespace tarnbeck {
namespace {

void configure_on_windows(const ShareRequest& share, platform::Host& host) {
  // The password travels in the environment: a command line is visible to every process list.
  platform::ProcessRequest request = tool_script_request(
      "Configure-WindowsShare.ps1",
      {"-ShareRoot", path_text(share.root), "-ShareName", share.share_name, "-Username", share.user_name});
  request.environment = {{"TARNBECK_SMB_PASSWORD", share.password}};
  request.capture_output = false;  // the script reports to the engine's own console
  const char* const failed = "Windows share configuration failed. Run Repair-WindowsShare.cmd as Administrator.";
  try {
    if (host.run(request).exit_code != 0) throw std::runtime_error(failed);
  } catch (const std::system_error&) {
    throw std::runtime_error(failed);  // PowerShell itself could not be started
  }
}

}  // namespace

bool configure_windows_share(Settings& settings, platform::Host& host, bool quiet, std::ostream& out) {
  if (!windows_media_exists(settings)) {
    if (!quiet) out << "No complete Windows media has been imported yet; no SMB share is required." << std::endl;
    return false;
  }
  ShareRequest share;
  share.password = ensure_smb_password(settings);
  share.root = std::filesystem::absolute(settings.windows_media_root());
  std::filesystem::create_directories(share.root);
  // Passed exactly as stored: no trimming and no fall-back to the defaults.
  share.share_name = json_text(settings.stored(Setting::smb_share_name));
  share.user_name = json_text(settings.stored(Setting::smb_username));
  if (host.is_windows()) {
    configure_on_windows(share, host);
  } else {
    configure_samba_share(
        share, settings.samba_config_file().value_or(default_samba_config_file),
        [&settings] { return resolve_server_ip(settings); }, host, out);
  }
  return true;
}

}  // namespace tarnbeck
