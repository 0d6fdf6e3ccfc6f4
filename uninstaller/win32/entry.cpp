// Uninstall-Tarnbeck.exe: stops Tarnbeck, deletes its firewall rules, shortcuts and uninstall
// entry (and, when the user agrees, the media share Tarnbeck published), then has a hidden
// cmd.exe delete C:\Tarnbeck once this program has finished. Shows only message boxes.
#include <windows.h>
#include <shlobj.h>
#include <shellapi.h>

#include <sstream>

#include "core/removal_plan.h"
#include "core/share_marker.h"
#include "win32/processes.h"
#include "win32/shared_read.h"
#include "utf16/windows_text.h"
#include "win32/message_box.h"

namespace tarnbeck::uninstaller {
namespace {

constexpr UINT warning = 0x30;
constexpr UINT information = 0x40;
// 0x134 is 0x100 (second button as default) plus 0x30 (warning icon) plus 0x4 (Yes and No), so
// pressing Enter answers No. The question below differs only in its icon, 0x20.
constexpr UINT yes_no_warning_default_no = 0x134;
constexpr UINT yes_no_question_default_no = 0x124;

std::string environment(const wchar_t* name) {
  wchar_t buffer[32768];
  DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  // The call returns 0 for a missing variable and the needed size for one that does not fit; both
  // become an empty string, for which shortcut_files and temporary_folder have fixed folders.
  return length && length < 32768 ? narrow(std::wstring(buffer, length)) : std::string();
}

// Starts this program again through the elevation prompt.
std::optional<std::string> elevate() {
  wchar_t path[32768];
  DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  // A path that does not fit is cut and reported with the buffer's size, so that length counts as
  // a failure too.
  if (length == 0 || length >= 32768) return system_error_text(GetLastError());
  auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"runas", path, nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW signals success with a value above 32, not with a real handle.
  if (result > 32) return std::nullopt;
  // Read before the message is built, since later calls could overwrite the thread's last error.
  DWORD error = GetLastError();
  return "ShellExecuteW failed (" + std::to_string(result) + "): " + system_error_text(error);
}

// Results are ignored, so a rule that does not exist does not keep the following ones from being
// deleted.
void remove_firewall_rules() {
  for (const std::string& name : firewall_rule_names()) {
    run_hidden("netsh.exe", {"advfirewall", "firewall", "delete", "rule", "name=" + name});
  }
}

void remove_shortcuts() {
  for (const std::string& file : shortcut_files(environment(L"PUBLIC"), environment(L"ProgramData"))) {
    if (auto path = utf16_ptr(file)) DeleteFileW(path->c_str());
  }
  // Succeeds only when no other shortcut of the suite is left in it.
  if (auto folder = utf16_ptr(start_menu_folder(environment(L"ProgramData")))) RemoveDirectoryW(folder->c_str());
}

std::string computer_name() {
  wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1];
  // The size goes in as the capacity with the terminator and comes back as the length without it.
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  return GetComputerNameW(buffer, &size) ? narrow(std::wstring(buffer, size)) : std::string();
}

// The share Tarnbeck published, when its marker is still in the configured media root.
std::optional<PublishedShare> read_published_share(const std::string& computer) {
  // An unreadable configuration counts as empty text, which leads to the default media folder.
  auto marker = read_shared(share_marker_path(read_shared(install_config).value_or("")));
  if (!marker) return std::nullopt;
  return published_share(*marker, computer);
}

void remove_share(const PublishedShare& share) {
  // The /y answers net.exe's prompt about open files; nobody could answer it in a hidden window,
  // and run_hidden waits without a limit.
  run_hidden("net.exe", {"share", share.share_name, "/delete", "/y"});
  if (!share.user_name.empty()) run_hidden("net.exe", {"user", share.user_name, "/delete"});
  run_hidden("netsh.exe", {"advfirewall", "firewall", "delete", "rule", std::string("name=") + share_firewall_rule});
}

// The delete command must not start inside the install root, because a process's current directory
// cannot be removed.
std::wstring temporary_folder() {
  std::string windows = environment(L"WINDIR");
  auto folder = utf16_ptr((windows.empty() ? std::string("C:\\Windows") : windows) + "\\Temp");
  return folder ? *folder : L"C:\\Windows\\Temp";
}

std::optional<std::string> schedule_self_removal() {
  return start_hidden_command(delayed_removal_command, temporary_folder());
}

int run() {
  if (!IsUserAnAdmin()) {
    if (auto failure = elevate()) message_box(text::needs_admin + *failure, text::caption, warning);
    // The elevated copy runs from the beginning and asks the questions itself, so this one ends
    // whether or not the start worked.
    return 0;
  }
  if (message_box(text::confirm, text::confirm_caption, yes_no_warning_default_no) != IDYES) return 0;
  std::string computer = computer_name();
  // The marker is read and both questions are asked before anything changes: the marker may lie in
  // the folder that is going to be deleted, and a No to the first question leaves everything as it
  // was.
  auto share = read_published_share(computer);
  bool remove_published_share = share && message_box(share_question(*share, computer), text::confirm_caption,
                                                     yes_no_question_default_no) == IDYES;

  // Comes first because Windows does not delete the file of a running program.
  stop_tarnbeck();
  remove_firewall_rules();
  if (remove_published_share) remove_share(*share);
  remove_shortcuts();
  run_hidden("reg.exe", {"delete", uninstall_key, "/f"});
  // Scheduled after the other steps, and the only one of them whose failure is reported.
  if (auto failure = schedule_self_removal()) {
    message_box(text::not_scheduled + *failure, text::caption, warning);
  } else {
    message_box(text::uninstalled, text::done_caption, information);
  }
  return 0;
}

}  // namespace
}  // namespace tarnbeck::uninstaller

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return tarnbeck::uninstaller::run(); }
