#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tarnbeck {

// Collects the lines of a generated script; every line, the last included, gets the line end.
class ScriptLines {
 public:
  explicit ScriptLines(std::string_view line_end = "\n") : line_end_(line_end) {}

  ScriptLines& add(std::string_view line) {
    text_ += line;
    text_ += line_end_;
    return *this;
  }
  template <typename... More>
  ScriptLines& add(std::string_view line, More&&... more) {
    add(line);
    return add(std::forward<More>(more)...);
  }

  const std::string& text() const { return text_; }

 private:
  std::string line_end_;
  std::string text_;
};

}  // namespace tarnbeck
