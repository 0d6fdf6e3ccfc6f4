/*
 * Diagnostic messages go to standard output and are answered at once with answer_ok.
 */
#include <iostream>

#include "platform/dialogs.h"

namespace tarnbeck::platform {

int diagnostic_message(const std::string& text, const std::string&, unsigned) {
  std::cout << text << std::endl;
  return answer_ok;
}

void hide_diagnostic_console() {}

}  // namespace tarnbeck::platform
