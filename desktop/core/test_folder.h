/*
 * Gives a test its own directory: the constructor creates it under the system's temporary
 * directory, the helpers take names relative to it, and the destructor deletes the tree. Copying
 * is disabled, so exactly one object owns the directory.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace tarnbeck::desktop {

// A fresh temporary folder for one test, removed with its contents afterwards.
class TestFolder {
 public:
  TestFolder() {
    std::random_device seed;
    // Two random draws make a name clash unlikely; create_directories would accept an existing
    // folder without an error.
    path_ = std::filesystem::temp_directory_path() /
            ("tarnbeck-desktop-test-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(path_);
  }
  ~TestFolder() {
    // With the error_code overload a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  void write(const std::string& relative, const std::string& bytes) const {
    auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and can be read back at once.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string read(const std::string& relative) const {
    std::ifstream in(path_ / relative, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool exists(const std::string& relative) const { return std::filesystem::exists(path_ / relative); }

 private:
  std::filesystem::path path_;
};

}  // namespace tarnbeck::desktop
