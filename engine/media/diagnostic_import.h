#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "base/settings.h"
#include "media/iso_mount.h"
#include "platform/dialogs.h"
#include "platform/host.h"

namespace tarnbeck {

// The Windows dialogs of the diagnostic import: message boxes without owner and hiding the
// engine's own console window.
struct DiagnosticDialogs {
  std::function<int(const std::string& text, const std::string& title, unsigned style)> message =
      platform::diagnostic_message;
  std::function<void()> hide_console = platform::hide_diagnostic_console;
};

inline constexpr const char* diagnostic_dialog_title = "Tarnbeck - Add diagnostic tool";

// data/repair-utilities in the install root, created when missing.
std::filesystem::path repair_utilities_root();

// A diagnostic tool's menu name from its file: the name without extension, hyphens and
// underscores as blanks, each run of letters capitalised ("hirens_boot-pe.iso" gives "Hirens Boot Pe").
std::string default_diagnostic_name(const std::filesystem::path& file);

// Attaches a WinPE ISO through Mount-WindowsIso.ps1 and returns its drive root. Windows only;
// fails with a message for the user elsewhere and when no drive letter comes back.
MountedIso mount_diagnostic_iso(platform::Host& host, const std::filesystem::path& iso);
// The drive root in the mount script's output: its last non-blank line that is a drive letter
// and a colon with an optional backslash, given with the backslash. Fails when there is none.
MountedIso parse_diagnostic_mount_output(const std::string& output);
// Detaches the ISO on Windows, ignoring every failure.
void dismount_diagnostic_iso(platform::Host& host, const std::filesystem::path& iso);

// Asks in a question box whether to pick one file (a Windows file dialog run by PowerShell) or
// to scan the repair utilities folder. Returns the chosen path, or "" when the user cancelled.
std::string choose_diagnostic_source(platform::Host& host, const DiagnosticDialogs& dialogs);

// Imports one .efi, .wim or WinPE .iso as a catalog entry under a new ID shared with Windows
// media, and returns the ID. A failure leaves no image folder behind; an ISO that the import
// attached is detached on every path. Off Windows an ISO is read through 7-Zip.
std::string import_single_diagnostic(const Settings& settings, platform::Host& host, const std::filesystem::path& file,
                                     const std::optional<std::string>& name, std::ostream& out);

// The --import-diagnostic command: one file, or every .wim, .iso and .efi of a folder. Without a
// path on Windows it works through dialogs; otherwise on the console, asking for what is not given.
void import_diagnostic_tool(const Settings& settings, platform::Host& host, const std::optional<std::string>& path,
                            const std::optional<std::string>& name, std::istream& in, std::ostream& out,
                            const DiagnosticDialogs& dialogs = {});

// Copies the missing boot support files of every entry imported from an ISO again from that ISO.
// Problems are logged as warnings; never fails.
void repair_existing_diagnostic_iso_support(const Settings& settings, platform::Host& host);

}  // namespace tarnbeck
