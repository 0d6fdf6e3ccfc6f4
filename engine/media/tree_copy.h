#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>

#include "platform/host.h"

namespace tarnbeck {

// Shows how a long copy goes: bytes and files done, the rate and the time left, on one console
// line rewritten at most once a second, and a last line when the copy ends.
class CopyProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  CopyProgress(std::ostream& out, std::uint64_t total_bytes, std::uint64_t total_files,
               Clock clock = std::chrono::steady_clock::now);

  void add_bytes(std::uint64_t bytes);
  void file_done();
  void finish();

  // "1.2 GB of 4.0 GB, 10 of 200 files, 95.0 MB/s, about 0:00:30 left"
  std::string line() const;

 private:
  void show_if_due();

  std::ostream& out_;
  std::uint64_t total_bytes_, total_files_;
  std::uint64_t bytes_ = 0, files_ = 0;
  Clock clock_;
  std::chrono::steady_clock::time_point started_, last_shown_;
};

// Copies the folder tree into the destination, merging with what is there (existing files are
// overwritten), with modification times kept. Files go through a 1 MiB buffer, so no file is
// ever held in memory whole. Links and other special entries are not followed or copied.
void copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination, std::ostream& out);

// Copies Windows installation media: robocopy with eight threads where Windows has it,
// otherwise copy_tree with its progress line. Fails with a message for the user.
void copy_windows_media(platform::Host& host, const std::filesystem::path& source,
                        const std::filesystem::path& destination, std::ostream& out);

}  // namespace tarnbeck
