/*
 * Runs 7-Zip through the host to list an ISO and extract from it, and turns its text output into
 * entries or a short error text. The first successful files() call decides how the image is read,
 * as UDF or by 7-Zip's own detection, and keeps the entries and that type. entries(), extract_to()
 * and extract_file() go through files() first, so extraction uses the type that the listing used,
 * and an unreadable image fails before a destination is created.
 */
#include "media/iso_image_reader.h"

#include <charconv>
#include <sstream>
#include <stdexcept>

#include "base/paths.h"
#include "base/text.h"

namespace tarnbeck {
namespace {

// The order is the preference: 7zz wins where both programs exist. The constructor's initializer
// list calls this, so a reader without a program never comes into being.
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

std::string seven_zip_errors(const std::string& output) {
  constexpr std::size_t longest = 500;
  std::string errors;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) {
    line = trim(line);
    // A listing record ("Path = …", "Size = …", or "Modified =" with no value, trimmed) is no
    // error, however many a damaged image lists.
    std::size_t equals = line.find(" = ");
    // Once trimmed, "Created = " is "Created =", which holds no " = " to find. Its name then ends
    // at 9 - 2 = 7, the place of the space before the sign.
    if (equals == std::string::npos && line.size() >= 2 && line.compare(line.size() - 2, 2, " =") == 0)
      equals = line.size() - 2;
    // A record has only letters and spaces before its equals sign. In "Size = 4096" equals is 4
    // and the first other character is the sign at 5, so it is a record; "ERROR: a = b" already
    // stops at the colon, before equals, and is kept as an error.
    const bool record = equals != std::string::npos &&
                        line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz ") >= equals;
    if (line.empty() || record) continue;
    errors += (errors.empty() ? "" : "; ") + line;
    // Checked after each whole line, so one line of 2000 characters is also cut to 500, and the
    // rest of the output is not read.
    if (errors.size() > longest) return errors.substr(0, longest) + "…";
  }
  return errors;
}

std::vector<IsoEntry> parse_seven_zip_entries(const std::string& listing) {
  std::vector<IsoEntry> entries;
  IsoEntry entry;
  bool folder = false, in_record = false;
  // Closes the current record and resets the state for the next one. Folders, records without a
  // path and lines before the first "Path = " add no entry.
  auto finish = [&] {
    if (in_record && !folder && !entry.path.empty())
      entries.push_back({backslashes_to_slashes(entry.path), entry.size});
    entry = {};
    folder = in_record = false;
  };
  std::istringstream stream(listing);
  for (std::string line; std::getline(stream, line);) {
    // getline leaves the "\r" of a Windows line end, which would become part of the path and keep
    // "Folder = +" from matching.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Path = ", 0) == 0) {
      finish();
      entry.path = line.substr(7);
      in_record = true;
    } else if (line.rfind("Size = ", 0) == 0) {
      const std::string digits = line.substr(7);
      std::uint64_t size = 0;
      // The number must fill the whole value: "4096" gives 4096, while "", "12x" or a number too
      // large for 64 bits gives 0.
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
      entry.size = error == std::errc() && end == digits.data() + digits.size() ? size : 0;
    } else if (line == "Folder = +" || (line.rfind("Attributes = ", 0) == 0 && line.find('D', 13) == 13)) {
      folder = true;
    }
  }
  // No further "Path = " line follows the last record, so it is closed here.
  finish();
  return entries;
}

std::vector<std::string> parse_seven_zip_listing(const std::string& listing) {
  std::vector<std::string> files;
  for (const IsoEntry& entry : parse_seven_zip_entries(listing)) files.push_back(entry.path);
  return files;
}

IsoImageReader::IsoImageReader(platform::Host& host, std::filesystem::path iso)
    : host_(host), iso_(std::move(iso)), program_(seven_zip_program(host)) {}

platform::ProcessResult IsoImageReader::list(const char* type) {
  platform::ProcessRequest request;
  request.arguments = {program_, "l", "-slt", "-ba"};
  // An empty type leaves the switch out, and 7-Zip detects the format itself.
  if (*type) request.arguments.push_back(std::string("-t") + type);
  request.arguments.insert(request.arguments.end(), {"--", path_text(iso_)});
  return host_.run(request);
}

const std::vector<std::string>& IsoImageReader::files() {
  // Only a successful listing is kept. A failure throws before listed_ is set, so the next call
  // runs 7-Zip again.
  if (listed_) return files_;
  platform::ProcessResult result = list("udf");
  type_ = "udf";
  if (result.exit_code != 0) {
    result = list("");
    type_.clear();
  }
  if (result.exit_code != 0) {
    std::string detail = seven_zip_errors(result.output);
    throw std::runtime_error("7-Zip could not read the ISO " + path_text(iso_) + " (exit code " +
                             std::to_string(result.exit_code) + ")" + (detail.empty() ? "" : ": " + detail));
  }
  entries_ = parse_seven_zip_entries(result.output);
  for (const IsoEntry& entry : entries_) files_.push_back(entry.path);
  listed_ = true;
  return files_;
}

const std::vector<IsoEntry>& IsoImageReader::entries() {
  files();
  return entries_;
}

void IsoImageReader::extract_to(const std::filesystem::path& destination) {
  files();
  std::filesystem::create_directories(destination);
  platform::ProcessRequest request;
  request.arguments = {program_, "x", "-y", "-bso0", "-bsp1"};
  if (!type_.empty()) request.arguments.push_back("-t" + type_);
  request.arguments.insert(request.arguments.end(), {"-o" + path_text(destination), "--", path_text(iso_)});
  // The output goes to the console instead of into the result, so the error below can give only
  // the exit code.
  request.capture_output = false;
  platform::ProcessResult result = host_.run(request);
  if (result.exit_code != 0)
    throw std::runtime_error("7-Zip could not extract the ISO " + path_text(iso_) + " (exit code " +
                             std::to_string(result.exit_code) + ")");
}

void IsoImageReader::extract_file(const std::string& path, const std::filesystem::path& destination) {
  files();
  // The file must land below the destination: no absolute path, no step up.
  const std::string inside = "/" + path + "/";
  // The slashes added around the path let one search find a step up at either end too: "a/.."
  // becomes "/a/../" and is refused, while "a..b/c" passes.
  if (path.empty() || path.front() == '/' || inside.find("/../") != std::string::npos)
    throw std::runtime_error("The ISO " + path_text(iso_) + " names a file outside itself: " + path);
  std::filesystem::create_directories(destination);
  platform::ProcessRequest request;
  // -spd: the name is a path, not a wildcard pattern.
  request.arguments = {program_, "x", "-y", "-bso0", "-bsp0", "-spd"};
  if (!type_.empty()) request.arguments.push_back("-t" + type_);
  request.arguments.insert(request.arguments.end(), {"-o" + path_text(destination), "--", path_text(iso_), path});
  platform::ProcessResult result = host_.run(request);
  std::error_code error;
  // An exit code of 0 does not prove that the name matched an entry, so the file itself must be
  // there. With the error_code, a failed lookup counts as not written and ends in the message
  // below.
  if (result.exit_code != 0 || !std::filesystem::is_regular_file(destination / utf8_path(path), error)) {
    std::string detail = seven_zip_errors(result.output);
    throw std::runtime_error("7-Zip could not extract " + path + " from the ISO " + path_text(iso_) +
                             (detail.empty() ? "" : ": " + detail));
  }
}

}  // namespace tarnbeck
