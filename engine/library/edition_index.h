#pragma once

#include <string>
#include <string_view>

namespace tarnbeck {

// The index of a Windows edition as a client named it: decimal digits of any length, carried as
// text so that no conversion turns one index into another. Leading zeros are dropped, and an
// index of zero is no index at all. It need not be one of the image's editions.
class EditionIndex {
 public:
  EditionIndex() = default;

  // From a run of decimal digits, such as the one a route captured.
  static EditionIndex from_digits(std::string_view digits);
  // From the edition query of a setup URL: decimal digits, optionally with a leading "+" and
  // blanks around them; anything else (a sign "-" included) gives no index.
  static EditionIndex from_query(std::string_view text);

  bool empty() const { return digits_.empty(); }
  const std::string& digits() const { return digits_; }
  // True when this index names the edition with that number.
  bool is(long long index) const;

 private:
  std::string digits_;
};

}  // namespace tarnbeck
