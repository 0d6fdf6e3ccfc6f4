/*
 * Reports a failed check on stderr before aborting, and splits an input into fields once, at
 * construction, so later reads are lookups.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

namespace tarnbeck::fuzz {

void violated(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant violated: %s\n", file, line, condition);
  std::abort();
}

void escaped(const std::exception& exception) {
  std::fprintf(stderr, "escaped: %s\n", exception.what());
  std::abort();
}

FuzzFields::FuzzFields(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  switches_ = data[0];
  std::string current;
  for (std::size_t at = 1; at < size; ++at) {
    if (data[at] == static_cast<std::uint8_t>(separator)) {
      fields_.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[at]);
    }
  }
  // Stores the text after the last separator, so "a", 0x1E, "b" after the switch byte gives two
  // fields.
  fields_.push_back(current);
}

const std::string& FuzzFields::field(std::size_t index) const {
  // Static because the returned reference must outlive the call.
  static const std::string empty;
  return index < fields_.size() ? fields_[index] : empty;
}

}  // namespace tarnbeck::fuzz
