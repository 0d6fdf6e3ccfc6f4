#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstring>
#include <ext/stdio_filebuf.h>
#include <vector>

#include "platform/retry.h"
#include "platform/shared_file.h"

namespace tarnbeck::platform {
namespace {

constexpr DWORD share_everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The headers declare these only for builds aimed at newer systems than this program's lowest.
constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD rename_replace_if_exists = 0x1, rename_posix_semantics = 0x2;
struct RenameInfoEx {
  DWORD flags;
  HANDLE root_directory;
  DWORD file_name_length;  // bytes
  WCHAR file_name[1];
};

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// A stream that owns its buffer over the C runtime descriptor of a shared handle.
class SharedInput : public std::istream {
 public:
  explicit SharedInput(int descriptor)
      : std::istream(nullptr), buffer_(descriptor, std::ios::in | std::ios::binary, 64 * 1024) {
    rdbuf(&buffer_);
  }
  bool is_open() const { return buffer_.is_open(); }

 private:
  __gnu_cxx::stdio_filebuf<char> buffer_;
};

// FileRenameInfoEx with POSIX semantics: the target's name moves to the new file at once and
// readers of the old one keep reading it. Windows 10 1607 and later, on NTFS.
std::error_code rename_with_posix_semantics(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::error_code error;
  std::wstring name = std::filesystem::absolute(target, error).wstring();
  if (error) return error;
  HANDLE handle = CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, share_everything, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  std::size_t name_bytes = name.size() * sizeof(WCHAR);
  std::size_t size = offsetof(RenameInfoEx, file_name) + name_bytes + sizeof(WCHAR);
  std::vector<std::uint64_t> storage((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
  auto* info = reinterpret_cast<RenameInfoEx*>(storage.data());
  info->flags = rename_replace_if_exists | rename_posix_semantics;
  info->file_name_length = static_cast<DWORD>(name_bytes);
  std::memcpy(info->file_name, name.data(), name_bytes);
  if (!SetFileInformationByHandle(handle, file_rename_info_ex, info, static_cast<DWORD>(size))) error = last_error();
  CloseHandle(handle);
  return error;
}

std::error_code move_replacing(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
  return last_error();
}

// Systems and volumes without POSIX renames refuse the information class or the call.
bool unsupported(const std::error_code& error) {
  return error.value() == ERROR_INVALID_PARAMETER || error.value() == ERROR_NOT_SUPPORTED ||
         error.value() == ERROR_INVALID_FUNCTION;
}

// What another handle on the target causes; it passes once that handle is closed.
bool held_by_another(const std::error_code& error) {
  return error.value() == ERROR_SHARING_VIOLATION || error.value() == ERROR_ACCESS_DENIED;
}

}  // namespace

std::unique_ptr<std::istream> open_for_reading(const std::filesystem::path& file, std::error_code& error) {
  HANDLE handle =
      CreateFileW(file.c_str(), GENERIC_READ, share_everything, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = last_error();
    return nullptr;
  }
  int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (descriptor == -1) {
    error = std::make_error_code(std::errc::too_many_files_open);
    CloseHandle(handle);
    return nullptr;
  }
  auto in = std::make_unique<SharedInput>(descriptor);
  if (!in->is_open()) {
    error = std::make_error_code(std::errc::io_error);
    _close(descriptor);
    return nullptr;
  }
  error.clear();
  return in;
}

std::error_code replace_file(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::error_code error = rename_with_posix_semantics(source, target);
  if (!error || !(unsupported(error) || held_by_another(error))) return error;
  return retry_while_passing([&] { return move_replacing(source, target); }, held_by_another);
}

}  // namespace tarnbeck::platform
