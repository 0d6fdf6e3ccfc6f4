/*
 * Starts, recognises and ends the engine process, and runs the helper tools around it. Hidden
 * children are created through start_hidden while creation_lock is held, because their log handles
 * are inheritable. The engine is later known only by its process identifier and program path, so
 * is_live_engine checks both before the identifier is trusted or the process tree is ended. The
 * remaining methods open a console wizard, hand targets to the shell, find the local address and
 * run background work.
 */
#include "win32/windows_host.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/time_limit.h"
#include "utf16/windows_text.h"

namespace tarnbeck::desktop {
namespace {

namespace fs = std::filesystem;

// This right is enough to read both the exit code and the image path.
constexpr DWORD query_limited = PROCESS_QUERY_LIMITED_INFORMATION;  // 0x1000
// GetExitCodeProcess reports this value while a process is still running.
constexpr DWORD still_active = 259;
constexpr auto probe_limit = std::chrono::milliseconds(700);

// Children inherit the handles made inheritable for them; one creation at a time keeps each
// child from inheriting another's.
std::mutex creation_lock;

// Owns one kernel handle and can be moved but not copied. CreateFileW fails with
// INVALID_HANDLE_VALUE and OpenProcess with null; storing both as null lets one test cover them.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() {
    if (handle_) CloseHandle(handle_);
  }
  Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Handle& operator=(Handle&& other) noexcept {
    // The old handle passes to the source object and is closed when that is destroyed, so nothing
    // leaks.
    std::swap(handle_, other.handle_);
    return *this;
  }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HANDLE handle_;
};

// Quotes keep a path with spaces as one argument. Nothing is escaped, since a Windows file name
// cannot contain a quote.
std::wstring quoted(const fs::path& path) { return L"\"" + path.wstring() + L"\""; }

fs::path system_folder() {
  wchar_t buffer[MAX_PATH];
  UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  // Success gives the length without the terminator, 0 means failure, and a value of MAX_PATH or
  // more means the buffer was too small.
  return length && length < MAX_PATH ? fs::path(std::wstring(buffer, length)) : fs::path(L"C:\\Windows\\System32");
}

// Compares the whole strings, ignoring case: C:\Eng\A.exe equals c:\eng\a.EXE. Nothing is
// normalised, so a short 8.3 path differs from its long form.
bool same_file_name(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// An identifier can be reused by another program after the engine ends, so being alive is not
// enough: the image path must match too. A failed query counts as no match.
bool is_live_engine(HANDLE process, const fs::path& engine) {
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code) || code != still_active) return false;
  std::vector<wchar_t> image(32768);
  // Holds the buffer size going in and the path length without terminator coming out.
  DWORD size = static_cast<DWORD>(image.size());
  if (!QueryFullProcessImageNameW(process, 0, image.data(), &size)) return false;
  return same_file_name(std::wstring(image.data(), size), engine.wstring());
}

// The sharing flags let others read, write or delete the file while a child holds it. The result
// is a raw handle that the caller must own.
HANDLE open_inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// On failure process is empty and error holds the Windows code; on success the handle stays open
// until the Child is destroyed.
struct Child {
  DWORD pid = 0;
  Handle process;
  DWORD error = 0;
};

// Starts a hidden child with standard input from NUL and output and error to `output`.
Child start_hidden(const fs::path& program, std::wstring command_line, const fs::path& folder, DWORD flags,
                   HANDLE output) {
  Child child;
  // Our copy closes on return; the child has inherited its own by then.
  Handle null_input(open_inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = null_input.get();
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION info{};
  std::wstring working = folder.wstring();
  // CreateProcessW may write into the command line, hence the by-value parameter. TRUE passes on
  // every inheritable handle in this process, so callers must hold creation_lock.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                      working.empty() ? nullptr : working.c_str(), &startup, &info)) {
    child.error = GetLastError();
    return child;
  }
  CloseHandle(info.hThread);
  child.pid = info.dwProcessId;
  child.process = Handle(info.hProcess);
  return child;
}

// Gives the local IPv4 address Windows would use to reach an outside host, or an empty string when
// a step fails. Winsock is started once, on the first call, and that outcome is kept.
std::string probe_route() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!ready) return {};
  SOCKET probe = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (probe == INVALID_SOCKET) return {};
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(80);
  inet_pton(AF_INET, "8.8.8.8", &target.sin_addr);
  std::string local;
  // Connecting a datagram socket only chooses the route; nothing is sent.
  if (connect(probe, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
    sockaddr_in own{};
    int size = sizeof own;
    char text[INET_ADDRSTRLEN] = {};
    if (getsockname(probe, reinterpret_cast<sockaddr*>(&own), &size) == 0 &&
        inet_ntop(AF_INET, &own.sin_addr, text, sizeof text))
      local = text;
  }
  closesocket(probe);
  return local;
}

}  // namespace

bool WindowsHost::is_running_engine(long pid, const fs::path& engine) {
  Handle process(OpenProcess(query_limited, FALSE, static_cast<DWORD>(pid)));
  return process && is_live_engine(process.get(), engine);
}

Host::Started WindowsHost::start_engine(const fs::path& engine, const fs::path& root, const fs::path& console_log) {
  Started started;
  // Held from opening the log until the child exists. The log is declared later, so it closes
  // before the lock is released.
  std::lock_guard<std::mutex> guard(creation_lock);
  Handle log(open_inheritable(console_log.wstring(), FILE_APPEND_DATA, OPEN_ALWAYS));
  if (!log) {
    started.log_failed = true;
    started.error = "could not open " + narrow(console_log.wstring()) + ": " + system_error_text(GetLastError());
    return started;
  }
  Child child = start_hidden(engine, quoted(engine) + L" --skip-download", root,
                             DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW, log.get());
  if (!child.process) {
    started.error = system_error_text(child.error);
    return started;
  }
  started.pid = static_cast<long>(child.pid);
  return started;
}

void WindowsHost::end_engine_tree(long pid, const fs::path& engine) {
  // The handle keeps the identifier from being reused until every step below is done.
  Handle process(OpenProcess(query_limited | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  // Without this check, a stale identifier could end an unrelated process.
  if (!process || !is_live_engine(process.get(), engine)) return;
  fs::path taskkill = system_folder() / L"taskkill.exe";
  std::wstring command = quoted(taskkill) + L" /PID " + std::to_wstring(pid) + L" /T /F";
  Child child;
  {
    // The lock covers only the creation, so the wait of up to 30 seconds below does not block
    // other starts.
    std::lock_guard<std::mutex> guard(creation_lock);
    child = start_hidden(taskkill, command, {}, CREATE_NO_WINDOW, nullptr);
  }
  if (child.process) WaitForSingleObject(child.process.get(), 30000);
  // Where taskkill cannot end the tree (Wine's refuses /T), the engine itself is ended here.
  if (WaitForSingleObject(process.get(), 3000) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 1);
    // TerminateProcess returns before the process is gone, so this allows it up to 3 more seconds.
    WaitForSingleObject(process.get(), 3000);
  }
}

void WindowsHost::run_firewall_tool(const fs::path& script, const fs::path& log_file) {
  fs::path powershell = system_folder() / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
  std::wstring command = quoted(powershell) + L" -NoProfile -ExecutionPolicy Bypass -File " + quoted(script);
  Child child;
  {
    std::lock_guard<std::mutex> guard(creation_lock);
    Handle log(open_inheritable(log_file.wstring(), FILE_APPEND_DATA, OPEN_ALWAYS));
    // Without a log the script is not run at all.
    if (!log) return;
    child = start_hidden(powershell, command, {}, CREATE_NO_WINDOW, log.get());
  }
  // Blocks for as long as the script runs, so callers that must stay responsive need another
  // thread.
  if (child.process) WaitForSingleObject(child.process.get(), INFINITE);
}

std::string WindowsHost::start_wizard(const fs::path& engine, const fs::path& root, const std::string& option) {
  auto wide_option = utf16_ptr(option);
  std::wstring command = quoted(engine) + L" " + (wide_option ? *wide_option : std::wstring());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info{};
  std::wstring folder = root.wstring();
  // Inheritance is off here, so this start does not need creation_lock.
  if (!CreateProcessW(engine.c_str(), command.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP, nullptr, folder.c_str(), &startup, &info))
    return system_error_text(GetLastError());
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return {};
}

void WindowsHost::shell_open(const std::string& target) {
  auto wide_target = utf16_ptr(target);
  ShellExecuteW(nullptr, L"open", pointer_or_null(wide_target), nullptr, nullptr, SW_SHOWNORMAL);
}

std::string WindowsHost::route_probe() { return result_within(probe_route, probe_limit); }

// Nothing joins the thread, so the work must own whatever it uses or be sure that it outlives the
// work.
void WindowsHost::run_task(std::function<void()> work) { std::thread(std::move(work)).detach(); }

void WindowsHost::sleep_ms(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

}  // namespace tarnbeck::desktop
