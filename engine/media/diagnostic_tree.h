#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"

namespace tarnbeck {

class IsoImageReader;

// One file below the root of a diagnostic ISO: its path relative to the root with "/" between the
// parts, as the tree stores it, and its size.
struct TreeFile {
  std::string path;
  std::uint64_t size = 0;
};

// The file system of a diagnostic ISO, whether Windows mounted it as a drive or 7-Zip reads it
// without mounting.
class DiagnosticTree {
 public:
  virtual ~DiagnosticTree() = default;

  // The stored path of the file at `relative` ("/" between the parts), matched as the tree's own
  // file system matches names; none when it is not a file.
  virtual std::optional<std::string> file(const std::string& relative) = 0;
  // Every file below the root, in the order a walk meets them. Fails when the walk fails.
  virtual std::vector<TreeFile> files() = 0;
  // Copies the file (a stored path) with its modification time to the target, replacing it; the
  // target is never seen half-written.
  virtual void copy_out(const std::string& stored, const std::filesystem::path& target) = 0;
  // The file as a user finds it: "E:\sources\boot.wim", or the ISO's path and the stored path.
  virtual std::string shown(const std::string& stored) const = 0;
};

// A mounted volume or any folder on disk.
std::unique_ptr<DiagnosticTree> folder_tree(const std::filesystem::path& root);
// An ISO read through 7-Zip; files of equal names in other letter cases are found as Windows
// finds them on a mounted volume.
std::unique_ptr<DiagnosticTree> iso_tree(IsoImageReader& reader, const std::filesystem::path& iso);

// The WinPE image of a diagnostic ISO: sources/boot.wim (the folder also tried as "Sources"),
// then boot.wim at the root, else the largest .wim below the root whose name does not begin
// with "install", those named with "boot" or "pe" preferred. Returns the stored path.
std::optional<std::string> find_winpe_wim(DiagnosticTree& tree);
std::optional<std::filesystem::path> find_winpe_wim(const std::filesystem::path& root);

// The first candidate that is a file, else the first file of a walk whose path matches a
// candidate without regard to letter case ("\" counts as "/"; slashes at either end are
// ignored). A walk that fails finds nothing.
std::optional<std::string> find_diagnostic_iso_file(DiagnosticTree& tree, const std::vector<std::string>& candidates);
std::optional<std::filesystem::path> find_diagnostic_iso_file(const std::filesystem::path& root,
                                                              const std::vector<std::string>& candidates);

// Copies bootx64.efi, bootaa64.efi, BCD and boot.sdi, each found on the tree by its candidate paths, into the
// image folder under those names. Returns the target names copied with the file each came from.
std::map<std::string, std::string> copy_diagnostic_boot_support(DiagnosticTree& tree,
                                                                const std::filesystem::path& image_folder);
std::map<std::string, std::string> copy_diagnostic_boot_support(const std::filesystem::path& root,
                                                                const std::filesystem::path& image_folder);

}  // namespace tarnbeck
