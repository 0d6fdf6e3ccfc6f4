#include "media/iso_image_reader.h"

#include <sstream>
#include <stdexcept>

#include "base/paths.h"
#include "base/text.h"

namespace tarnbeck {
namespace {

std::string seven_zip_program(const platform::Host& host) {
  for (const char* program : {"7zz", "7z"})
    if (host.has_program(program)) return program;
  throw std::runtime_error(
      "Reading an ISO without mounting it needs 7-Zip (the 7zz or 7z program); install it, or mount or extract "
      "the ISO first");
}

std::string backslashes_to_slashes(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

}  // namespace

std::vector<std::string> parse_seven_zip_listing(const std::string& listing) {
  std::vector<std::string> files;
  std::string path;
  bool folder = false, in_record = false;
  auto finish = [&] {
    if (in_record && !folder && !path.empty()) files.push_back(backslashes_to_slashes(path));
    path.clear();
    folder = in_record = false;
  };
  std::istringstream stream(listing);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Path = ", 0) == 0) {
      finish();
      path = line.substr(7);
      in_record = true;
    } else if (line == "Folder = +" || (line.rfind("Attributes = ", 0) == 0 && line.find('D', 13) == 13)) {
      folder = true;
    }
  }
  finish();
  return files;
}

IsoImageReader::IsoImageReader(platform::Host& host, std::filesystem::path iso)
    : host_(host), iso_(std::move(iso)), program_(seven_zip_program(host)) {}

platform::ProcessResult IsoImageReader::list(const char* type) {
  platform::ProcessRequest request;
  request.arguments = {program_, "l", "-slt", "-ba"};
  if (*type) request.arguments.push_back(std::string("-t") + type);
  request.arguments.insert(request.arguments.end(), {"--", path_text(iso_)});
  return host_.run(request);
}

const std::vector<std::string>& IsoImageReader::files() {
  if (listed_) return files_;
  platform::ProcessResult result = list("udf");
  type_ = "udf";
  if (result.exit_code != 0) {
    result = list("");
    type_.clear();
  }
  if (result.exit_code != 0) {
    std::string detail = trim(result.output);
    throw std::runtime_error("7-Zip could not read the ISO " + path_text(iso_) + " (exit code " +
                             std::to_string(result.exit_code) + ")" + (detail.empty() ? "" : ": " + detail));
  }
  files_ = parse_seven_zip_listing(result.output);
  listed_ = true;
  return files_;
}

void IsoImageReader::extract_to(const std::filesystem::path& destination) {
  files();
  std::filesystem::create_directories(destination);
  platform::ProcessRequest request;
  request.arguments = {program_, "x", "-y", "-bso0", "-bsp1"};
  if (!type_.empty()) request.arguments.push_back("-t" + type_);
  request.arguments.insert(request.arguments.end(), {"-o" + path_text(destination), "--", path_text(iso_)});
  request.capture_output = false;
  platform::ProcessResult result = host_.run(request);
  if (result.exit_code != 0)
    throw std::runtime_error("7-Zip could not extract the ISO " + path_text(iso_) + " (exit code " +
                             std::to_string(result.exit_code) + ")");
}

}  // namespace tarnbeck
