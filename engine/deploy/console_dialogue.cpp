/*
 * Each question builds on the plainer one: a secret is a trimmed answer, and a trimmed answer is a
 * raw one.
 */
#include "deploy/console_dialogue.h"

#include <optional>

#include "base/console_prompt.h"
#include "base/text.h"
#include "platform/console_echo.h"

namespace tarnbeck {

std::string ConsoleDialogue::ask(const std::string& prompt) { return tarnbeck::ask(prompt, in_, out_); }

std::string ConsoleDialogue::ask_trimmed(const std::string& prompt) { return trim(ask(prompt)); }

std::string ConsoleDialogue::ask_secret(const std::string& prompt) {
  std::optional<platform::ConsoleEchoOff> hidden;
  if (console_input_) hidden.emplace();
  std::string answer = ask_trimmed(prompt);
  // Echo returns before the line break, which replaces the unseen one from Enter.
  hidden.reset();
  if (console_input_) out_ << "\n";
  return answer;
}

}  // namespace tarnbeck
