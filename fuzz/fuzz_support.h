#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// Helpers shared by the fuzz targets: invariant checks that abort (so that libFuzzer keeps the
// input as a crash) and a scratch folder that lives as long as the fuzzing process.
namespace tarnbeck::fuzz {

[[noreturn]] void violated(const char* condition, const char* file, int line);

// Stops with the message of an exception that should never have left the code under test.
[[noreturn]] void escaped(const std::exception& exception);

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

// The first N texts of an input split at the byte 0x1E; missing ones are empty.
template <std::size_t N>
std::array<std::string, N> split_texts(std::string_view input) {
  std::array<std::string, N> texts;
  std::size_t field = 0;
  for (char c : input) {
    if (c == FuzzFields::separator) {
      if (++field == N) break;
      continue;
    }
    texts[field] += c;
  }
  return texts;
}

// `text` with every non-empty name replaced by its value in one pass from left to right, so that
// a value holding a name's text is left alone.
template <typename Text, std::size_t N>
Text filled(const Text& text, const std::array<Text, N>& names, const std::array<Text, N>& values) {
  Text out;
  for (std::size_t at = 0; at < text.size();) {
    bool replaced = false;
    for (std::size_t i = 0; i < N && !replaced; ++i)
      if (!names[i].empty() && text.compare(at, names[i].size(), names[i]) == 0) {
        out += values[i];
        at += names[i].size();
        replaced = true;
      }
    if (!replaced) out += text[at++];
  }
  return out;
}

// Placeholders "PLACEHOLDER_A_", ..., "PLACEHOLDER_Z_", "PLACEHOLDER_AA_", "PLACEHOLDER_AB_", ...:
// plain ASCII, none a part of another (the closing "_" ends each) or of any generated text.
template <std::size_t N>
std::array<std::string, N> lettered_placeholders() {
  static_assert(N <= 26 * 27);
  std::array<std::string, N> names;
  for (std::size_t i = 0; i < N; ++i) {
    std::string letters(1, char('A' + i % 26));
    if (i >= 26) letters.insert(letters.begin(), char('A' + i / 26 - 1));
    names[i] = "PLACEHOLDER_" + letters + "_";
  }
  return names;
}

// Placeholders made of `mark` and their number ("Qv0", "Qv1", ...), for generators whose rules
// keep only letters and digits: a line holds a value exactly where it holds the mark.
template <std::size_t N>
std::array<std::string, N> marked_placeholders(std::string_view mark) {
  std::array<std::string, N> names;
  for (std::size_t i = 0; i < N; ++i) names[i] = std::string(mark) + std::to_string(i);
  return names;
}

}  // namespace tarnbeck::fuzz

// A macro so that the report names the condition and its line.
#define FUZZ_REQUIRE(condition) \
  ((condition) ? static_cast<void>(0) : ::tarnbeck::fuzz::violated(#condition, __FILE__, __LINE__))
