#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/host.h"

namespace tarnbeck {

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
  // Writes every file and folder of the image below the destination, which is created. 7-Zip
  // shows its progress on the console.
  void extract_to(const std::filesystem::path& destination);

 private:
  platform::ProcessResult list(const char* type);

  platform::Host& host_;
  std::filesystem::path iso_;
  std::string program_;
  std::string type_;  // the -t switch that read the image, "" for 7-Zip's own detection
  std::vector<std::string> files_;
  bool listed_ = false;
};

// The file paths of a technical listing ("7zz l -slt -ba"): each "Path = " record that is not a
// folder.
std::vector<std::string> parse_seven_zip_listing(const std::string& listing);

}  // namespace tarnbeck
