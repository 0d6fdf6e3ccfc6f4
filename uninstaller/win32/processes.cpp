/*
 * Runs system programs without a visible window and ends the processes that belong to the
 * installation. run_hidden and start_hidden_command both go through start_hidden, which hands them
 * a process handle to close; the first waits for the program, the second does not. stop_tarnbeck
 * combines a taskkill run with a sweep over a process snapshot, where is_swept decides from each
 * process's id, image path and command line.
 */
#include "win32/processes.h"

#include <tlhelp32.h>

#include "core/command_line.h"
#include "core/process_sweep.h"
#include "core/removal_plan.h"
#include "utf16/windows_text.h"

namespace tarnbeck::uninstaller {
namespace {

constexpr ULONG command_line_information = 60;  // ProcessCommandLineInformation, Windows 8.1 and later

// Matches the system's counted string: both lengths are in bytes, and the text need not end in a
// NUL.
struct CountedText {
  USHORT length;
  USHORT maximum_length;
  wchar_t* buffer;
};
using QueryInformationProcess = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

// Programs are started by their full path from here, so no search through the current directory or
// PATH takes place.
std::wstring system_folder() {
  wchar_t buffer[MAX_PATH];
  UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  return length && length < MAX_PATH ? std::wstring(buffer, length) : L"C:\\Windows\\System32";
}

// Starts `application` with the command line `line` hidden; the process handle, or null with
// the error in `error`.
HANDLE start_hidden(const std::wstring& application, std::wstring line, const wchar_t* folder, DWORD& error) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Without this flag wShowWindow is ignored.
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION started{};
  // CreateProcessW may write to the command line buffer, which is why `line` is taken by value and
  // passed as mutable data.
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, folder,
                      &startup, &started)) {
    error = GetLastError();
    return nullptr;
  }
  // Only the process handle goes to the caller, who has to close it.
  CloseHandle(started.hThread);
  error = 0;
  return started.hProcess;
}

std::string image_path(HANDLE process) {
  std::wstring image(32768, L'\0');
  DWORD size = static_cast<DWORD>(image.size());
  // `size` goes in as the buffer's capacity and comes back as the length without the terminator,
  // to which the string is then cut.
  if (!QueryFullProcessImageNameW(process, 0, image.data(), &size)) return {};
  image.resize(size);
  return narrow(image);
}

std::string command_line(HANDLE process) {
  // Looked up once and kept, since ntdll.dll stays loaded for the life of the process.
  static auto query = reinterpret_cast<QueryInformationProcess>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  if (!query) return {};
  // A USHORT length cannot exceed 65535 bytes, so the longest possible text fits behind its
  // header.
  std::vector<unsigned char> buffer(65536 + sizeof(CountedText));
  ULONG size = 0;
  // Negative status values are errors, among them the one from systems that do not know this
  // information class.
  if (query(process, command_line_information, buffer.data(), static_cast<ULONG>(buffer.size()), &size) < 0) return {};
  const auto* text = reinterpret_cast<const CountedText*>(buffer.data());
  if (!text->buffer) return {};
  // The length is in bytes: 40 bytes are 20 UTF-16 units.
  return narrow(std::wstring(text->buffer, text->length / sizeof(wchar_t)));
}

// Every process the sweep names is ended; one that cannot be opened or ended stays.
void sweep_processes() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  const DWORD self = GetCurrentProcessId();
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    // Id 0 is the idle process, and ending this program's own process would break off the
    // uninstall.
    if (entry.th32ProcessID == 0 || entry.th32ProcessID == self) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
    if (!process) continue;
    // A path or command line that cannot be read is passed on as an empty string.
    ProcessView view{entry.th32ProcessID, image_path(process), command_line(process)};
    if (is_swept(view, self)) TerminateProcess(process, 1);
    CloseHandle(process);
  }
  CloseHandle(snapshot);
}

}  // namespace

DWORD run_hidden(const std::string& program, const std::vector<std::string>& arguments) {
  // By convention the program's name is the first item of its own command line.
  std::vector<std::string> all{program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  auto line = utf16_ptr(windows_command_line(all));
  auto name = utf16_ptr(program);
  if (!line || !name) return ERROR_INVALID_PARAMETER;
  DWORD error = 0;
  HANDLE process = start_hidden(system_folder() + L"\\" + *name, *line, nullptr, error);
  if (!process) return error;
  // Waits without a time limit, so callers can rely on one step being over before the next begins.
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
  return 0;
}

std::optional<std::string> start_hidden_command(const std::string& command, const std::wstring& folder) {
  auto text = utf16_ptr(command);
  if (!text) return "the command holds a NUL character";
  DWORD error = 0;
  // The command is appended unquoted because cmd.exe does not follow the usual argument rules;
  // escaped quotes would reach rmdir as wrong text.
  HANDLE process = start_hidden(system_folder() + L"\\cmd.exe", L"cmd.exe /C " + *text, folder.c_str(), error);
  if (!process) return system_error_text(error);
  // Closing the handle does not end cmd.exe, which goes on after this program has finished.
  CloseHandle(process);
  return std::nullopt;
}

void stop_tarnbeck() {
  // Runs before the sweep because /T finds child processes through their launcher, which must
  // still be running.
  run_hidden("taskkill.exe", {"/F", "/T", "/IM", launcher_image});
  sweep_processes();
}

}  // namespace tarnbeck::uninstaller
