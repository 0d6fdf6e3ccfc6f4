#include "base/text.h"
#include "boot/ipxe_scripts.h"

namespace tarnbeck {
namespace {

// iPXE splits a command line into words at these characters.
bool is_ipxe_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

bool ends_command(std::string_view word) { return word == "||" || word == "&&" || word == ";"; }

// A word that iPXE would read as the end of a command or the start of a comment.
bool is_active_word(std::string_view word) { return ends_command(word) || word.front() == '#'; }

// Joins every active word to the word before it, so that none stands alone on the client's
// command line: "Repair ; shell" reads "Repair; shell", "Job #123" reads "Job#123". A label is
// always placed after a command word of its own line, so at its start a "#" is dropped and a
// command end is joined to the word after it. Labels without such words come out unchanged.
std::string inert_words(const std::string& label) {
  std::string out;
  bool join_next = false;
  for (std::size_t at = 0; at < label.size();) {
    std::size_t word_start = at;
    while (word_start < label.size() && is_ipxe_blank(label[word_start])) ++word_start;
    std::size_t word_end = word_start;
    while (word_end < label.size() && !is_ipxe_blank(label[word_end])) ++word_end;
    std::string_view blanks(label.data() + at, word_start - at);
    std::string_view word(label.data() + word_start, word_end - word_start);
    at = word_end;
    if (word.empty()) break;
    if (out.empty()) {
      while (!word.empty() && word.front() == '#') word.remove_prefix(1);
      if (word.empty()) continue;
      join_next = ends_command(word);
      out = word;
    } else {
      if (!join_next && !is_active_word(word)) out += blanks;
      join_next = false;
      out += word;
    }
  }
  return ends_command(out) ? "" : out;
}

// iPXE reads a line only up to a NUL, so one ends it as a line break does.
bool breaks_line(char c) { return c == '\r' || c == '\n' || c == '\0'; }

}  // namespace

std::string ipxe_safe_label(const std::string& value) {
  std::string joined;
  joined.reserve(value.size());
  for (std::size_t at = 0; at < value.size();) {
    if (breaks_line(value[at])) {
      joined += ' ';
      while (at < value.size() && breaks_line(value[at])) ++at;
    } else {
      joined += value[at++];
    }
  }
  // Removed until none is left, so that "$${{" cannot leave a "${" behind.
  for (std::size_t found = joined.find("${"); found != std::string::npos; found = joined.find("${"))
    joined.erase(found, 2);
  // iPXE continues a line that ends in a backslash with the next one: a label at the end of its
  // line would swallow the script's next line.
  std::string label = trim(joined);
  while (!label.empty() && label.back() == '\\') label = trim(label.substr(0, label.size() - 1));
  return inert_words(label);
}

}  // namespace tarnbeck
