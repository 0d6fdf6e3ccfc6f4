#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tarnbeck::platform {

// The extension table of a mime.types file: each line names a media type and the extensions
// that take it, separated by blanks; "#" starts a comment. Extensions come out in lower case
// with their dot; where two lines name the same extension the later one wins.
std::map<std::string, std::string> parse_mime_types(std::string_view text);

}  // namespace tarnbeck::platform
