#include "boot/batch_text.h"

#include <string_view>

namespace tarnbeck {

std::string batch_echo_text(const std::string& text) {
  static constexpr std::string_view escaped_by_caret = "&|<>^()\"";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // cmd reads Ctrl-Z as a line end; the others are no text to show either.
    if ((c >= 0 && c < 0x20 && c != '\t') || c == 0x7F) {
      out += '?';
      continue;
    }
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (escaped_by_caret.find(c) != std::string_view::npos) out += '^';
    out += c;
  }
  return out;
}

}  // namespace tarnbeck
