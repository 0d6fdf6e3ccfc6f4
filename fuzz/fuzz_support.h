#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

// Helpers shared by the fuzz targets: invariant checks that abort (so that libFuzzer keeps the
// input as a crash) and a scratch folder that lives as long as the fuzzing process.
namespace tarnbeck::fuzz {

[[noreturn]] void violated(const char* condition, const char* file, int line);

// A fresh folder under the system's temporary folder, removed with everything in it when the
// process ends normally. run.sh points TMPDIR at a folder of its own, so a crash leaves nothing
// behind either.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device random;
    auto base = std::filesystem::temp_directory_path();
    do {
      path_ = base / ("tarnbeck-fuzz-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An input read as one byte of switches and then text fields separated by the byte 0x1E (the
// record separator, which no generated language gives a meaning). Missing fields read empty.
class FuzzFields {
 public:
  static constexpr char separator = '\x1E';
  FuzzFields(const std::uint8_t* data, std::size_t size);

  bool flag(int bit) const { return (switches_ >> bit) & 1; }
  const std::string& field(std::size_t index) const;

 private:
  std::uint8_t switches_ = 0;
  std::vector<std::string> fields_;
};

}  // namespace tarnbeck::fuzz

// A macro so that the report names the condition and its line.
#define FUZZ_REQUIRE(condition) \
  ((condition) ? static_cast<void>(0) : ::tarnbeck::fuzz::violated(#condition, __FILE__, __LINE__))
