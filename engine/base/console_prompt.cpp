#include "base/console_prompt.h"

#include <cstdlib>
#include <istream>
#include <ostream>
#include <stdexcept>

#include "base/paths.h"
#include "base/text.h"

namespace tarnbeck {

std::string ask(const std::string& prompt, std::istream& in, std::ostream& out) {
  out << prompt << std::flush;
  std::string answer;
  if (!std::getline(in, answer)) throw std::runtime_error("No answer: the input ended");
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer;
}

std::string unquoted_answer(const std::string& answer) {
  std::string text = trim(answer);
  std::size_t first = text.find_first_not_of('"');
  if (first == std::string::npos) return "";
  std::size_t last = text.find_last_not_of('"');
  return text.substr(first, last - first + 1);
}

std::filesystem::path user_path(const std::string& text) {
  std::string expanded = text;
  if (!text.empty() && text[0] == '~' && (text.size() == 1 || text[1] == '/' || text[1] == '\\')) {
#ifdef _WIN32
    const char* home = std::getenv("USERPROFILE");
#else
    const char* home = std::getenv("HOME");
#endif
    if (home && *home) expanded = std::string(home) + text.substr(1);
  }
  // An empty answer names the working folder, as "." would.
  if (expanded.empty()) return std::filesystem::current_path();
  return std::filesystem::absolute(utf8_path(expanded)).lexically_normal();
}

}  // namespace tarnbeck
