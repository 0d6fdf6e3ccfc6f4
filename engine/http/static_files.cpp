#include "http/static_files.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "base/confined_path.h"
#include "base/paths.h"
#include "base/text.h"
#include "http/url.h"
#include "platform/media_types.h"

namespace tarnbeck {
namespace {

// Boot files are bytes to every client, whatever a platform table says of their extension
// (Debian's mime.types gives .efi the type application/efi).
bool is_boot_file_extension(const std::string& extension) {
  return extension == ".wim" || extension == ".efi" || extension == ".sdi";
}

// What a header can carry: a type and a subtype of token characters ("image/png").
bool is_media_type(const std::string& text) {
  auto is_token = [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
             std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
  };
  std::size_t slash = text.find('/');
  return slash != std::string::npos && is_token(std::string_view(text).substr(0, slash)) &&
         is_token(std::string_view(text).substr(slash + 1));
}

// For extensions that the platform's table lacks, or on a system without one.
const std::map<std::string, std::string>& built_in_media_types() {
  static const std::map<std::string, std::string> types = {
      {".bat", "text/plain"},
      {".css", "text/css"},
      {".csv", "text/csv"},
      {".gif", "image/gif"},
      {".htm", "text/html"},
      {".html", "text/html"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript"},
      {".json", "application/json"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".tar", "application/x-tar"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
      {".xml", "text/xml"},
      {".zip", "application/zip"},
  };
  return types;
}

}  // namespace

std::optional<std::filesystem::path> safe_static_path(const std::filesystem::path& root, const std::string& url_path) {
  auto file = confined_path(root, percent_decode(url_path));
  std::error_code error;
  if (!file || !std::filesystem::is_regular_file(*file, error)) return std::nullopt;
  return file;
}

std::string content_type_for(const std::filesystem::path& file) {
  const std::string extension = to_lower_ascii(path_text(file.extension()));
  if (extension.empty() || is_boot_file_extension(extension)) return "application/octet-stream";
  if (auto type = platform::system_media_type(extension); type && is_media_type(*type)) return *type;
  const auto& types = built_in_media_types();
  auto found = types.find(extension);
  return found == types.end() ? "application/octet-stream" : found->second;
}

}  // namespace tarnbeck
