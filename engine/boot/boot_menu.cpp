/*
 * Renders the iPXE boot menu as script text. render_menu first keeps the enabled images that the
 * client can run and splits them into installers and utilities, then writes the menu items, and
 * after them the labelled blocks the items lead to. The key of an item, such as "media-" and the
 * image id, has to equal the label of its block, because "goto ${selected}" is the only link
 * between them. The base address is set at the top of the script, and the later chain lines build
 * on it.
 */
#include <utility>

#include "base/remedy.h"
#include "base/text.h"
#include "boot/ipxe_script_rendering.h"
#include "boot/ipxe_scripts.h"
#include "boot/script_lines.h"

namespace tarnbeck {
namespace {

bool is_windows_installer(const BootImage& image) { return image.image_type == ImageType::windows_media; }

// PCs with the boot-manager revocation applied refuse such an entry with a bare "Security
// Violation"; the menu says so before the technician picks it.
std::string boot_manager_note(const BootImage& image) {
  return network_boot_manager_2011_only(image) ? " [2011 boot manager]" : "";
}

std::string installer_label(const BootImage& image) {
  std::string label = image.name;
  if (!image.editions.empty()) label += " (" + std::to_string(image.editions.size()) + " editions)";
  // The note joins the label before ipxe_safe_label, so the name, the count and the note go
  // through it as one text.
  return ipxe_safe_label(label + boot_manager_note(image));
}

std::string utility_label(const BootImage& image) {
  std::string label = image.name;
  if (!image.description.empty()) label += "  -  " + image.description;
  return ipxe_safe_label(label + boot_manager_note(image));
}

// Each command here ends in "||", which lets an iPXE script go on after a failure, so a client
// without a picture console or colours still reaches the menu.
void add_console_and_colours(ScriptLines& script) {
  script.add(
      "console --picture ${tarnbeck-base}/assets/tarnbeck-background.png --left 72 --right 72 --top 176 "
      "--bottom 52 --keep || console --x 1024 --y 768 --left 72 --right 72 --top 40 --bottom 40 ||");
  const std::pair<int, const char*> colours[] = {
      {0, "0x11151b"}, {1, "0x3a1710"}, {3, "0xe86100"}, {6, "0xb8c2cf"}, {7, "0xffffff"}, {9, "0x11151b"},
  };
  // The colour numbers set here are what the pairs below refer to: pair {1, 7, 9} is white text
  // (7) on the dark background (9).
  for (const auto& [index, rgb] : colours) {
    const std::string n = std::to_string(index);
    script.add("colour --basic " + n + " --rgb " + rgb + " " + n + " ||");
  }
  struct Pair {
    int pair, foreground, background;
  };
  const Pair pairs[] = {{0, 7, 9}, {1, 7, 9}, {2, 0, 3}, {3, 3, 9}, {5, 7, 1}, {7, 0, 3}};
  for (const auto& [pair, foreground, background] : pairs)
    script.add("cpair --foreground " + std::to_string(foreground) + " --background " + std::to_string(background) +
               " " + std::to_string(pair) + " ||");
}

// "No ARM64 Windows media is installed" for an ARM64 PC, which cannot start x64 media.
std::string no_media_text(const BootServer& server) {
  // An unknown client is an empty optional, which equals no platform, so it gets the general text.
  return server.client == BootPlatform::uefi_arm64 ? "No ARM64 Windows media is installed"
                                                   : "No complete Windows media is installed";
}

void add_fixed_blocks(ScriptLines& script, const BootServer& server) {
  // The query goes along, so the menu loaded again is still filtered for the same client.
  const std::string back_to_menu = "chain ${tarnbeck-base}/boot/menu.ipxe" + server.client_query();
  // Key 0x0d is Enter. The trailing "||" takes a time-out or another key as a yes too, so the
  // chain on the next line runs in each case.
  const char* return_prompt = "prompt --key 0x0d --timeout 15000 Press Enter to return to the menu... ||";
  script.add(":no-images", "echo " + no_media_text(server) + " on the Tarnbeck server.",
             "echo " + remedy_text(Remedy::import_media_at_client, server.windows), return_prompt, back_to_menu);
  script.add(":no-tools", "echo No repair utilities have been imported.",
             "echo " + remedy_text(Remedy::add_tool_at_client, server.windows), return_prompt, back_to_menu);
  script.add(":refresh", back_to_menu);
  // The chain line runs once the user leaves the shell, which brings back the menu.
  script.add(":shell", "shell", back_to_menu);
  script.add(":reboot", "reboot");
  script.add(":exit", "exit");
  // prompt succeeds only for the named key; another key or the time-out fails it.
  script.add(":failed", "echo Boot failed. Press S for a shell or any other key to return.",
             "prompt --key 0x73 --timeout 10000 && goto shell || goto refresh");
}

}  // namespace

// Names a job by ticket number, else job id, else fixed words, then adds the details that are not
// empty. A job that wipes the disk, with ticket T-7, no customer, device Laptop and profile
// Office, reads "ERASE DISK 0 - T-7 - Laptop - Office".
std::string job_label(const OfferedJob& job) {
  std::string label = job.wipe_disk0 ? "ERASE DISK 0 - " : "";
  label += !job.ticket_number.empty() ? job.ticket_number : !job.job_id.empty() ? job.job_id : "Halcrest job";
  std::string profile = trim(job.profile_name);
  // The name is tested after trimming, so a name of blanks alone falls back to the profile id.
  if (profile.empty()) profile = trim(job.profile_id);
  std::string details;
  for (const std::string& detail : {trim(job.customer_name), trim(job.device), profile}) {
    if (detail.empty()) continue;
    if (!details.empty()) details += " - ";
    details += detail;
  }
  if (!details.empty()) label += " - " + details;
  return ipxe_safe_label(label);
}

// Whether the PC can start the job's media; a PC or media of unknown kind can try.
bool job_fits(const OfferedJob& job, const BootServer& server) {
  if (!server.client) return true;
  // The job's architecture is put into a Windows media image so that runs_on judges jobs by the
  // same rule as images.
  BootImage media;
  media.image_type = ImageType::windows_media;
  media.architecture = job.media_architecture;
  return runs_on(media, *server.client);
}

std::string render_menu(const BootServer& server, const std::vector<BootImage>& images,
                        const std::vector<OfferedJob>& jobs) {
  // The lists point into images, which must stay unchanged until the last block is written.
  std::vector<const BootImage*> installers, utilities;
  for (const BootImage& image : images) {
    if (!image.enabled || (server.client && !runs_on(image, *server.client))) continue;
    (is_windows_installer(image) ? installers : utilities).push_back(&image);
  }
  const std::string query = server.client_query();

  ScriptLines script;
  // iPXE knows a script by "#!ipxe", so this stays the first line; the base has to be set before
  // the console command asks for the picture.
  script.add("#!ipxe", "set tarnbeck-base " + server.base_url());
  add_console_and_colours(script);
  script.add("menu Tarnbeck workshop boot menu  |  Server " + server.server_ip);

  if (!jobs.empty()) {
    script.add("item --gap -- HALCREST DEPLOYMENT JOBS");
    for (const OfferedJob& job : jobs) {
      // A job that does not fit is still listed, as a gap line that cannot be selected, with the
      // reason. job_fits returns true without a client, so server.client holds a value in the else
      // branch.
      if (job_fits(job, server))
        script.add("item job-" + job.job_id + "  " + job_label(job));
      else
        script.add("item --gap --     " + job_label(job) + "  (" + ipxe_safe_label(job.media_architecture) +
                   " media: not for this " + platform_name(*server.client) + " PC)");
    }
  }
  script.add("item --gap -- WINDOWS INSTALLATION");
  for (const BootImage* image : installers)
    script.add("item --key w media-" + image->image_id + "  Install " + installer_label(*image));
  // The item no-images leads to the fixed block of that name, which explains what to do, so an
  // empty section still offers something to select.
  if (installers.empty())
    script.add(server.client == BootPlatform::uefi_arm64 ? "item no-images  No ARM64 Windows media is installed"
                                                         : "item no-images  No Windows installation media imported");
  script.add("item --gap -- REPAIR AND DIAGNOSTIC UTILITIES");
  for (const BootImage* image : utilities) script.add("item img-" + image->image_id + "  " + utility_label(*image));
  if (utilities.empty()) script.add("item no-tools  No repair utilities imported");

  // choose stores the key of the picked item in selected; it fails when the user cancels the menu,
  // and the script then goes to :exit.
  script.add("item --gap -- SERVER AND BOOT OPTIONS", "item --key r refresh  Refresh this menu",
             "item --key s shell  Advanced iPXE command shell", "item --key b reboot  Restart computer",
             "item --key x exit  Continue booting from the local drive", "item --gap --",
             "item --gap -- Client ${net0/mac}  |  Halcrest Suite", "choose selected || goto exit", "goto ${selected}");

  // The test must match the one used for the items, or a selectable job would lack its label and
  // the goto would fail.
  for (const OfferedJob& job : jobs)
    if (job_fits(job, server))
      script.add(":job-" + job.job_id,
                 "chain ${tarnbeck-base}/boot/halcrest-job/" + job.job_id + ".ipxe" + query + " || goto failed");
  for (const BootImage* image : installers)
    script.add(":media-" + image->image_id,
               "chain ${tarnbeck-base}/boot/media/" + image->image_id + ".ipxe" + query + " || goto failed");
  for (const BootImage* image : utilities)
    script.add(":img-" + image->image_id,
               "chain ${tarnbeck-base}/boot/image/" + image->image_id + ".ipxe" + query + " || goto failed");

  // Written whatever the lists hold, since the blocks above jump to :failed and the standing items
  // need :refresh, :shell, :reboot and :exit.
  add_fixed_blocks(script, server);
  return script.text();
}

}  // namespace tarnbeck
