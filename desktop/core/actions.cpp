/*
 * Maps the numeric control identifiers of the main window to actions, and supplies the help text.
 * The mapping is a plain switch without state: the caller gets a value that says what to do, and
 * nothing is carried out here.
 */
#include "core/actions.h"

namespace tarnbeck::desktop {

Action action_for(int id) {
  switch (id) {
    // Entries with only a kind leave the wizard option null; just the wizard entries carry one.
    case 1001: return {ActionKind::start};
    case 1002: return {ActionKind::stop};
    case 1003: return {ActionKind::open_dashboard};
    // The options are string literals, so the returned pointer stays valid for the whole run.
    case 1101: return {ActionKind::wizard, "--import-windows"};
    case 1102: return {ActionKind::wizard, "--create-profile"};
    case 1103: return {ActionKind::wizard, "--create-app-bundle"};
    case 1104: return {ActionKind::wizard, "--import-drivers"};
    case 1201: return {ActionKind::wizard, "--import-diagnostic"};
    case 1202: return {ActionKind::wizard, "--configure-share"};
    case 1203: return {ActionKind::wizard, "--install-boot-files"};
    case 1204: return {ActionKind::open_install_root};
    case 1205: return {ActionKind::open_library};
    case 1301: return {ActionKind::open_logs};
    case 1302: return {ActionKind::settings};
    case 1303: return {ActionKind::suite_link};
    case 1304: return {ActionKind::help};
    // An unlisted identifier gives the default Action: kind none and a null option.
    default: return {};
  }
}

// Adjacent literals join without a separator, so each piece must bring its own line breaks or,
// inside the library paragraph, its trailing space.
std::string help_text() {
  return "TARNBECK QUICK HELP\n\n"
         "Start PXE — starts the network boot server in the background (ProxyDHCP, TFTP and HTTP); Stop ends it.\n\n"
         "Import Windows media — select a Windows ISO, mounted ISO drive, or extracted media folder.\n\n"
         "Create deployment profile — choose the edition and installation options shown on the client boot menu.\n\n"
         "Create application bundle — select offline EXE/MSI installers. They run after Windows setup.\n\n"
         "Import driver pack — choose a folder containing extracted .INF driver files, not a ZIP or setup EXE.\n\n"
         "Tarnbeck library — opens the complete data area containing Windows media, the ISO inbox, driver packs, "
         "application bundles, diagnostics, profiles, reports and repair utilities.\n\n"
         "Open Dashboard — opens the LAN address shown at the top of this window.";
}

}  // namespace tarnbeck::desktop
