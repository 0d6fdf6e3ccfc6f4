/*
 * Runs a child process to its end, feeding its input and collecting its output through pipes, and
 * opens URLs with the shell. Handles are owned by Handle objects, so they are closed when an
 * exception leaves run_process too. Once the child has started, the engine closes its copies of
 * the child's pipe ends, then writes and reads on separate threads. Those threads are joined
 * before the exit code is fetched.
 */
#include "platform/process_runner.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/windows/command_line_quoting.h"
#include "platform/windows/wide_text.h"

namespace tarnbeck::platform {
namespace {

// Closes a handle once, on every way out.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() { reset(); }
  // A copy would close the same handle twice.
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

// Both ends of an anonymous pipe; the child's end is inheritable, the engine's is not.
struct Pipe {
  Handle read_end, write_end;
  explicit Pipe(bool child_reads) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_handle = nullptr, write_handle = nullptr;
    if (!CreatePipe(&read_handle, &write_handle, &inheritable, 0)) fail("CreatePipe");
    read_end.reset(read_handle);
    write_end.reset(write_handle);
    // If the child inherited the write end of its own input, it would keep that pipe open and
    // never see the end of input.
    SetHandleInformation(child_reads ? write_end.get() : read_end.get(), HANDLE_FLAG_INHERIT, 0);
  }
};

// The engine's environment with the request's variables added or replaced, as a block.
std::wstring environment_block(const ProcessRequest& request) {
  std::vector<std::wstring> variables;
  LPWCH current = GetEnvironmentStringsW();
  // The block is a run of null-terminated strings closed by an empty one.
  for (LPWCH entry = current; entry && *entry; entry += wcslen(entry) + 1) {
    std::wstring variable = entry;
    // The search starts at 1 because Windows keeps entries such as "=C:=C:\work", whose name "=C:"
    // itself begins with an equals sign.
    std::wstring name = variable.substr(0, variable.find(L'=', 1));
    bool replaced = false;
    // Variable names ignore case on Windows, so "PATH" in the request replaces an existing "Path".
    for (const auto& [key, value] : request.environment)
      replaced = replaced || _wcsicmp(widen(key).c_str(), name.c_str()) == 0;
    if (!replaced) variables.push_back(variable);
  }
  if (current) FreeEnvironmentStringsW(current);
  for (const auto& [key, value] : request.environment) variables.push_back(widen(key) + L"=" + widen(value));
  std::wstring block;
  for (const auto& variable : variables) block += variable + L'\0';
  return block + L'\0';
}

void write_all(HANDLE pipe, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    DWORD count = 0;
    // Writing fails once the child has exited or closed its input; the remaining bytes are then
    // dropped without an error.
    if (!WriteFile(pipe, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &count, nullptr)) return;
    done += count;
  }
}

// ReadFile fails with a broken pipe once the last write end is closed, and that ends the loop.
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

  std::wstring environment = environment_block(request);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const bool separate = request.capture_output && request.separate_error_output;
  // All three pipes are made whatever the request asks for, so the closing below needs no special
  // cases.
  Pipe input(true), output(false), errors(false);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.read_end.get();
  startup.hStdOutput = request.capture_output ? output.write_end.get() : GetStdHandle(STD_OUTPUT_HANDLE);
  // Captured error output that is not wanted separately goes into the same pipe as the normal
  // output.
  startup.hStdError = separate                 ? errors.write_end.get()
                      : request.capture_output ? output.write_end.get()
                                               : GetStdHandle(STD_ERROR_HANDLE);
  // Without the Unicode flag Windows would read the wide environment block as ANSI text.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (request.new_console ? CREATE_NEW_CONSOLE : 0) |
                (request.no_window ? CREATE_NO_WINDOW : 0);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write to the command line, so it gets a modifiable buffer. Handle
  // inheritance must be TRUE for the pipe ends to reach the child.
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags, environment.data(),
                      folder.empty() ? nullptr : folder.c_str(), &startup, &process))
    fail("Could not start " + request.arguments.front());
  Handle process_handle(process.hProcess), thread_handle(process.hThread);

  // The child holds the other ends now, so reading ends when it exits.
  input.read_end.reset();
  output.write_end.reset();
  errors.write_end.reset();
  // A child may fill its output pipe before it has read all its input. Writing on the reading
  // thread would then block both sides for good. Closing the write end tells the child that the
  // input is over.
  std::thread feeder([&input, &request] {
    write_all(input.write_end.get(), request.input);
    input.write_end.reset();
  });
  ProcessResult result;
  // Both pipes are drained at once, so a child that fills one while the other is read never stalls.
  std::thread error_reader;
  // The two readers fill different members of result, so they need no lock.
  if (separate) error_reader = std::thread([&] { result.error_output = read_all(errors.read_end.get()); });
  if (request.capture_output) result.output = read_all(output.read_end.get());
  if (error_reader.joinable()) error_reader.join();
  feeder.join();
  // The output can end before the process does, because a child may close its streams early.
  WaitForSingleObject(process_handle.get(), INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(process_handle.get(), &exit_code);
  result.exit_code = static_cast<int>(exit_code);
  return result;
}

bool open_url_in_browser(const std::string& url) {
  auto result = ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecuteW reports success with a value above 32; lower ones are error codes.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace tarnbeck::platform
