// Feeds every file of the folders (or the files) named on the command line, in name order, once
// to the fuzz target, as libFuzzer does when given single inputs. Built with the sanitizers, this
// replays a target's corpus and every crash input kept in it as an ordinary test. A folder
// without inputs fails, so a misspelt corpus path cannot pass unnoticed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> inputs_of(const std::filesystem::path& argument) {
  std::vector<std::filesystem::path> inputs;
  if (std::filesystem::is_directory(argument)) {
    for (const auto& entry : std::filesystem::directory_iterator(argument))
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
  } else if (std::filesystem::is_regular_file(argument)) {
    inputs.push_back(argument);
  }
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER_OR_FILE...\n", argv[0]);
    return 2;
  }
  for (int at = 1; at < argc; ++at) {
    const auto inputs = inputs_of(argv[at]);
    if (inputs.empty()) {
      std::fprintf(stderr, "%s: no inputs\n", argv[at]);
      return 1;
    }
    for (const auto& input : inputs) {
      std::ifstream file(input, std::ios::binary);
      const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      // A pointer that is never null, as libFuzzer passes for an empty input too.
      static const std::uint8_t empty = 0;
      const auto* data = bytes.empty() ? &empty : reinterpret_cast<const std::uint8_t*>(bytes.data());
      std::fprintf(stderr, "%s\n", input.filename().string().c_str());
      LLVMFuzzerTestOneInput(data, bytes.size());
    }
    std::printf("%s: %zu inputs replayed\n", argv[at], inputs.size());
  }
  return 0;
}
