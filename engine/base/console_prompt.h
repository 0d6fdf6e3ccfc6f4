#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

namespace tarnbeck {

// Prints the prompt and reads one line, without its line end. Fails when the input has ended,
// so a wizard run without a console stops instead of taking empty answers.
std::string ask(const std::string& prompt, std::istream& in, std::ostream& out);

// A path as a user types or pastes it: blanks around it and the double quotes that Explorer's
// "Copy as path" adds are removed.
std::string unquoted_answer(const std::string& answer);

// The path with a leading "~" replaced by the user's home folder, made absolute against the
// working folder.
std::filesystem::path user_path(const std::string& text);

}  // namespace tarnbeck
