#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarnbeck::log {

// The engine's log file: records are appended; once the file would pass its size limit it is
// renamed to "{name}.1" (earlier ones move up to "{name}.{kept}", the oldest is deleted) and a
// fresh file begins with the kept records. Not thread-safe.
class LogFile {
 public:
  void open(const std::filesystem::path& file, std::uintmax_t max_bytes, int kept_files);
  void close() { out_.close(); }

  // Appends one record and its line end.
  void write(const std::string& record);

  // A record written again at the top of every fresh file.
  void keep(const std::string& record) { kept_.push_back(record); }

 private:
  void rotate();
  void append(const std::string& record);

  std::filesystem::path file_;
  std::uintmax_t max_bytes_ = 0;
  int kept_files_ = 0;
  std::uintmax_t size_ = 0;
  std::ofstream out_;
  std::vector<std::string> kept_;
};

}  // namespace tarnbeck::log
