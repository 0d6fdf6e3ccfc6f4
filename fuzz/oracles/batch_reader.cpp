/*
 * Models how cmd.exe turns a raw batch line into the text its commands receive, counting the
 * special characters that take effect on the way. A file is first cut into lines. Each line then
 * goes through read_batch_line, in file order because the block depth carries over from one to the
 * next, and shown_text or quoted_assignment picks a command's payload out of the result. Percent
 * references are replaced before carets, quotes and operators are looked at, so characters from a
 * variable's value are parsed like typed ones.
 */
#include "oracles/batch_reader.h"

#include <cctype>

namespace tarnbeck::fuzz {
namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Ends the command word (cmd's token delimiters).
bool is_delimiter(char c) { return is_blank(c) || c == ',' || c == ';' || c == '='; }

// Phase one: "%%" is one "%"; every other "%" starts a reference that is replaced (a variable
// that is not set gives nothing), and a "%" without a closing one vanishes.
std::string expand_percents(std::string_view line, const BatchEnvironment& environment, int& expansions) {
  std::string out;
  for (std::size_t at = 0; at < line.size();) {
    if (line[at] != '%') {
      out += line[at++];
      continue;
    }
    if (at + 1 < line.size() && line[at + 1] == '%') {
      out += '%';
      at += 2;
      continue;
    }
    // Counted before the form of the reference is known, so an unset variable or a vanishing "%"
    // counts too.
    ++expansions;
    if (at + 1 >= line.size()) break;
    const char next = line[at + 1];
    if (std::isdigit(static_cast<unsigned char>(next)) || next == '*' || next == '~') {
      at += 2;  // no arguments are given to the script
      continue;
    }
    const std::size_t close = line.find('%', at + 1);
    // Without a closing mark just this "%" is dropped and the rest stays: `50% off` becomes `50
    // off`.
    if (close == std::string_view::npos) {
      ++at;
      continue;
    }
    const std::string_view name = line.substr(at + 1, close - at - 1);
    if (name.find(':') == std::string_view::npos) {
      auto found = environment.find(upper(name));
      if (found != environment.end()) out += found->second;
    }
    at = close + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string> batch_file_lines(std::string_view file) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < file.size()) {
    // The terminator is left out but a CR before it stays, and a final LF adds no empty line:
    // "a\r\nb\n" gives "a\r" and "b".
    std::size_t end = file.find_first_of(std::string_view("\n\x1A", 2), at);
    if (end == std::string_view::npos) end = file.size();
    lines.emplace_back(file.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

BatchLine read_batch_line(std::string_view raw, const BatchEnvironment& environment, int& depth) {
  BatchLine line;
  std::string expanded = expand_percents(raw, environment, line.expansions);
  std::string text;
  // CRs go after expansion, so those from variable values go too, and before parsing, so a caret
  // ahead of a line's final CR counts as the last character.
  for (char c : expanded)
    if (c != '\r') text += c;

  // Quote state starts afresh on each call, so an unclosed quote hides special characters up to
  // the end of its own line and no further.
  bool quoted = false;
  // The first word of the current command decides where "(" opens a block.
  std::string word;
  bool word_ended = false;
  auto start_command = [&] {
    word.clear();
    word_ended = false;
  };
  // A character taken as it stands: into the line's text and the command's first word.
  auto literal = [&](char c) {
    line.text += c;
    if (word_ended) return;
    // Leading delimiters and "@" are skipped, so `@ echo` still yields the word `echo`; the first
    // delimiter after that freezes it.
    if (is_delimiter(c) || (word.empty() && c == '@')) {
      if (!word.empty()) word_ended = true;
      return;
    }
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (quoted) {
      line.text += c;
      if (c == '"') {
        quoted = false;
        ++line.quote_toggles;
      }
      continue;
    }
    switch (c) {
      case '^':
        // The next character is consumed here and skips the switch, so `^&` adds no separator and
        // `^"` opens no quote.
        if (at + 1 < text.size()) {
          literal(text[++at]);
        } else {
          line.continued = true;
        }
        break;
      case '"':
        quoted = true;
        ++line.quote_toggles;
        literal(c);
        break;
      case '&':
      case '|':
        ++line.separators;
        // A doubled operator counts once, and the blank put in its place keeps the words on both
        // sides apart.
        if (at + 1 < text.size() && text[at + 1] == c) ++at;
        line.text += ' ';
        start_command();
        break;
      case '<':
      case '>':
        ++line.redirections;
        if (at + 1 < text.size() && text[at + 1] == c) ++at;
        line.text += ' ';
        break;
      case '(': {
        // `if x (` opens a block, while the parenthesis in `echo (` or `if x(` stays text.
        const bool opens = word.empty() || ((word == "if" || word == "else" || word == "for") && at > 0 &&
                                            is_blank(text[at - 1]));
        if (opens) {
          ++depth;
          ++line.blocks;
          start_command();
        } else {
          literal(c);
        }
        break;
      }
      case ')':
        if (depth > 0) {
          --depth;
          ++line.blocks;
          start_command();
        } else {
          literal(c);
        }
        break;
      default:
        literal(c);
    }
  }
  return line;
}

std::optional<std::string> shown_text(const BatchLine& line, std::string_view command) {
  const std::string& text = line.text;
  // Requiring a longer text guarantees a character after the command word: bare `echo` gives
  // nothing, and `echo  hi` with two blanks keeps the second.
  if (text.size() <= command.size() || upper(text.substr(0, command.size())) != upper(command) ||
      !is_delimiter(text[command.size()]))
    return std::nullopt;
  return text.substr(command.size() + 1);
}

std::optional<std::pair<std::string, std::string>> quoted_assignment(const BatchLine& line) {
  const std::string& text = line.text;
  if (text.size() < 4 || upper(text.substr(0, 3)) != "SET" || !is_delimiter(text[3])) return std::nullopt;
  std::size_t at = 4;
  while (at < text.size() && is_delimiter(text[at])) ++at;
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  // Searching from the end keeps inner quotes in the value: `set "A=b"c" d` gives A and `b"c`.
  const std::size_t last = text.rfind('"');
  const std::string inner = text.substr(at + 1, last - at - 1);
  const std::size_t equals = inner.find('=');
  // A single quote makes `last` equal `at`; the length above then wraps and takes the rest of the
  // text, which is discarded here.
  if (last == at || equals == std::string::npos || equals == 0) return std::nullopt;
  return std::pair(inner.substr(0, equals), inner.substr(equals + 1));
}

}  // namespace tarnbeck::fuzz
