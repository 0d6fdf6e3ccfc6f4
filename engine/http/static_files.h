#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/boot_events.h"
#include "platform/file_transmit.h"

namespace tarnbeck {

class TimedStream;

struct StaticFile {
  std::filesystem::path path;  // its real path
  std::uint64_t size = 0;
};

// The regular file below a real root (links resolved, as confined_path(root, "") gives it) that
// a raw URL path names, or nothing: the path is percent-decoded, backslashes count as slashes,
// any ".." refuses, and the real path (links followed) must stay inside the root.
std::optional<StaticFile> find_static_file(const std::filesystem::path& real_root, const std::string& url_path);

// Media type by file extension, compared without case: the platform's table of media types,
// then a small built-in table for what it lacks; application/octet-stream for anything unknown,
// for no extension (wimboot, BCD) and for the boot files .wim, .efi and .sdi.
std::string content_type_for(const std::filesystem::path& file);

// The body of a static file answer. The file is opened first, so that a file that cannot be
// read fails before any header is sent.
class StaticFileBody {
 public:
  // Throws when the file cannot be opened.
  explicit StaticFileBody(std::filesystem::path file);

  // Sends the first `size` bytes of the file. The host sends them straight from its file cache
  // where it can; otherwise, or when it refuses this file, they go in small blocks read by the
  // program. Throws on a read or send failure, or when the file is shorter. `progress`, when
  // given, follows the bytes handed to the connection.
  void send(TimedStream& stream, std::uint64_t size, TransferProgress* progress = nullptr);
  // The bytes handed to the connection by the last send, whole or not.
  std::uint64_t sent() const { return sent_; }

 private:
  std::filesystem::path file_;
  std::unique_ptr<platform::FileTransmitter> source_;
  std::uint64_t sent_ = 0;
};

}  // namespace tarnbeck
