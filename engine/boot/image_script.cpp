/*
 * Writes the iPXE script that starts one image. An EFI tool gets a short script that chains to it;
 * other images are started through wimboot, with the files for WinPE loaded beside it. Windows
 * media with a media ID gets a generated setup command and, with a profile, an answer file; the
 * rest get the WinPE files named by the caller. The lines run in order on the client, so their
 * sequence matters.
 */
#include "boot/ipxe_script_rendering.h"
#include "boot/ipxe_scripts.h"
#include "boot/script_lines.h"

namespace tarnbeck {
namespace {

// A failing command would end an iPXE script, so the failed chain jumps to the label instead; the
// closing shell keeps the messages on screen.
std::string efi_tool_script(const std::string& base, const BootImage& image) {
  return ScriptLines()
      .add("#!ipxe", "echo Loading " + ipxe_safe_label(image.name) + "...", "imgfree",
           "chain " + base + "/images/" + image.image_id + "/tool.efi || goto failed", ":failed",
           "echo The EFI utility could not be started.",
           "echo With Secure Boot enabled, the EFI file must be signed and trusted.", "shell")
      .text();
}

// A job takes precedence over a profile, so the two never appear together. Edition 6 with job J
// gives "?edition=6&job=J"; with nothing set, the address has no query.
std::string setup_url(const std::string& base, const BootImage& image, const EditionIndex& edition,
                      const std::optional<InstallProfile>& profile, const std::string& job_id) {
  std::string query;
  auto append = [&query](const std::string& parameter) { query += (query.empty() ? "?" : "&") + parameter; };
  if (!edition.empty()) append("edition=" + edition.digits());
  if (!job_id.empty()) {
    append("job=" + job_id);
  } else if (profile) {
    append("profile=" + profile->profile_id);
  }
  return base + "/boot/inject/" + image.image_id + "/tarnbeck-setup.cmd" + query;
}

}  // namespace

// Built on the first call and then shared, so the returned reference stays valid.
const std::vector<std::string>& optional_winpe_files() {
  static const std::vector<std::string> files = {"winpeshl.ini", "startup.bat",  "startnet.cmd", "unattend.xml",
                                                 "bootx64.efi",  "bootaa64.efi", "BCD",          "boot.sdi"};
  return files;
}

std::string render_image_script(const BootServer& server, const BootImage& image,
                                const std::vector<std::string>& winpe_files, const EditionIndex& edition,
                                const std::optional<InstallProfile>& profile, const std::string& halcrest_job_id) {
  const std::string base = server.base_url();
  if (image.image_type == ImageType::efi_tool) return efi_tool_script(base, image);

  const std::string image_url = base + "/images/" + image.image_id;
  // Windows media without a media ID takes the other branch and gets the caller's WinPE files.
  const bool setup_from_share = image.image_type == ImageType::windows_media && !image.media_id.empty();
  ScriptLines script;
  script.add("#!ipxe", "echo Loading " + ipxe_safe_label(image.name) + "...");
  // Scripts and pictures loaded so far would otherwise be injected into WinPE by wimboot.
  script.add("imgfree");
  // wimboot is built for each processor; BIOS and x64 UEFI PCs share the x64 one.
  const char* wimboot = server.client == BootPlatform::uefi_arm64 ? "/boot/wimboot.arm64" : "/boot/wimboot";
  // Has to follow imgfree, which would discard wimboot as well.
  script.add("kernel " + base + wimboot + (image.wimboot_args.empty() ? "" : " " + image.wimboot_args));
  if (setup_from_share) {
    const std::string inject_url = base + "/boot/inject/" + image.image_id;
    // The last word names the file for WinPE, as the setup address may end in a query.
    script.add("initrd " + inject_url + "/winpeshl.ini winpeshl.ini",
               "initrd " + setup_url(base, image, edition, profile, halcrest_job_id) + " tarnbeck-setup.cmd");
    // Without a profile there is no answer file, even when a job ID is given.
    if (profile) {
      const std::string answer_route =
          !halcrest_job_id.empty() ? "/boot/halcrest-job/" + halcrest_job_id : "/boot/profile/" + profile->profile_id;
      script.add("initrd " + base + answer_route + "/autounattend.xml" + server.client_query() + " autounattend.xml");
    }
  } else {
    for (const std::string& file : winpe_files)
      script.add("initrd --name " + file + " " + image_url + "/" + file + " " + file);
  }
  if (image.image_type == ImageType::windows_media) {
    script.add("initrd " + image_url + "/boot.wim boot.wim");
  } else {
    script.add("initrd --name boot.wim " + image_url + "/boot.wim boot.wim");
  }
  // Comes last, since wimboot only receives what has been loaded by then.
  script.add("boot");
  return script.text();
}

}  // namespace tarnbeck
