/*
 * Appends records to a log file and tracks its size itself, so no write has to ask the file
 * system. When the next record would pass the limit, write first rotates the numbered files and
 * then appends to the fresh one.
 */
#include "base/log_file.h"

namespace tarnbeck::log {
namespace fs = std::filesystem;

namespace {

fs::path numbered(const fs::path& file, int number) {
  fs::path name = file;
  name += ".";
  name += std::to_string(number);
  return name;
}

}  // namespace

void LogFile::open(const fs::path& file, std::uintmax_t max_bytes, int kept_files) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (out_.is_open()) out_.close();
  file_ = file;
  max_bytes_ = max_bytes;
  kept_files_ = kept_files;
  out_.open(file, std::ios::app | std::ios::binary);
  size_ = fs::file_size(file, error);
  // On failure file_size returns the largest uintmax_t, which would spoil the size sum in write.
  if (error) size_ = 0;
}

void LogFile::write(const std::string& record) {
  if (!out_.is_open()) return;
  // The 1 is the line end. An empty file takes even an oversized record, as rotating would gain
  // nothing.
  if (size_ > 0 && size_ + record.size() + 1 > max_bytes_) rotate();
  append(record);
}

void LogFile::append(const std::string& record) {
  out_ << record << '\n' << std::flush;
  size_ += record.size() + 1;
}

// A file that cannot be moved (held open elsewhere on Windows) is started afresh instead, so
// the size limit holds either way.
void LogFile::rotate() {
  out_.close();
  std::error_code error;
  fs::remove(numbered(file_, kept_files_), error);
  // Highest number first, so no rename overwrites a file still to be moved: with three kept, .2
  // becomes .3, then .1 becomes .2.
  for (int number = kept_files_ - 1; number >= 1; --number)
    fs::rename(numbered(file_, number), numbered(file_, number + 1), error);
  bool moved = kept_files_ > 0;
  if (moved) {
    fs::rename(file_, numbered(file_, 1), error);
    moved = !error;
  }
  out_.open(file_, moved ? std::ios::app | std::ios::binary : std::ios::trunc | std::ios::binary);
  size_ = 0;
  // Uses append, because write could rotate again from inside the rotation.
  for (const std::string& record : kept_) append(record);
}

}  // namespace tarnbeck::log
