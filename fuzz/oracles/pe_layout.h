#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Where a PE file says its certificate table is, read the long way round for the signature
// reader's oracle: every field by its offset from the start of the file, every offset checked
// against the file's size before the field is read.
namespace tarnbeck::oracle {

struct SecurityDirectory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// Nothing when the bytes are no PE file whose optional header reaches the directory, or whose
// directory count leaves the certificate table out (then the file has none: size 0).
std::optional<SecurityDirectory> security_directory(std::string_view file);

}  // namespace tarnbeck::oracle
