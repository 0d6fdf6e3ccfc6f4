#pragma once

#include <string>

namespace tarnbeck::platform {

// Message box styles and answers, with the values of the Windows API.
enum MessageStyle : unsigned {
  message_ok = 0x0,
  message_yes_no = 0x4,
  message_error = 0x10,
  message_warning = 0x30,
  message_information = 0x40,
  message_default_second = 0x100,
};
enum MessageAnswer : int { answer_ok = 1, answer_cancel = 2, answer_yes = 6, answer_no = 7 };

// A message box without owner; the button pressed. Without a desktop the text is printed on
// standard output and the answer is OK.
int diagnostic_message(const std::string& text, const std::string& title, unsigned style);

// Hides the engine process's own console window before a wizard shows its dialogs; nothing
// where the process has no console window.
void hide_diagnostic_console();

}  // namespace tarnbeck::platform
