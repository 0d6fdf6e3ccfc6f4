#pragma once

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "base/files.h"
#include "base/settings.h"
#include "base/paths.h"

namespace tarnbeck::testing {

// A fresh temporary folder that serves as APP_DIR for one test and is removed afterwards.
class TempAppDir {
 public:
  TempAppDir() {
    std::random_device seed;
    path_ =
        std::filesystem::temp_directory_path() / ("tarnbeck-test-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(path_);
    previous_ = app_dir();
    set_app_dir(path_);
  }
  // A transfer thread that outlives its test may still hold a file for its time-out; on Windows
  // that keeps the folder until it closes, so the removal is tried again for a while.
  ~TempAppDir() {
    set_app_dir(previous_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::error_code error;
    while (remove_tree(path_, error), error && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  TempAppDir(const TempAppDir&) = delete;
  TempAppDir& operator=(const TempAppDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& relative, const std::string& bytes) const {
    auto file = path_ / utf8_path(relative);
    std::filesystem::create_directories(file.parent_path());
    write_file(file, bytes);
  }
  std::string read(const std::string& relative) const { return read_file(path_ / utf8_path(relative)); }

  // Makes a symbolic link; false where the platform cannot (MinGW's library on Windows).
  bool link(const std::string& target_relative, const std::string& link_relative) const {
    std::error_code error;
    std::filesystem::create_symlink(path_ / utf8_path(target_relative), path_ / utf8_path(link_relative), error);
    return !error;
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

}  // namespace tarnbeck::testing
