/*
 * Turns client text into an edition index held as normalised digits, so that comparing works on
 * strings and cannot overflow. Both factories end in from_digits, which answers an empty index for
 * unusable input.
 */
#include "library/edition_index.h"

#include <algorithm>

#include "base/text.h"

namespace tarnbeck {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

EditionIndex EditionIndex::from_digits(std::string_view digits) {
  EditionIndex index;
  if (!all_digits(digits)) return index;
  // "006" becomes "6"; with zeros alone nothing is found and the index stays empty.
  std::size_t first = digits.find_first_not_of('0');
  if (first != std::string_view::npos) index.digits_ = std::string(digits.substr(first));
  return index;
}

EditionIndex EditionIndex::from_query(std::string_view text) {
  std::string value = trim(text);
  std::string_view digits = value;
  // Removes a single plus, so "++6" still fails the digit check.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  return from_digits(digits);
}

bool EditionIndex::is(long long index) const { return !empty() && index > 0 && digits_ == std::to_string(index); }

}  // namespace tarnbeck
