// Input: what 7-Zip prints for "7zz l -slt -ba" on an ISO, which names whatever the image holds.
// Checks the listing parser against a record reader written here, the error summary's bound,
// the ISO view's lookups, and that no listed name can make an extraction land outside its folder.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "media/diagnostic_tree.h"
#include "media/iso_image_reader.h"
#include "test_support/fake_host.h"

namespace tarnbeck {
namespace {

// A listing as 7-Zip writes it: records that each start with a "Path = " line, then "Name = value"
// lines; a folder says "Folder = +" or has attributes that start with D.
struct Record {
  std::string path;
  std::uint64_t size = 0;
  bool folder = false;
};

std::optional<std::uint64_t> decimal(const std::string& text) {
  if (text.empty()) return std::nullopt;
  unsigned __int128 value = 0;  // leading zeros allowed, however many
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > UINT64_MAX) return std::nullopt;
  }
  return static_cast<std::uint64_t>(value);
}

std::vector<Record> read_records(const std::string& listing) {
  std::vector<Record> records;
  std::size_t at = 0;
  while (at <= listing.size()) {
    std::size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t equals = line.find(" = ");
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals), value = line.substr(equals + 3);
    if (name == "Path") {
      records.push_back({value});
    } else if (!records.empty()) {
      if (name == "Size") records.back().size = decimal(value).value_or(0);
      if ((name == "Folder" && value == "+") || (name == "Attributes" && !value.empty() && value[0] == 'D'))
        records.back().folder = true;
    }
  }
  return records;
}

std::string with_slashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// A path that stays below the folder it is joined to.
bool stays_inside(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (path.compare(at, slash - at, "..") == 0 && slash - at == 2) return false;
    at = slash + 1;
  }
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Every line that is not blank reads "Name = value", the name made of letters and blanks.
bool only_records(const std::string& listing) {
  std::size_t at = 0;
  while (at < listing.size()) {
    std::size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    std::size_t first = at;
    while (first < end && is_blank(listing[first])) ++first;
    at = end + 1;
    if (first == end) continue;
    const std::size_t equals = listing.find(" = ", first);
    if (equals == std::string::npos || equals >= end) return false;
    for (std::size_t i = first; i < equals; ++i) {
      const char c = listing[i];
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ')) return false;
    }
  }
  return true;
}

bool equal_but_for_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void check_parser(const std::string& listing) {
  std::vector<Record> expected;
  for (const Record& record : read_records(listing))
    if (!record.folder && !record.path.empty()) expected.push_back(record);
  const auto entries = parse_seven_zip_entries(listing);
  FUZZ_REQUIRE(entries.size() == expected.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    FUZZ_REQUIRE(entries[i].path == with_slashes(expected[i].path));
    FUZZ_REQUIRE(entries[i].size == expected[i].size);
  }
  const auto files = parse_seven_zip_listing(listing);
  FUZZ_REQUIRE(files.size() == entries.size());

  const std::string errors = seven_zip_errors(listing);
  FUZZ_REQUIRE(errors.size() <= 500 + std::string("…").size());
  // Records are never errors, however many a damaged image lists.
  if (only_records(listing)) FUZZ_REQUIRE(errors.empty());
}

void check_view(const std::string& listing, const std::filesystem::path& scratch) {
  testing::FakeHost host(false);
  host.with_program("7zz").answer(0, listing);
  IsoImageReader reader(host, scratch / "image.iso");
  auto tree = iso_tree(reader, scratch / "image.iso");
  const auto files = tree->files();
  for (const char* wanted : {"sources/boot.wim", "SOURCES/BOOT.WIM", "efi/boot/bootx64.efi"}) {
    auto found = tree->file(wanted);
    if (found) FUZZ_REQUIRE(equal_but_for_case(*found, wanted));
  }
  if (auto winpe = find_winpe_wim(*tree)) {
    bool listed = false;
    for (const TreeFile& file : files) listed = listed || file.path == *winpe;
    FUZZ_REQUIRE(listed);
  }
  // Every listed name is either refused or extracted below the folder 7-Zip is given.
  for (std::size_t i = 0; i < files.size() && i < 8; ++i) {
    const std::size_t runs_before = host.runs().size();
    host.answer(0, "");
    try {
      reader.extract_file(files[i].path, scratch / "out");
    } catch (const std::runtime_error&) {
    }
    if (host.runs().size() > runs_before) FUZZ_REQUIRE(stays_inside(files[i].path));
    std::filesystem::remove_all(scratch / "out");
  }
}

}  // namespace
}  // namespace tarnbeck

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnbeck;
  static fuzz::ScratchFolder scratch;
  const std::string listing(reinterpret_cast<const char*>(data), size);
  try {
    check_parser(listing);
    check_view(listing, scratch.path());
  } catch (const std::exception& exception) {
    fuzz::escaped(exception);
  }
  return 0;
}
