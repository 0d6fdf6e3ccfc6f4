/*
 * Takes a script apart in stages: the whole text to joined lines, a line to words, the words of
 * one command to options and positionals. The stages share no state. Separators and comment words
 * leave ipxe_words as ordinary words, so a caller has to apply ipxe_command_end and ipxe_comment
 * itself.
 */
#include "oracles/ipxe_reader.h"

namespace tarnbeck::fuzz {
namespace {

bool ipxe_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::vector<std::string> ipxe_lines(std::string_view script) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  while (at < script.size()) {
    std::size_t end = script.find('\n', at);
    if (end == std::string_view::npos) end = script.size();
    line.append(script.substr(at, end - at));
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A continuation at the end of the script completes no line.
    if (!line.empty() && line.back() == '\\') {
      // `line` is not cleared here, so the next round appends to it: "echo a\" followed by "b"
      // gives "echo ab".
      line.pop_back();
      continue;
    }
    // Cut only after joining, so a NUL also drops the continuation lines after it.
    lines.push_back(line.substr(0, line.find('\0')));
    line.clear();
  }
  return lines;
}

std::vector<std::string> ipxe_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && ipxe_space(line[at])) ++at;
    std::size_t start = at;
    while (at < line.size() && !ipxe_space(line[at])) ++at;
    if (at > start) words.emplace_back(line.substr(start, at - start));
  }
  return words;
}

bool ipxe_command_end(std::string_view word) { return word == "||" || word == "&&" || word == ";"; }

bool ipxe_comment(std::string_view word) { return !word.empty() && word.front() == '#'; }

// Each word must be non-empty, as ipxe_words makes them, because front() is read. With "--name" in
// `with_argument`, the words cmd --name x -- -y give the options --name and x and the positional
// -y.
IpxeArguments ipxe_arguments(const std::vector<std::string>& words, const std::set<std::string>& with_argument) {
  IpxeArguments arguments;
  std::size_t at = 1;
  while (at < words.size() && words[at].front() == '-') {
    if (words[at] == "--") {
      ++at;
      break;
    }
    arguments.options.push_back(words[at]);
    if (with_argument.count(words[at]) && at + 1 < words.size()) arguments.options.push_back(words[++at]);
    ++at;
  }
  for (; at < words.size(); ++at) arguments.positional.push_back(words[at]);
  return arguments;
}

}  // namespace tarnbeck::fuzz
