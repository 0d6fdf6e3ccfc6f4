/*
 * Renders the iPXE menu of one Windows image, from which the technician picks interactive setup,
 * an edition or an installation profile. The script has two halves that must agree: the item lines
 * name the choices, and "goto ${selected}" jumps to the label of the same name, which chains to
 * the boot script. The client query goes on each chained address, so the next request still tells
 * what kind of PC is asking.
 */
#include "boot/ipxe_script_rendering.h"
#include "boot/ipxe_scripts.h"
#include "boot/script_lines.h"

namespace tarnbeck {
namespace {

std::string edition_label(const WindowsEdition& edition) {
  std::string label = edition.name;
  if (!edition.architecture.empty()) label += " [" + edition.architecture + "]";
  return ipxe_safe_label(label);
}

// Puts the wipe warning first so that it is read before the name. A bundle id whose lookup finds
// nothing adds no text. Cleaning runs last, on the joined label, because a hostile word may come
// from any part.
std::string profile_label(const InstallProfile& profile, const BundleNameLookup& bundle_name) {
  std::string label = profile.wipe_disk0 ? "ERASE DISK 0 - " : "";
  label += profile.name;
  if (!profile.job_reference.empty()) label += " [" + profile.job_reference + "]";
  if (!profile.app_bundle_id.empty()) {
    if (auto bundle = bundle_name(profile.app_bundle_id)) label += " + " + *bundle;
  }
  return ipxe_safe_label(label);
}

// The menu command reads a title that starts with "-" as its options; "--" ends them.
std::string menu_title_line(const std::string& title) {
  return (title.empty() || title.front() != '-' ? "menu " : "menu -- ") + title;
}

}  // namespace

std::string render_media_menu(const BootServer& server, const BootImage& image,
                              const std::vector<InstallProfile>& profiles, const BundleNameLookup& bundle_name) {
  const std::string base = server.base_url();
  const std::string image_url = base + "/boot/image/" + image.image_id;
  const std::string query = server.client_query();

  ScriptLines script;
  script.add("#!ipxe", menu_title_line(ipxe_safe_label(image.name)), "item interactive Interactive Windows Setup");
  if (!image.editions.empty()) {
    script.add("item --gap -- ------------ Choose an edition ------------");
    for (const WindowsEdition& edition : image.editions)
      script.add("item edition-" + std::to_string(edition.index) + " " + edition_label(edition));
  }
  if (!profiles.empty()) {
    script.add("item --gap -- ------------ Installation profiles --------");
    for (const InstallProfile& profile : profiles)
      script.add("item profile-" + profile.profile_id + " " + profile_label(profile, bundle_name));
  }
  // After 20 seconds without a key the interactive setup is chosen, which picks no profile;
  // leaving the menu goes back.
  script.add("item --gap -- -------------------------------------------", "item back Back to main menu",
             "choose --timeout 20000 --default interactive selected || goto back", "goto ${selected}");

  script.add(":interactive", "chain " + image_url + ".ipxe" + query + " || goto failed");
  for (const WindowsEdition& edition : image.editions) {
    const std::string index = std::to_string(edition.index);
    script.add(":edition-" + index, "chain " + image_url + "/edition/" + index + ".ipxe" + query + " || goto failed");
  }
  for (const InstallProfile& profile : profiles)
    script.add(":profile-" + profile.profile_id,
               "chain " + image_url + "/profile/" + profile.profile_id + ".ipxe" + query + " || goto failed");

  // The trailing "||" lets the script go on when the prompt times out after 10 seconds, and this
  // same menu is then loaded again.
  script.add(":back", "chain " + base + "/boot/menu.ipxe" + query, ":failed", "echo This Windows boot entry failed.",
             "prompt --timeout 10000 Press any key to return... ||",
             "chain " + base + "/boot/media/" + image.image_id + ".ipxe" + query);
  return script.text();
}

}  // namespace tarnbeck
