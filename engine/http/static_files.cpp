#include "http/static_files.h"

#include <map>

#include "base/confined_path.h"
#include "base/paths.h"
#include "base/text.h"
#include "http/url.h"

namespace tarnbeck {

std::optional<std::filesystem::path> safe_static_path(const std::filesystem::path& root, const std::string& url_path) {
  auto file = confined_path(root, percent_decode(url_path));
  std::error_code error;
  if (!file || !std::filesystem::is_regular_file(*file, error)) return std::nullopt;
  return file;
}

std::string content_type_for(const std::filesystem::path& file) {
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

  auto found = types.find(to_lower_ascii(path_text(file.extension())));
  return found == types.end() ? "application/octet-stream" : found->second;
}

}  // namespace tarnbeck
