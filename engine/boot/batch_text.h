#pragma once

#include <string>

namespace tarnbeck {

// Text for the rest of an "echo" or "title" line of a batch file, escaped so that the command
// processor shows it exactly as given and runs, redirects or expands nothing: "^" goes before
// & | < > ^ ( ) and the double quote, "%" is doubled, and control characters other than tab
// become "?". Text without them is unchanged.
std::string batch_echo_text(const std::string& text);

}  // namespace tarnbeck
