#include "base/text.h"
#include "boot/ipxe_scripts.h"

namespace tarnbeck {

std::string ipxe_safe_label(const std::string& value) {
  std::string joined;
  joined.reserve(value.size());
  for (std::size_t at = 0; at < value.size();) {
    if (value[at] == '\r' || value[at] == '\n') {
      joined += ' ';
      while (at < value.size() && (value[at] == '\r' || value[at] == '\n')) ++at;
    } else {
      joined += value[at++];
    }
  }
  // A single left-to-right pass: "$${{" comes out as "${".
  std::string cleaned;
  cleaned.reserve(joined.size());
  for (std::size_t at = 0; at < joined.size();) {
    if (joined.compare(at, 2, "${") == 0) {
      at += 2;
    } else {
      cleaned += joined[at++];
    }
  }
  return trim(cleaned);
}

}  // namespace tarnbeck
