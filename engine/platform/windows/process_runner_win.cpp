#include "platform/process_runner.h"

#include <windows.h>
#include <shellapi.h>

#include <stdexcept>
#include <system_error>

#include "platform/windows/command_line_quoting.h"
#include "platform/windows/wide_text.h"

namespace tarnbeck::platform {
namespace {

// Closes a handle once, on every way out.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  void reset(HANDLE handle = nullptr) {
    if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

std::string read_all(HANDLE pipe) {
  std::string output;
  char piece[16 * 1024];
  DWORD count = 0;
  while (ReadFile(pipe, piece, sizeof piece, &count, nullptr) && count > 0) output.append(piece, count);
  return output;
}

}  // namespace

ProcessResult run_process(const ProcessRequest& request) {
  if (request.arguments.empty()) throw std::invalid_argument("run_process: no program given");
  std::wstring command_line = widen(quoted_command_line(request.arguments));
  std::wstring folder = request.working_folder.empty() ? std::wstring() : request.working_folder.wstring();

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  Handle read_end, write_end;
  if (request.capture_output) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_handle = nullptr, write_handle = nullptr;
    if (!CreatePipe(&read_handle, &write_handle, &inheritable, 0)) fail("CreatePipe");
    read_end.reset(read_handle);
    write_end.reset(write_handle);
    SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end.get();
    startup.hStdError = write_end.get();
  }
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (request.new_console ? CREATE_NEW_CONSOLE : 0);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, request.capture_output ? TRUE : FALSE, flags,
                      nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &process))
    fail("Could not start " + request.arguments.front());
  Handle process_handle(process.hProcess), thread_handle(process.hThread);

  ProcessResult result;
  if (request.capture_output) {
    write_end.reset();  // the child holds the only write end now, so reading ends with it
    result.output = read_all(read_end.get());
  }
  WaitForSingleObject(process_handle.get(), INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(process_handle.get(), &exit_code);
  result.exit_code = static_cast<int>(exit_code);
  return result;
}

bool open_url_in_browser(const std::string& url) {
  auto result = ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace tarnbeck::platform
