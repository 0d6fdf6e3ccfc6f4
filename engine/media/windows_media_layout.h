#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnbeck {

// What the checks of a Windows media tree need to know about it, whether it is a folder on disk
// or the file list of an ISO image read without mounting it.
struct MediaTreeView {
  // How a path inside the tree is shown in messages ("D:\\sources\\boot.wim").
  std::function<std::string(const std::string& relative)> shown;
  // True when the file exists ("setup.exe", "sources/boot.wim"), its name matched without letter
  // case as Windows matches it.
  std::function<bool(const std::string& relative)> has_file;
  // Names of the files directly in the sources folder (whatever the case of its name).
  std::function<std::vector<std::string>()> source_files;
};

MediaTreeView folder_view(const std::filesystem::path& folder);

// Fails with the message for the user when the tree is not complete Windows installation
// media: setup.exe, sources/boot.wim and an install image are needed.
void validate_media_tree(const MediaTreeView& tree);
// A media folder on disk; a path that is not a folder fails with its own message.
void validate_windows_media(const std::filesystem::path& folder);

// The install image's name in the sources folder: install.wim, install.esd or install.swm,
// else the alphabetically first install*.swm (the first part of a split image), else none.
std::optional<std::string> install_image_name(const std::vector<std::string>& source_files);
std::optional<std::filesystem::path> windows_install_image(const std::filesystem::path& media_folder);

}  // namespace tarnbeck
