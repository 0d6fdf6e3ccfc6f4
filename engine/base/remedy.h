#pragma once

#include <string>

namespace tarnbeck {

// The advice that ends a message and sends the user to the command that mends the problem.
enum class Remedy {
  configure_address,       // the LAN address could not be detected
  retry_boot_files,        // the boot files could not be installed
  free_the_ports,          // a service could not bind its port
  repair_share_for_media,  // imported media whose share could not be made
  refresh_media,           // media without an edition list
  repair_share_on_server,  // told to the technician at a client that found no media on the share
  import_media_at_client,  // the boot menu without Windows media
  add_tool_at_client,      // the boot menu without repair utilities
  update_boot_files,       // a client found the boot files missing or refused them
};

// On Windows the install's command files, as its messages have always named them; elsewhere
// the engine's own command line, as the Linux administrator types it.
std::string remedy_text(Remedy remedy, bool windows);

// The same advice as a clause after a colon: "run sudo tarnbeck --install-boot-files".
std::string remedy_clause(Remedy remedy, bool windows);

}  // namespace tarnbeck
