/*
 * Finds the media type of a file extension in /etc/mime.types. The first call of system_media_type
 * reads the file and has parse_mime_types build the map; later calls only look things up. The
 * extension is compared as given, so it must come in lower case with its dot. If the file cannot
 * be read the map is empty and each lookup gives nullopt.
 */
#include "platform/media_types.h"

#include <fstream>
#include <iterator>

#include "platform/posix/mime_types_file.h"

namespace tarnbeck::platform {

std::map<std::string, std::string> parse_mime_types(std::string_view text) {
  std::map<std::string, std::string> types;
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Without a "#" find gives npos, and substr then keeps the whole line.
    line = line.substr(0, line.find('#'));

    std::string media_type;
    for (std::size_t at = 0; at < line.size();) {
      while (at < line.size() && is_blank(line[at])) ++at;
      std::size_t word_end = at;
      while (word_end < line.size() && !is_blank(line[word_end])) ++word_end;
      if (word_end == at) break;
      std::string word(line.substr(at, word_end - at));
      if (media_type.empty()) {
        media_type = word;
      } else {
        for (char& c : word)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // From "text/plain TXT" the first word becomes the type and the second the key ".txt";
        // assigning lets a later line win.
        types["." + word] = media_type;
      }
      at = word_end;
    }
  }
  return types;
}

std::optional<std::string> system_media_type(const std::string& extension) {
  // The system table is read once; it changes only with the operating system's packages.
  static const std::map<std::string, std::string> types = [] {
    std::ifstream in("/etc/mime.types", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_mime_types(text);
  }();
  auto found = types.find(extension);
  if (found == types.end()) return std::nullopt;
  return found->second;
}

}  // namespace tarnbeck::platform
