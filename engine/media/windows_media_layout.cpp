/*
 * Decides whether a tree is complete Windows installation media and which file is its install
 * image. The checks see a tree only through the three functions of a view, so one set of rules
 * serves a folder and a file list alike; folder_view() supplies the functions for a folder on
 * disk.
 */
#include "media/windows_media_layout.h"

#include <stdexcept>

#include "base/case_blind_path.h"
#include "base/paths.h"
#include "base/text.h"

namespace tarnbeck {
namespace {

bool is_split_part(const std::string& name) {
  std::string lower = to_lower_ascii(name);
  // 11 is the length of "install" plus ".swm", so the two parts cannot overlap. The size test must
  // come first, as substr would throw for a name shorter than 4.
  return lower.size() >= 11 && lower.rfind("install", 0) == 0 && lower.substr(lower.size() - 4) == ".swm";
}

}  // namespace

// The functions hold their own copy of `folder` and read the disk at each call, so the view may
// outlive the argument and sees later changes.
MediaTreeView folder_view(const std::filesystem::path& folder) {
  MediaTreeView view;
  view.shown = [folder](const std::string& relative) {
    return path_text((folder / utf8_path(relative)).lexically_normal());
  };
  view.has_file = [folder](const std::string& relative) {
    return find_file_ignoring_case(folder, relative).has_value();
  };
  view.source_files = [folder] {
    std::vector<std::string> names;
    std::optional<std::filesystem::path> sources = find_ignoring_case(folder, "sources");
    // A missing sources folder gives an empty list, not an error.
    if (!sources) return names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(*sources, error), end; !error && it != end; it.increment(error))
      if (it->is_regular_file(error)) names.push_back(path_text(it->path().filename()));
    return names;
  };
  return view;
}

// The outer loop runs over the wanted names, so priority beats list order: {"install.esd",
// "Install.WIM"} gives "Install.WIM", in its original spelling.
std::optional<std::string> install_image_name(const std::vector<std::string>& source_files) {
  // Windows media file names are matched without regard to letter case, as Windows does.
  for (const char* exact : {"install.wim", "install.esd", "install.swm"})
    for (const auto& name : source_files)
      if (to_lower_ascii(name) == exact) return name;
  std::optional<std::string> first;
  for (const auto& name : source_files)
    if (is_split_part(name) && (!first || to_lower_ascii(name) < to_lower_ascii(*first))) first = name;
  return first;
}

std::optional<std::filesystem::path> windows_install_image(const std::filesystem::path& media_folder) {
  auto name = install_image_name(folder_view(media_folder).source_files());
  if (!name) return std::nullopt;
  // A name can only have come from a sources folder that was found, so this second lookup is used
  // without a test.
  return *find_ignoring_case(media_folder, "sources") / utf8_path(*name);
}

void validate_media_tree(const MediaTreeView& tree) {
  std::string missing;
  for (const char* needed : {"setup.exe", "sources/boot.wim"})
    if (!tree.has_file(needed)) missing += (missing.empty() ? "" : ", ") + tree.shown(needed);
  // Missing files are reported together and before the install image is looked for.
  if (!missing.empty())
    throw std::runtime_error("This is not complete Windows installation media. Missing: " + missing);
  if (!install_image_name(tree.source_files()))
    throw std::runtime_error("No install.wim, install.esd or split install*.swm image was found in sources");
}

void validate_windows_media(const std::filesystem::path& folder) {
  std::error_code error;
  // With the error code, a path that cannot be examined counts as not found.
  if (!std::filesystem::is_directory(folder, error))
    throw std::runtime_error("Windows media folder was not found: " + path_text(folder));
  validate_media_tree(folder_view(folder));
}

}  // namespace tarnbeck
