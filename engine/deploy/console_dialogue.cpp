#include "deploy/console_dialogue.h"

#include <optional>
#include <stdexcept>

#include "base/text.h"
#include "platform/console_echo.h"

namespace tarnbeck {

std::string ConsoleDialogue::ask(const std::string& prompt) {
  out_ << prompt << std::flush;
  std::string answer;
  if (!std::getline(in_, answer)) throw std::runtime_error("No answer: the input ended");
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer;
}

std::string ConsoleDialogue::ask_trimmed(const std::string& prompt) { return trim(ask(prompt)); }

std::string ConsoleDialogue::ask_secret(const std::string& prompt) {
  std::optional<platform::ConsoleEchoOff> hidden;
  if (console_input_) hidden.emplace();
  std::string answer = ask_trimmed(prompt);
  hidden.reset();
  if (console_input_) out_ << "\n";
  return answer;
}

}  // namespace tarnbeck
