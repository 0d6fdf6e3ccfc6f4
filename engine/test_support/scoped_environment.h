/*
 * Changes environment variables for the life of an object: each set saves the current value, or
 * its absence, before applying the new one, and the destructor plays the saved list back.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarnbeck::testing {

// Sets or removes environment variables for one test and restores them afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment() {
    // Newest first, so a variable set twice ends at its first value: from 1, set to 2 and then 3,
    // it goes back to 2 and then 1.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  // Nothing removes the variable.
  ScopedEnvironment& set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    // Copied at once, because the change below may invalidate the pointer from getenv.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
    return *this;
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // The C runtime keeps its own copy of the environment, so both are changed; an empty string
    // removes the variable there.
    _putenv_s(name.c_str(), value ? value->c_str() : "");
    SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
#else
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
#endif
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tarnbeck::testing
