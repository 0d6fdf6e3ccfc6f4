/*
 * Lists the images of a WIM as Windows editions by reading their properties through wimlib. A
 * missing property gives an empty string or a default instead of an error, so a sparsely described
 * image still gets its entry; a WIM that cannot be opened throws.
 */
#include <wimlib.h>

#include <memory>
#include <stdexcept>

#include "base/paths.h"
#include "media/windows_editions.h"

namespace tarnbeck {
namespace {

// wimlib returns null for a property that is not set. A found value is copied, as its memory
// belongs to the library.
std::string property(WIMStruct* wim, int image, const char* name) {
  const wimlib_tchar* value = wimlib_get_image_property(wim, image, name);
  return value ? std::string(value) : std::string();
}

// "10.0.22621.1702", as Windows reports an image's version: major, minor, build and service
// pack build.
std::string version_text(WIMStruct* wim, int image) {
  std::string major = property(wim, image, "WINDOWS/VERSION/MAJOR");
  if (major.empty()) return "";
  std::string text = major;
  for (const char* part : {"WINDOWS/VERSION/MINOR", "WINDOWS/VERSION/BUILD", "WINDOWS/VERSION/SPBUILD"}) {
    // A missing part counts as 0, which keeps the four positions: major 10 and build 22621 alone
    // give "10.0.22621.0".
    std::string value = property(wim, image, part);
    text += "." + (value.empty() ? std::string("0") : value);
  }
  return text;
}

}  // namespace

std::vector<WindowsEdition> read_wim_editions(const std::filesystem::path& image) {
  WIMStruct* opened = nullptr;
  int code = wimlib_open_wim(path_text(image).c_str(), 0, &opened);
  if (code != 0) throw std::runtime_error(wimlib_get_error_string(static_cast<wimlib_error_code>(code)));
  std::unique_ptr<WIMStruct, void (*)(WIMStruct*)> wim(opened, wimlib_free);
  wimlib_wim_info info{};
  wimlib_get_wim_info(wim.get(), &info);
  std::vector<WindowsEdition> editions;
  // wimlib numbers images from 1, so the last index equals image_count.
  for (int index = 1; index <= static_cast<int>(info.image_count); ++index) {
    WindowsEdition edition;
    edition.index = index;
    edition.name = property(wim.get(), index, "NAME");
    if (edition.name.empty()) edition.name = "Image " + std::to_string(index);
    edition.description = property(wim.get(), index, "DESCRIPTION");
    std::string arch = property(wim.get(), index, "WINDOWS/ARCH");
    if (!arch.empty()) {
      // std::stoll throws on text that does not start with a number or does not fit; the raw text
      // is then kept as the architecture.
      try {
        edition.architecture = architecture_name(std::stoll(arch));
      } catch (const std::exception&) {
        edition.architecture = arch;
      }
    }
    edition.version = version_text(wim.get(), index);
    edition.edition_id = property(wim.get(), index, "WINDOWS/EDITIONID");
    editions.push_back(std::move(edition));
  }
  return editions;
}

}  // namespace tarnbeck
