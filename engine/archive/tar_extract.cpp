/*
 * Unpacks a .tar.gz in one pass: GzipStream inflates, TarReader yields members and Extraction
 * places them in the folder. Names and link targets are reduced to checked folder-relative
 * components before a path is built from them. Files and folders are written as they arrive, while
 * links are just recorded. Once the last member is read, install_links() turns the links into
 * copies, so a link may name a file that comes later in the archive.
 */
#include "archive/tar_extract.h"

#include <array>
#include <cctype>
#include <fstream>
#include <map>
#include <stdexcept>

#include "archive/gzip_stream.h"
#include "base/paths.h"
#include "archive/tar_reader.h"
#include "base/text.h"
#include "platform/shared_file.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

constexpr int max_link_hops = 32;
// Owner read and write (and search on folders) stay so that the folder can be emptied later.
constexpr unsigned kept_mode_bits = 0755;
constexpr unsigned file_owner_bits = 0600;
constexpr unsigned folder_owner_bits = 0700;

[[noreturn]] void refuse(const std::string& name, const std::string& reason) {
  throw std::runtime_error("The archive member \"" + name + "\" " + reason);
}

// Both slash kinds separate components, as they do on Windows; empty and "." components go.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  // The added slash flushes the last component, so "a/b" gives a and b without a special case
  // after the loop.
  for (char c : text + "/") {
    if (c != '/' && c != '\\') {
      part += c;
      continue;
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    part.clear();
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : "/") + part;
  return text;
}

// CON, NUL, COM1 and the like name devices on Windows whatever their extension.
bool is_windows_device_name(const std::string& component) {
  // Cuts at the first dot and trims, so "CON.txt" and "nul .tar.gz" both match.
  std::string stem = to_lower_ascii(trim(component.substr(0, component.find('.'))));
  static const std::array<const char*, 4> fixed = {"con", "prn", "aux", "nul"};
  for (const char* device : fixed)
    if (stem == device) return true;
  // The length test lets "com10" and "console" through; just com1 to com9 and lpt1 to lpt9 match
  // here.
  return stem.size() == 4 && (stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) && stem[3] >= '1' &&
         stem[3] <= '9';
}

std::string type_text(char type) {
  if (std::isprint(static_cast<unsigned char>(type))) return std::string("'") + type + "'";
  return "code " + std::to_string(static_cast<unsigned char>(type));
}

// Keeps the target folder and the pending links of one extraction. Call add() for the members in
// archive order, then install_links() once, as links are resolved against the complete set.
class Extraction {
 public:
  explicit Extraction(const fs::path& folder) : folder_(folder) {}

  void add(TarReader& reader, const TarMember& member);
  void install_links();

 private:
  struct Link {
    std::vector<std::string> path;
    std::string target;
  };

  // Joins the parts as they are, so they must have passed member_components() or link_components()
  // first.
  fs::path place(const std::vector<std::string>& parts) const;
  void write_file(TarReader& reader, const TarMember& member, const std::vector<std::string>& parts);
  void make_folder(const TarMember& member, const std::vector<std::string>& parts);
  std::string final_target(const std::string& key) const;

  fs::path folder_;
  std::map<std::string, Link> links_;  // by folder-relative path; the last member of a path wins
};

fs::path Extraction::place(const std::vector<std::string>& parts) const {
  fs::path path = folder_;
  for (const auto& part : parts) path /= utf8_path(part);
  return path;
}

void Extraction::add(TarReader& reader, const TarMember& member) {
  using Kind = TarMember::Kind;
  switch (member.kind) {
    case Kind::character_device:
    // refuse() never returns, so these cases do not fall through.
    case Kind::block_device: refuse(member.name, "is a device");
    case Kind::fifo: refuse(member.name, "is a pipe");
    case Kind::unsupported: refuse(member.name, "has the unsupported type " + type_text(member.type));
    default: break;
  }
  std::vector<std::string> parts = member_components(member.name);
  if (parts.empty()) {
    if (member.kind == Kind::directory) return;  // the top folder itself, as in "./"
    refuse(member.name, "has no file name");
  }
  std::string key = join(parts);
  if (member.kind == Kind::hard_link || member.kind == Kind::symbolic_link) {
    // A file already written under this path stays on disk until install_links() replaces it.
    links_[key] = Link{parts, join(link_components(member.name, member.link_target, member.kind == Kind::hard_link))};
    return;
  }
  // The later member wins: without this, an earlier link of the same path would overwrite the file
  // at the end.
  links_.erase(key);
  if (member.kind == Kind::directory)
    make_folder(member, parts);
  else
    write_file(reader, member, parts);
}

void Extraction::write_file(TarReader& reader, const TarMember& member, const std::vector<std::string>& parts) {
  fs::path target = place(parts);
  // An archive need not list a folder before the files in it.
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("Could not write " + path_text(target));
  reader.read_data([&](const char* data, std::size_t size) { out.write(data, static_cast<std::streamsize>(size)); });
  out.close();
  if (!out) throw std::runtime_error("Could not write " + path_text(target));
  // Set last, once the data is written. For example, 0444 & 0755 is 0444, and | 0600 gives 0644;
  // 06777 becomes 0755.
  fs::permissions(target, static_cast<fs::perms>((member.mode & kept_mode_bits) | file_owner_bits));
}

void Extraction::make_folder(const TarMember& member, const std::vector<std::string>& parts) {
  fs::path target = place(parts);
  fs::create_directories(target);
  // The owner bits also matter during extraction: a folder stored as 0555 becomes 0755, so later
  // members can still be written into it.
  fs::permissions(target, static_cast<fs::perms>((member.mode & kept_mode_bits) | folder_owner_bits));
}

// Follows links to links; empty when the chain does not end (a loop or too long).
std::string Extraction::final_target(const std::string& key) const {
  // With chained.efi -> shimx64.efi -> ipxe-shim.efi, the first hop finds shimx64.efi among the
  // links and the second finds no link for ipxe-shim.efi, which is returned. A pair of links
  // naming each other uses up all the hops.
  std::string target = links_.at(key).target;
  for (int hop = 0; hop < max_link_hops; ++hop) {
    auto next = links_.find(target);
    if (next == links_.end()) return target;
    target = next->second.target;
  }
  return {};
}

void Extraction::install_links() {
  for (const auto& [key, link] : links_) {
    std::string target = final_target(key);
    // An empty target is an endless chain or a link to the top folder itself; neither can be
    // copied.
    if (target.empty() || target == key) continue;
    // A final target is not itself a key of links_, so the copies do not depend on each other and
    // the map's order does not matter.
    fs::path source = place(split(target));
    std::error_code error;
    // Leaves out links to folders and to missing files; the error argument keeps a missing file
    // from throwing.
    if (!fs::is_regular_file(source, error)) continue;
    fs::path destination = place(link.path);
    fs::create_directories(destination.parent_path());
    // Removed first: overwrite_existing is not honoured by every standard library on Windows.
    fs::remove(destination, error);
    fs::copy_file(source, destination);
  }
}

}  // namespace

// Leading slashes vanish in split(), so "/a" lands inside the folder. The ":" test covers
// "C:evil.txt" as well as "C:\evil.txt", which splits into "C:" and "evil.txt".
std::vector<std::string> member_components(const std::string& name) {
  if (name.find('\0') != std::string::npos) refuse(name, "has a NUL character in its name");
  std::vector<std::string> parts = split(name);
  for (const auto& part : parts) {
    if (part == "..") refuse(name, "would leave the extraction folder through \"..\"");
    if (part.find(':') != std::string::npos) refuse(name, "has a drive-qualified name or a \":\" in its name");
    if (is_windows_device_name(part)) refuse(name, "names a Windows device");
  }
  return parts;
}

std::vector<std::string> link_components(const std::string& name, const std::string& target, bool hard_link) {
  if (target.empty()) refuse(name, "is a link without a target");
  // Must come before split(), which would drop the slash and turn "/etc/passwd" into the relative
  // path etc/passwd.
  if (target[0] == '/' || target[0] == '\\' || target.find(':') != std::string::npos)
    refuse(name, "links to the absolute path \"" + target + "\"");
  std::vector<std::string> resolved;
  // For the symbolic link a/b/link the walk starts at a/b, so "../c" gives a/c. A hard link starts
  // at the top, where the same target is refused.
  if (!hard_link) {
    resolved = member_components(name);
    if (!resolved.empty()) resolved.pop_back();
  }
  for (const auto& part : split(target)) {
    if (part != "..") {
      resolved.push_back(part);
    } else if (resolved.empty()) {
      refuse(name, "links outside the extraction folder: \"" + target + "\"");
    } else {
      resolved.pop_back();
    }
  }
  return resolved;
}

// The archive is opened before the folder is created, so an unreadable one leaves no folder
// behind. A failure later on leaves the members extracted so far in place, without links.
void extract_tar_gz(const fs::path& archive, const fs::path& folder) {
  std::error_code error;
  auto in = platform::open_for_reading(archive, error);
  if (!in) throw std::runtime_error("Could not read " + path_text(archive));
  GzipStream gzip(*in);
  TarReader reader(gzip);
  Extraction extraction(folder);
  fs::create_directories(folder);
  TarMember member;
  while (reader.next(member)) extraction.add(reader, member);
  extraction.install_links();
}

}  // namespace tarnbeck
