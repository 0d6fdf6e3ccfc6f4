#include "http/static_files.h"

#include <algorithm>
#include <map>

#include "frame/paths.h"
#include "frame/text.h"
#include "http/url.h"

namespace tarnbeck {

std::optional<std::filesystem::path> safe_static_path(const std::filesystem::path& root, const std::string& url_path) {
  namespace fs = std::filesystem;
  std::string decoded = percent_decode(url_path);
  std::replace(decoded.begin(), decoded.end(), '\\', '/');
  fs::path joined = root;
  std::size_t start = 0;
  while (start <= decoded.size()) {
    std::size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    std::string segment = decoded.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return std::nullopt;
    // A segment that is a drive or an absolute path would replace the root when joined.
    fs::path piece = utf8_path(segment);
    if (piece.has_root_name() || piece.has_root_directory()) return std::nullopt;
    joined /= piece;
  }
  std::error_code error;
  fs::path real_root = fs::weakly_canonical(root, error);
  if (error) return std::nullopt;
  fs::path real = fs::weakly_canonical(joined, error);
  if (error) return std::nullopt;
  auto relative = real.lexically_relative(real_root);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  if (!fs::is_regular_file(real, error)) return std::nullopt;
  return real;
}

std::string content_type_for(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> types = {
      {".bat", "text/plain"},        {".css", "text/css"},
      {".csv", "text/csv"},          {".gif", "image/gif"},
      {".htm", "text/html"},         {".html", "text/html"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},       {".jpg", "image/jpeg"},
      {".js", "text/javascript"},    {".json", "application/json"},
      {".pdf", "application/pdf"},   {".png", "image/png"},
      {".svg", "image/svg+xml"},     {".tar", "application/x-tar"},
      {".txt", "text/plain"},        {".wasm", "application/wasm"},
      {".xml", "text/xml"},          {".zip", "application/zip"},
  };

  auto found = types.find(to_lower_ascii(path_text(file.extension())));
  return found == types.end() ? "application/octet-stream" : found->second;
}

}  // namespace tarnbeck
