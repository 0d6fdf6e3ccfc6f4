/*
 * Finds the WinPE image and boot support files of a repair ISO and copies them out, whether the
 * ISO is mounted as a folder or read through 7-Zip. The searches see only a DiagnosticTree, which
 * looks up a path, lists files and copies one out. A path returned by file() or files() is the
 * tree's stored spelling, and that is what copy_out() and shown() expect. Searches try the usual
 * places first and list the whole tree only when those fail.
 */
#include "media/diagnostic_tree.h"

#include <atomic>
#include <set>
#include <system_error>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "media/iso_image_reader.h"
#include "media/whole_file_copy.h"
#include "platform/process_info.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

// "\" counts as "/"; slashes at either end are dropped.
std::string normal_relative(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  std::size_t first = text.find_first_not_of('/');
  if (first == std::string::npos) return "";
  // "\EFI\Boot\" becomes "/EFI/Boot/"; first is 1 and the last other character is at 8, so 8
  // characters remain: "EFI/Boot".
  return text.substr(first, text.find_last_not_of('/') - first + 1);
}

std::string generic_text(const fs::path& path) {
  std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

class FolderTree : public DiagnosticTree {
 public:
  explicit FolderTree(fs::path root) : root_(std::move(root)) {}

  std::optional<std::string> file(const std::string& relative) override {
    std::error_code error;
    // An error while checking counts as an absent file. The result repeats the spelling asked for,
    // which may differ from the one on disk where the file system ignores case.
    if (fs::is_regular_file(root_ / utf8_path(relative), error)) return relative;
    return std::nullopt;
  }

  std::vector<TreeFile> files() override {
    std::vector<TreeFile> found;
    std::error_code error;
    fs::recursive_directory_iterator it(root_, error), end;
    for (; !error && it != end; it.increment(error)) {
      // Problems with a single entry are kept apart from error, which controls the walk and would
      // end it.
      std::error_code ignored;
      if (!it->is_regular_file(ignored)) continue;
      found.push_back({generic_text(it->path().lexically_relative(root_)), it->file_size(ignored)});
    }
    // A walk that broke off throws, so callers never take a partial list for the full contents.
    if (error) throw std::system_error(error, "Could not list the files of " + path_text(root_));
    return found;
  }

  void copy_out(const std::string& stored, const fs::path& target) override {
    copy_file_whole(root_ / utf8_path(stored), target);
  }

  std::string shown(const std::string& stored) const override {
    return path_text((root_ / utf8_path(stored)).make_preferred());
  }

 private:
  fs::path root_;
};

// Keeps a reference to the reader, which must therefore outlive the tree.
class IsoTree : public DiagnosticTree {
 public:
  IsoTree(IsoImageReader& reader, fs::path iso) : reader_(reader), iso_(std::move(iso)) {}

  std::optional<std::string> file(const std::string& relative) override {
    const std::vector<std::string>& stored = reader_.files();
    // An exact match wins over one that differs in case. The second pass returns the ISO's own
    // spelling, because extraction needs the stored name.
    for (const auto& path : stored)
      if (path == relative) return path;
    const std::string wanted = to_lower_ascii(relative);
    for (const auto& path : stored)
      if (to_lower_ascii(path) == wanted) return path;
    return std::nullopt;
  }

  std::vector<TreeFile> files() override {
    std::vector<TreeFile> found;
    for (const IsoEntry& entry : reader_.entries()) found.push_back({entry.path, entry.size});
    return found;
  }

  // 7-Zip writes the file below a scratch folder beside the target, from where it takes the
  // target's name.
  void copy_out(const std::string& stored, const fs::path& target) override {
    static std::atomic<unsigned> serial{0};
    // The process ID separates running programs and the counter separates calls within one, so two
    // extractions into the same folder do not share a scratch folder.
    fs::path scratch = target.parent_path() /
                       (".extract-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(serial++));
    try {
      reader_.extract_file(stored, scratch);
      move_file_whole(scratch / utf8_path(stored), target);
    } catch (...) {
      // Cleanup errors are dropped so that the caller receives the original failure.
      std::error_code ignored;
      remove_tree(scratch, ignored);
      throw;
    }
    // The target is already in place, so a scratch folder that cannot be removed does not fail the
    // copy.
    std::error_code ignored;
    remove_tree(scratch, ignored);
  }

  std::string shown(const std::string& stored) const override { return path_text(iso_) + "/" + stored; }

 private:
  IsoImageReader& reader_;
  fs::path iso_;
};

std::string file_name_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The candidates are in order of preference, and whichever is found gets the target name in the
// image folder.
struct SupportFile {
  const char* target;
  std::vector<std::string> candidates;
};

const std::vector<SupportFile>& support_files() {
  static const std::vector<SupportFile> table = {
      {"bootx64.efi", {"EFI/Boot/bootx64.efi", "EFI/Microsoft/Boot/bootmgfw.efi", "bootx64.efi", "bootmgfw.efi"}},
      // wimboot.arm64 starts ARM64 WinPE through its own boot manager.
      {"bootaa64.efi", {"EFI/Boot/bootaa64.efi", "bootaa64.efi"}},
      {"BCD", {"Boot/BCD", "EFI/Microsoft/Boot/BCD", "BCD"}},
      {"boot.sdi", {"Boot/boot.sdi", "Sources/boot.sdi", "boot.sdi"}},
  };
  return table;
}

}  // namespace

std::unique_ptr<DiagnosticTree> folder_tree(const fs::path& root) { return std::make_unique<FolderTree>(root); }

std::unique_ptr<DiagnosticTree> iso_tree(IsoImageReader& reader, const fs::path& iso) {
  return std::make_unique<IsoTree>(reader, iso);
}

std::optional<std::string> find_winpe_wim(DiagnosticTree& tree) {
  for (const char* usual : {"sources/boot.wim", "Sources/boot.wim", "boot.wim"})
    if (auto found = tree.file(usual)) return found;

  // Outside the usual places the name decides first and the size second. With winpe.wim of 300 MB
  // and data.wim of 900 MB, winpe.wim wins because its name contains "pe".
  std::vector<TreeFile> images, preferred;
  for (TreeFile& file : tree.files()) {
    const std::string name = to_lower_ascii(file_name_of(file.path));
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.substr(dot) != ".wim" || name.rfind("install", 0) == 0) continue;
    const std::string stem = name.substr(0, dot);
    // The copy into preferred has to come before the move below, which empties file.
    if (stem.find("boot") != std::string::npos || stem.find("pe") != std::string::npos) preferred.push_back(file);
    images.push_back(std::move(file));
  }
  const std::vector<TreeFile>& pool = preferred.empty() ? images : preferred;
  const TreeFile* largest = nullptr;
  // On equal size the image listed first stays.
  for (const TreeFile& file : pool)
    if (!largest || file.size > largest->size) largest = &file;
  if (!largest) return std::nullopt;
  return largest->path;
}

std::optional<fs::path> find_winpe_wim(const fs::path& root) {
  // The temporary tree lives until the end of this statement, and the result is a string of its
  // own.
  auto found = find_winpe_wim(*folder_tree(root));
  if (!found) return std::nullopt;
  return root / utf8_path(*found);
}

// Direct lookups follow the order of the candidates. The listing afterwards ignores letter case,
// and there the first match in the tree's order wins.
std::optional<std::string> find_diagnostic_iso_file(DiagnosticTree& tree, const std::vector<std::string>& candidates) {
  std::set<std::string> wanted;
  for (const std::string& candidate : candidates) {
    const std::string relative = normal_relative(candidate);
    if (auto found = tree.file(relative)) return found;
    wanted.insert(to_lower_ascii(relative));
  }
  // A tree that cannot be listed counts as one without the file.
  try {
    for (const TreeFile& file : tree.files())
      if (wanted.count(to_lower_ascii(file.path))) return file.path;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<fs::path> find_diagnostic_iso_file(const fs::path& root, const std::vector<std::string>& candidates) {
  auto found = find_diagnostic_iso_file(*folder_tree(root), candidates);
  if (!found) return std::nullopt;
  return root / utf8_path(*found);
}

// Returns each copied target with its source as shown to users. A support file that is not found
// is left out, while a failed copy throws and leaves the files copied before it in place.
std::map<std::string, std::string> copy_diagnostic_boot_support(DiagnosticTree& tree, const fs::path& image_folder) {
  std::map<std::string, std::string> copied;
  for (const SupportFile& support : support_files()) {
    auto found = find_diagnostic_iso_file(tree, support.candidates);
    if (!found) continue;
    tree.copy_out(*found, image_folder / support.target);
    copied[support.target] = tree.shown(*found);
  }
  return copied;
}

std::map<std::string, std::string> copy_diagnostic_boot_support(const fs::path& root, const fs::path& image_folder) {
  return copy_diagnostic_boot_support(*folder_tree(root), image_folder);
}

}  // namespace tarnbeck
