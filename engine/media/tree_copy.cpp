/*
 * Copies a folder tree with a progress line, or hands Windows media to robocopy where a Windows
 * host has it. copy_tree walks the source twice: once to sum the sizes, so that the time left can
 * be estimated, and once to copy. Each block written is reported to CopyProgress, which adds it up
 * and decides whether a new line is due.
 */
#include "media/tree_copy.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "platform/shared_file.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

struct TreeTotals {
  std::uint64_t bytes = 0, files = 0;
};

TreeTotals measure(const fs::path& source) {
  TreeTotals totals;
  for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    totals.bytes += it->file_size();
    ++totals.files;
  }
  return totals;
}

// 3725 seconds gives "1:02:05"; hours are not padded and can pass 24.
std::string duration_text(std::uint64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
  return text;
}

void copy_file_contents(const fs::path& from, const fs::path& to, CopyProgress& progress) {
  std::error_code open_error;
  auto opened = platform::open_for_reading(from, open_error);
  if (!opened) throw std::system_error(open_error, "Could not read " + path_text(from));
  std::istream& in = *opened;
  // Cleared before each operation so that a value left by an earlier call cannot be mistaken for
  // the cause of this failure.
  errno = 0;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!out) fail_file_operation("write", to);
  std::vector<char> buffer(1 << 20);
  while (in) {
    errno = 0;
    // A short read at the end sets the fail bit, yet its bytes still count: 2.5 MiB arrives as two
    // full blocks and a half one, which ends the loop. Only bad() means a read error. An empty
    // file stops at the first read, with its target already created.
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::streamsize got = in.gcount();
    if (in.bad()) fail_file_operation("read", from);
    if (got <= 0) break;
    errno = 0;
    if (!out.write(buffer.data(), got)) fail_file_operation("write", to);
    progress.add_bytes(static_cast<std::uint64_t>(got));
  }
  errno = 0;
  // Closing flushes buffered data, so a full disk may show only here. It must also come before the
  // time is set, as a later write would change it.
  out.close();
  if (!out) fail_file_operation("write", to);
  fs::last_write_time(to, fs::last_write_time(from));
}

}  // namespace

CopyProgress::CopyProgress(std::ostream& out, std::uint64_t total_bytes, std::uint64_t total_files, Clock clock)
    : out_(out), total_bytes_(total_bytes), total_files_(total_files), clock_(std::move(clock)) {
  started_ = last_shown_ = clock_();
}

std::string CopyProgress::line() const {
  double seconds = std::chrono::duration<double>(clock_() - started_).count();
  std::string text = human_size(bytes_) + " of " + human_size(total_bytes_) + ", " + std::to_string(files_) + " of " +
                     std::to_string(total_files_) + " files";
  // Very little time or no bytes gives no usable rate, and a zero rate would be divided by below.
  // With 300 MB of 900 MB done in 10 seconds, the rate is 30 MB/s and the 600 MB left take about
  // 0:00:20.
  if (seconds >= 0.5 && bytes_ > 0) {
    double rate = bytes_ / seconds;
    text += ", " + human_size(static_cast<std::uint64_t>(rate)) + "/s";
    // The comparison keeps the unsigned subtraction from wrapping when more was copied than
    // measured.
    std::uint64_t left = total_bytes_ > bytes_ ? static_cast<std::uint64_t>((total_bytes_ - bytes_) / rate + 0.5) : 0;
    text += ", about " + duration_text(left) + " left";
  }
  return text;
}

void CopyProgress::add_bytes(std::uint64_t bytes) {
  bytes_ += bytes;
  show_if_due();
}

void CopyProgress::file_done() {
  ++files_;
  show_if_due();
}

void CopyProgress::show_if_due() {
  auto now = clock_();
  if (now - last_shown_ < std::chrono::seconds(1)) return;
  last_shown_ = now;
  // The carriage return rewrites the line in place; the trailing spaces cover the end of a
  // slightly longer previous one.
  out_ << "\r  " << line() << "   " << std::flush;
}

void CopyProgress::finish() {
  double seconds = std::chrono::duration<double>(clock_() - started_).count();
  out_ << "\r  Copied " << human_size(bytes_) << " in " << files_ << " files ("
       << duration_text(static_cast<std::uint64_t>(seconds + 0.5)) << ").          " << std::endl;
}

void copy_tree(const fs::path& source, const fs::path& destination, std::ostream& out) {
  TreeTotals totals = measure(source);
  CopyProgress progress(out, totals.bytes, totals.files);
  fs::create_directories(destination);
  // A directory is visited before its contents, so a file's parent folder exists by the time the
  // file is copied.
  for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator(); ++it) {
    fs::path target = destination / fs::relative(it->path(), source);
    fs::file_status status = it->symlink_status();
    if (fs::is_directory(status)) {
      fs::create_directories(target);
    } else if (fs::is_regular_file(status)) {
      copy_file_contents(it->path(), target, progress);
      progress.file_done();
    }
  }
  progress.finish();
}

void copy_windows_media(platform::Host& host, const fs::path& source, const fs::path& destination, std::ostream& out) {
  if (destination.has_parent_path()) fs::create_directories(destination.parent_path());
  if (host.is_windows() && host.has_program("robocopy")) {
    out << "Copying complete Windows installation media. This can take several minutes..." << std::endl;
    platform::ProcessRequest request;
    request.arguments = {
        "robocopy", path_text(source), path_text(destination), "/E", "/COPY:DAT", "/DCOPY:DAT", "/R:2", "/W:1",
        "/MT:8"};
    request.capture_output = false;
    int code = host.run(request).exit_code;
    // Robocopy's exit code is a set of bits: 1 for files copied, 2 for extra files, 4 for
    // mismatches. Up to 7 is therefore no failure; from 8 on, some files could not be copied.
    if (code > 7 || code < 0) throw std::runtime_error("Robocopy failed with exit code " + std::to_string(code));
    return;
  }
  out << "Copying complete Windows installation media..." << std::endl;
  copy_tree(source, destination, out);
}

}  // namespace tarnbeck
