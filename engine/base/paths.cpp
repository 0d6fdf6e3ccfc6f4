#include "base/paths.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "platform/file_sync.h"
#include "platform/new_file.h"
#include "platform/process_info.h"
#include "platform/shared_file.h"

namespace tarnbeck {
namespace {

// The reason a stream operation just failed, as the C library recorded it.
std::error_code last_error() { return std::error_code(errno != 0 ? errno : EIO, std::generic_category()); }

}  // namespace

void fail_file_operation(const char* action, const std::filesystem::path& file) {
  throw std::system_error(last_error(), std::string("Could not ") + action + " " + path_text(file));
}

std::string read_file(const std::filesystem::path& file) {
  std::error_code error;
  auto in = platform::open_for_reading(file, error);
  if (!in) throw std::system_error(error, "Could not read " + path_text(file));
  errno = 0;
  std::string bytes((std::istreambuf_iterator<char>(*in)), std::istreambuf_iterator<char>());
  if (in->bad()) fail_file_operation("read", file);
  return bytes;
}

namespace {

void write_whole(const std::filesystem::path& file, std::string_view bytes, bool owner_only) {
  static std::atomic<unsigned> serial{0};
  std::filesystem::path temporary = file;
  temporary += ".tmp" + std::to_string(platform::current_process_id()) + "-" + std::to_string(serial++);
  auto fail = [&](std::error_code reason) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw std::system_error(reason, "Could not write " + path_text(file));
  };
  // A file of secrets is its owner's alone from its first byte; any other replaced file keeps
  // who may read it (config.json of a package is its owner's alone), and a new one gets the
  // system's default.
  std::optional<std::filesystem::perms> mode;
  std::error_code absent;
  auto previous = std::filesystem::status(file, absent);
  if (owner_only)
    mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  else if (!absent && std::filesystem::exists(previous))
    mode = previous.permissions();
  {
    std::error_code error;
    auto out = platform::create_new_file(temporary, mode, error);
    if (!out) throw std::system_error(error, "Could not write " + path_text(file));
    errno = 0;
    out->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out->flush();
    if (!*out) fail(last_error());
  }
  if (std::error_code error = platform::sync_file(temporary)) fail(error);
  if (std::error_code error = platform::replace_file(temporary, file)) fail(error);
}

}  // namespace

void write_file(const std::filesystem::path& file, std::string_view bytes) { write_whole(file, bytes, false); }

void write_private_file(const std::filesystem::path& file, std::string_view bytes) { write_whole(file, bytes, true); }

}  // namespace tarnbeck
