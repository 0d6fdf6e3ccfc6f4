/*
 * Reads a line from the user and turns typed text into a path. The three steps are independent:
 * ask returns the line, unquoted_answer strips it, and user_path makes it absolute.
 */
#include "base/console_prompt.h"

#include <istream>
#include <ostream>
#include <stdexcept>

#include "base/paths.h"
#include "platform/environment.h"
#include "base/text.h"

namespace tarnbeck {

std::string ask(const std::string& prompt, std::istream& in, std::ostream& out) {
  out << prompt << std::flush;
  std::string answer;
  if (!std::getline(in, answer)) throw std::runtime_error("No answer: the input ended");
  // getline removes only the LF, so a CR LF line end would leave its CR in the answer.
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
  // An empty answer names the working folder, as "." would.
  if (text.empty()) return std::filesystem::current_path();
  // Only a bare "~" or one before a slash means the home folder; "~other/x" stays an ordinary
  // name, as does "~" when no home folder is known.
  if (text[0] == '~' && (text.size() == 1 || text[1] == '/' || text[1] == '\\')) {
    if (auto home = platform::home_folder())
      return text.size() <= 2 ? home->lexically_normal() : (*home / utf8_path(text.substr(2))).lexically_normal();
  }
  return std::filesystem::absolute(utf8_path(text)).lexically_normal();
}

}  // namespace tarnbeck
