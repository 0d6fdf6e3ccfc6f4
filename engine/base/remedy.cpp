/*
 * Turns a remedy into advice for the user, worded for Windows or for the Linux command line.
 * remedy_text holds the full sentences and remedy_clause derives its form from them, so a change
 * of wording there reaches both.
 */
#include "base/remedy.h"

#include "base/paths.h"
#include "base/settings.h"

namespace tarnbeck {

std::string remedy_text(Remedy remedy, bool windows) {
  switch (remedy) {
    case Remedy::configure_address:
      // The path is looked up at each call, so the advice names the configuration file in use.
      return windows ? "Run Configure-Tarnbeck.cmd."
                     : "Set server_ip in " + path_text(config_path()) +
                           " to this computer's LAN address, or run sudo tarnbeck --configure at a terminal.";
    case Remedy::retry_boot_files:
      return windows ? "You may retry with Update-BootFiles.cmd."
                     : "You may retry with sudo tarnbeck --install-boot-files, or take the files from a copy with "
                       "sudo tarnbeck --install-boot-files --from PATH.";
    case Remedy::free_the_ports:
      return windows ? "Stop iVentoy/Serva and run Start-Tarnbeck.cmd as Administrator."
                     : "Stop the other PXE or TFTP server and start Tarnbeck as root (sudo systemctl start tarnbeck).";
    case Remedy::repair_share_for_media:
      return windows ? "Run Repair-WindowsShare.cmd before using this installer."
                     : "Run sudo tarnbeck --configure-share before using this installer.";
    // Names the same command as the previous case but says where to run it, because the reader is
    // sitting at a client.
    case Remedy::repair_share_on_server:
      return windows ? "Run Repair-WindowsShare.cmd on the Tarnbeck server."
                     : "Run sudo tarnbeck --configure-share on the Tarnbeck server.";
    case Remedy::import_media_at_client:
      return windows ? "Use Import Windows media in Tarnbeck Desktop."
                     : "Run sudo tarnbeck --import-windows on the Tarnbeck server.";
    case Remedy::add_tool_at_client:
      return windows ? "Use Add diagnostic tool to import a WinPE WIM, compatible ISO, or signed EFI file."
                     : "Run sudo tarnbeck --import-diagnostic on the Tarnbeck server to import a WinPE WIM, "
                       "compatible ISO, or signed EFI file.";
    case Remedy::update_boot_files:
      return windows ? "Run Update Files in Tarnbeck Desktop." : "Run sudo tarnbeck --install-boot-files.";
    case Remedy::refresh_media:
      return windows ? "Run Refresh-WindowsMedia.cmd first." : "Run sudo tarnbeck --refresh-media first.";
  }
  // Each enumerator returns above, so only a value outside the enumeration gets here;
  // remedy_clause passes the empty text on.
  return "";
}

std::string remedy_clause(Remedy remedy, bool windows) {
  std::string clause = remedy_text(remedy, windows);
  // Takes off just the final full stop, so the caller can continue or end the sentence itself. The
  // empty check comes first because back() needs at least one character.
  if (!clause.empty() && clause.back() == '.') clause.pop_back();
  // Lowers a leading ASCII capital and leaves the rest alone: "Run Update Files in Tarnbeck
  // Desktop." becomes "run Update Files in Tarnbeck Desktop".
  if (!clause.empty() && clause[0] >= 'A' && clause[0] <= 'Z') clause[0] = static_cast<char>(clause[0] - 'A' + 'a');
  return clause;
}

}  // namespace tarnbeck
