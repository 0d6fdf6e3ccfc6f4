/*
 * Builds the two texts that take WinPE from its start to Windows Setup: a launcher ini and a batch
 * script. The batch text is put together in the order cmd meets it: heading, network start,
 * variables, mapping loop, setup run, failure blocks. The blocks are tied together by goto labels
 * and TARNBECK_ variables, so a name changed in one must be changed in the others. Displayed names
 * are escaped and share settings are checked while the text is built, because cmd would otherwise
 * read parts of them as code.
 */
#include "boot/windows_setup_chain.h"

#include <stdexcept>
#include <string_view>

#include "base/remedy.h"
#include "base/text.h"
#include "boot/batch_text.h"
#include "boot/ipxe_scripts.h"
#include "boot/script_lines.h"

namespace tarnbeck {
namespace {

constexpr const char* crlf = "\r\n";
// Used twice, in the /unattend argument of a profile and in the script's own "if exist" test, so
// both name the same file. X: is the drive WinPE runs from, which makes the file reachable without
// the share.
constexpr const char* injected_answer_file = "X:\\Windows\\System32\\autounattend.xml";

// The text goes into the heading. The arguments are pasted directly after "setup.exe", so they are
// either empty or begin with a space.
struct Selection {
  std::string text;
  std::string setup_arguments;
};

Selection selection_for(const BootImage& image, const EditionIndex& edition_index,
                        const std::optional<InstallProfile>& profile) {
  // A profile settles everything and the edition index is then ignored: a profile with edition 6
  // and an index of 9 give /ImageIndex 6.
  if (profile)
    return {profile->name,
            " /ImageIndex " + std::to_string(profile->edition_index) + " /unattend:\"" + injected_answer_file + "\""};
  if (!edition_index.empty()) {
    std::string text = "Edition index " + edition_index.digits();
    // The list only supplies a readable name. An index that no edition matches is still passed to
    // Setup, with "Edition index 9" as its text.
    for (const WindowsEdition& edition : image.editions) {
      if (edition_index.is(edition.index)) {
        text = edition.name;
        break;
      }
    }
    return {text, " /ImageIndex " + edition_index.digits()};
  }
  return {"Interactive setup", ""};
}

// Both names stand unquoted in title and echo lines, so they must arrive already escaped for cmd.
void add_heading(ScriptLines& script, const std::string& image_name, const std::string& selection) {
  const std::string rule = "echo " + std::string(60, '=');
  script.add("@echo off", "setlocal EnableExtensions", "title Tarnbeck - " + image_name, "color 1F", "echo.", rule,
             "echo   Halcrest Suite - Tarnbeck Windows Installation", rule, "echo Installer: " + image_name,
             "echo Selection: " + selection, "echo.", "echo Initialising hardware and network support...");
}

// A share setting is stored by a `set "NAME=value"` line and used inside double quotes; the
// server and share also appear in plain echo lines. cmd expands "%" on the set line, so it is
// doubled there. What would run a part of the value as a command is refused. Characters beyond
// ASCII reach the file as "?", as every text of the script does.
std::string share_setting(const char* setting, const std::string& value, bool shown_unquoted) {
  for (char c : value) {
    // Plain char may be signed: a UTF-8 byte such as 0xC3 would then be negative and count as a
    // control character.
    const auto byte = static_cast<unsigned char>(c);
    std::string found;
    if (byte < 0x20 || byte == 0x7F) {
      found = "a control character or line break";
    } else if (c == '"') {
      found = "a double quote";
    } else if (shown_unquoted && std::string_view("&|<>^").find(c) != std::string_view::npos) {
      found = std::string("the character ") + c;
    }
    // The message names the setting and what was found in it, never the value, so a password does
    // not end up in an error text.
    if (!found.empty())
      throw std::runtime_error(std::string("The ") + setting + " cannot be passed to the WinPE setup script: it contains " +
                               found + ".");
  }
  std::string doubled;
  // "Pa%PATH%ss" becomes "Pa%%PATH%%ss", which cmd turns back into the first form when it runs the
  // set line.
  for (char c : value) doubled += c == '%' ? "%%" : std::string(1, c);
  return doubled;
}

void add_variables(ScriptLines& script, const MediaShareAccess& share, const std::string& media_id) {
  const std::string server = share_setting("server address", share.server_ip, true);
  const std::string share_name = share_setting("SMB share name", share.share_name, true);
  // The two halves are checked separately so that an error names the one at fault. Joined they
  // read like WORKSHOP-PC\TarnbeckBoot.
  const std::string user = share_setting("computer name", share.computer_name, false) + "\\" +
                           share_setting("SMB user name", share.user_name, false);
  const std::string password = share_setting("SMB password", share.password, false);
  // The quotes enclose NAME=value as a whole, so they do not become part of the stored value. The
  // counter must start before :map_share, because the loop adds to it on each pass.
  script.add("set \"TARNBECK_SERVER=" + server + "\"", "set \"TARNBECK_SHARE=" + share_name + "\"",
             "set \"TARNBECK_USER=" + user + "\"", "set \"TARNBECK_PASSWORD=" + password + "\"",
             "set \"TARNBECK_DRIVE=" + std::string(1, share.drive_letter) + ":\"",
             "set \"TARNBECK_MEDIA=" + media_id + "\"", "set /a TARNBECK_TRY=0");
}

void add_mapping_loop(ScriptLines& script) {
  // The counter rises before each attempt, so attempts 1 to 5 print the waiting line and the sixth
  // failure leaves for share_failed. A mapping left on the drive letter is deleted first, since
  // net use fails on a letter in use. ERRORLEVEL is saved at once because later commands can
  // change it and the failure block prints it. The ping to the local address serves as a pause of
  // about two seconds.
  script.add(":map_share", "set /a TARNBECK_TRY+=1", "net use %TARNBECK_DRIVE% /delete /y >nul 2>&1",
             "net use %TARNBECK_DRIVE% \"\\\\%TARNBECK_SERVER%\\%TARNBECK_SHARE%\" /user:\"%TARNBECK_USER%\" "
             "\"%TARNBECK_PASSWORD%\" /persistent:no >nul 2>&1",
             "set \"TARNBECK_NET_ERROR=%ERRORLEVEL%\"", "if \"%TARNBECK_NET_ERROR%\"==\"0\" goto share_ready",
             "if %TARNBECK_TRY% GEQ 6 goto share_failed",
             "echo Waiting for the Tarnbeck Windows share... attempt %TARNBECK_TRY% of 6", "ping -n 3 127.0.0.1 >nul",
             "goto map_share");
}

// An injected answer file (profile or job) wins over one in the media folder.
void add_setup_run(ScriptLines& script, const std::string& setup_arguments) {
  const std::string setup = "setup.exe" + setup_arguments;
  // The missing media is caught before Setup is started. After pushd the media folder is the
  // current one, so the lines below find setup.exe and autounattend.xml by their bare names.
  script.add(":share_ready", "if not exist \"%TARNBECK_DRIVE%\\%TARNBECK_MEDIA%\\setup.exe\" goto media_missing",
             "echo Connected to \\\\%TARNBECK_SERVER%\\%TARNBECK_SHARE%.", "echo Starting Windows Setup...", "echo.",
             "pushd \"%TARNBECK_DRIVE%\\%TARNBECK_MEDIA%\"");
  // The first and last branches run Setup with the selection's arguments alone; the middle one
  // adds the answer file of the media folder. For edition 6 without a profile that means "
  // /ImageIndex 6", followed by /unattend only in the middle branch.
  script.add(std::string("if exist \"") + injected_answer_file + "\" (", "  " + setup,
             ") else if exist \"autounattend.xml\" (",
             "  " + setup + " /unattend:\"%TARNBECK_DRIVE%\\%TARNBECK_MEDIA%\\autounattend.xml\"", ") else (",
             "  " + setup, ")");
  // The result is stored before popd and echo can disturb it. Without the goto, cmd would run on
  // into the failure blocks that follow.
  script.add("set \"TARNBECK_RESULT=%ERRORLEVEL%\"", "popd", "echo.",
             "echo Windows Setup closed with result %TARNBECK_RESULT%.", "goto recovery_shell");
}

void add_failure_blocks(ScriptLines& script, bool server_is_windows) {
  script.add(":share_failed", "echo.", "echo ERROR: Could not connect to the Tarnbeck Windows share.",
             "echo Server: \\\\%TARNBECK_SERVER%\\%TARNBECK_SHARE%", "echo NET USE error code: %TARNBECK_NET_ERROR%",
             "echo Check that Tarnbeck is running and the network is Private.", "echo.", "ipconfig",
             "goto recovery_shell");
  script.add("");
  // This block has no goto and runs on into :recovery_shell, so the two must stay next to each
  // other in this order.
  script.add(":media_missing", "echo.",
             "echo ERROR: Windows media was not found at:", "echo %TARNBECK_DRIVE%\\%TARNBECK_MEDIA%\\setup.exe",
             "echo " + remedy_text(Remedy::repair_share_on_server, server_is_windows));
  script.add("");
  // cmd.exe holds the script until the prompt is closed; only then does the reboot line run.
  script.add(":recovery_shell", "echo.", "echo A command prompt will now open for troubleshooting.",
             "echo Run X:\\Windows\\System32\\tarnbeck-setup.cmd to retry.",
             "echo Close the command prompt to reboot the computer.", "cmd.exe", "wpeutil reboot");
}

}  // namespace

// The media id is the folder name on the share, so an image of the right type without an id does
// not count.
bool has_windows_media(const BootImage& image) {
  return image.image_type == ImageType::windows_media && !image.media_id.empty();
}

// The first ASCII letter counts wherever it stands: "1e:f" gives 'E'.
char share_drive_letter(const std::string& configured) {
  for (char c : configured) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return c;
  }
  return 'Z';
}

std::string render_windows_setup_cmd(const MediaShareAccess& share, const BootImage& image, const EditionIndex& edition,
                                     const std::optional<InstallProfile>& profile) {
  if (!has_windows_media(image)) throw std::runtime_error("This boot entry is not linked to complete Windows media");
  const Selection selection = selection_for(image, edition, profile);
  ScriptLines script(crlf);
  // The escaping for cmd is applied last, so that no later step alters the carets and doubled
  // percent signs it adds.
  add_heading(script, batch_echo_text(ipxe_safe_label(image.name)), batch_echo_text(ipxe_safe_label(selection.text)));
  // WinPE initialises network and hardware only by itself when its default shell runs.
  script.add("wpeinit");
  add_variables(script, share, image.media_id);
  script.add("");
  add_mapping_loop(script);
  script.add("");
  add_setup_run(script, selection.setup_arguments);
  script.add("");
  add_failure_blocks(script, share.server_is_windows);
  return script.text();
}

std::string generate_winpeshl_ini() {
  // A batch file needs cmd.exe to run it, and winpeshl.ini separates a program from its arguments
  // with a comma. The script's name must agree with the one in the retry advice of the recovery
  // block. The text is copied into the result before the temporary ScriptLines is destroyed.
  return ScriptLines(crlf)
      .add("[LaunchApps]", "%SYSTEMROOT%\\System32\\cmd.exe, /c %SYSTEMROOT%\\System32\\tarnbeck-setup.cmd")
      .text();
}

}  // namespace tarnbeck
