/*
 * Chooses one imported Windows installer from the image catalog. A wanted ID is looked up
 * directly, without touching the streams; otherwise a numbered list is printed and one line of
 * input is read. A choice that leads nowhere ends in an exception whose text is meant for the
 * user.
 */
#include "library/windows_media_picker.h"

#include <charconv>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "base/text.h"

namespace tarnbeck {
namespace {

std::vector<BootImage> windows_media_entries(const Settings& settings) {
  std::vector<BootImage> entries;
  for (BootImage& image : scan_images(settings))
    if (image.image_type == ImageType::windows_media) entries.push_back(std::move(image));
  return entries;
}

}  // namespace

std::string media_id_of(const BootImage& image) { return image.media_id.empty() ? image.image_id : image.media_id; }

BootImage select_windows_media(const Settings& settings, const std::optional<std::string>& wanted, std::istream& in,
                               std::ostream& out) {
  std::vector<BootImage> entries = windows_media_entries(settings);
  if (entries.empty()) throw std::runtime_error("No complete Windows installers have been imported");
  if (wanted) {
    // The first entry that matches by either ID wins, in catalog order.
    for (const BootImage& image : entries)
      if (image.image_id == *wanted || image.media_id == *wanted) return image;
    throw std::runtime_error("Windows media was not found: " + *wanted);
  }
  out << "\nAvailable Windows installers:\n";
  for (std::size_t i = 0; i < entries.size(); ++i)
    out << "  " << (i + 1) << ". " << entries[i].name << " (" << entries[i].editions.size() << " editions)\n";
  out << "Select installer number: " << std::flush;
  std::string answer;
  // At the end of the input the answer stays empty and is refused below.
  std::getline(in, answer);
  answer = trim(answer);
  long long number = 0;
  auto [end, error] = std::from_chars(answer.data(), answer.data() + answer.size(), number);
  // Comparing the end position rejects "1.5", where parsing stops after the 1. A number too large
  // for long long sets the error and gets the same message.
  if (answer.empty() || error != std::errc() || end != answer.data() + answer.size())
    throw std::runtime_error("Enter a valid installer number");
  // The list counts from 1, so the range is checked before subtracting 1 for the position.
  if (number < 1 || number > static_cast<long long>(entries.size()))
    throw std::runtime_error("Installer number is out of range");
  return entries[static_cast<std::size_t>(number - 1)];
}

}  // namespace tarnbeck
