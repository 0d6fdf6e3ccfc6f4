#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host.h"

namespace tarnbeck {

// One file of an ISO image: its path with "/" between the parts, and its size in bytes.
struct IsoEntry {
  std::string path;
  std::uint64_t size = 0;
};

// Reads an ISO image without mounting it, through 7-Zip (the 7zz or 7z program): the way a
// host other than Windows takes Windows media from an ISO. Windows ISOs carry their files in a
// UDF file system, which is read first; an image without one is read as plain ISO 9660.
class IsoImageReader {
 public:
  // Fails with a message for the user when no 7-Zip program is found.
  IsoImageReader(platform::Host& host, std::filesystem::path iso);

  // The image's files (not folders), as relative paths with "/" between the parts. Fails with
  // a message naming the ISO when 7-Zip cannot read it.
  const std::vector<std::string>& files();
  // The same files with their sizes, in the image's order.
  const std::vector<IsoEntry>& entries();
  // Writes every file and folder of the image below the destination, which is created. 7-Zip
  // shows its progress on the console.
  void extract_to(const std::filesystem::path& destination);
  // Writes one file of the image, named by its path as files() gives it, below the destination
  // under the same relative path. Fails with a message naming the file when it was not written.
  void extract_file(const std::string& path, const std::filesystem::path& destination);

 private:
  platform::ProcessResult list(const char* type);

  platform::Host& host_;
  std::filesystem::path iso_;
  std::string program_;
  std::string type_;  // the -t switch that read the image, "" for 7-Zip's own detection
  std::vector<std::string> files_;
  std::vector<IsoEntry> entries_;
  bool listed_ = false;
};

// 7-Zip's own error lines from its output, joined by "; " and cut at about 500 characters: the
// records a damaged image still lists (one per file) are left out.
std::string seven_zip_errors(const std::string& output);

// The file paths of a technical listing ("7zz l -slt -ba"): each "Path = " record that is not a
// folder.
std::vector<std::string> parse_seven_zip_listing(const std::string& listing);
// The same records with the "Size = " of each; a size that is missing or not a number reads as 0.
std::vector<IsoEntry> parse_seven_zip_entries(const std::string& listing);

}  // namespace tarnbeck
