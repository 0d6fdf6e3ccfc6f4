// Input: one request target as the HTTP server receives it ("/path?query").
// Checks that a static file path, when one is returned, is a regular file whose real path lies
// inside the real HTTP root (which holds links to places outside it) and was named without
// "..", that decoding always gives valid UTF-8, and that the logged request line keeps the
// path and shows no token value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/confined_path.h"
#include "base/paths.h"
#include "fuzz_support.h"
#include "http/http_format.h"
#include "http/static_files.h"
#include "base/utf8.h"
#include "http/url.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

// scratch/root (files, a folder, links inside and out), scratch/root-link (a link to the root,
// handed over as the root every other time), scratch/root-sibling and scratch/outside.
struct Tree {
  fuzz::ScratchFolder scratch;
  fs::path root = scratch.path() / "root";
  fs::path root_link = scratch.path() / "root-link";
  fs::path real_root;

  Tree() {
    fs::create_directories(root / "boot");
    fs::create_directories(root / "images" / "winpe");
    fs::create_directories(scratch.path() / "outside");
    fs::create_directories(scratch.path() / "root-sibling");
    write_file(root / "index.html", "<p>x</p>");
    write_file(root / "boot" / "wimboot", "w");
    write_file(root / "images" / "winpe" / "boot.wim", "b");
    write_file(scratch.path() / "outside" / "secret.txt", "s");
    write_file(scratch.path() / "root-sibling" / "config.json", "{}");
    fs::create_symlink("index.html", root / "inside-link.html");
    fs::create_symlink("../outside/secret.txt", root / "outside-link.txt");
    fs::create_directory_symlink("../outside", root / "outside-folder");
    fs::create_directory_symlink("../root-sibling", root / "sibling");
    fs::create_directory_symlink("root", root_link);
    real_root = fs::canonical(root);
  }
};

const Tree& tree() {
  static Tree instance;
  return instance;
}

bool is_valid_utf8(const std::string& text) { return valid_utf8(text) == text; }

bool has_dot_dot_segment(std::string decoded) {
  std::replace(decoded.begin(), decoded.end(), '\\', '/');
  std::string_view rest = decoded;
  while (true) {
    std::size_t slash = rest.find('/');
    if (rest.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    rest.remove_prefix(slash + 1);
  }
}

void check_static_path(const std::string& path, bool through_link) {
  // The root as the server holds it: resolved once, here reached through a link every other time.
  static const auto root = confined_path(tree().root, "");
  static const auto root_through_link = confined_path(tree().root_link, "");
  FUZZ_REQUIRE(root && root_through_link && *root == tree().real_root && *root_through_link == tree().real_root);
  auto found = find_static_file(through_link ? *root_through_link : *root, path);
  if (!found) return;
  std::string text = path_text(found->path);
  FUZZ_REQUIRE(text.find('\0') == std::string::npos);
  FUZZ_REQUIRE(text.rfind(path_text(tree().real_root) + "/", 0) == 0);
  std::error_code error;
  FUZZ_REQUIRE(fs::canonical(found->path, error) == found->path && !error);
  FUZZ_REQUIRE(fs::is_regular_file(fs::symlink_status(found->path)));
  FUZZ_REQUIRE(fs::file_size(found->path) == found->size);
  FUZZ_REQUIRE(!has_dot_dot_segment(percent_decode(path)));
}

void check_query(std::string_view query) {
  for (const auto& [name, value] : parse_query(query)) {
    FUZZ_REQUIRE(!value.empty());
    FUZZ_REQUIRE(is_valid_utf8(name) && is_valid_utf8(value));
  }
}

void check_log_line(const std::string& target) {
  std::string line = loggable_request_line("GET", target, 11);
  const std::string head = "GET ", tail = " HTTP/1.1";
  FUZZ_REQUIRE(line.size() >= head.size() + tail.size());
  FUZZ_REQUIRE(line.rfind(head, 0) == 0 && line.compare(line.size() - tail.size(), tail.size(), tail) == 0);
  std::string logged = line.substr(head.size(), line.size() - head.size() - tail.size());
  std::size_t query = target.find('?');
  FUZZ_REQUIRE(logged.substr(0, logged.find('?')) == target.substr(0, query));
  if (query == std::string::npos) return;
  // The query of the logged line, read as the server reads queries, has no token but the mask.
  for (const auto& [name, value] : parse_query(std::string_view(logged).substr(logged.find('?') + 1)))
    FUZZ_REQUIRE(name != "token" || value == "***");
}

}  // namespace
}  // namespace tarnbeck

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnbeck;
  std::string target(reinterpret_cast<const char*>(data), size);
  std::size_t query = target.find('?');
  std::string path = target.substr(0, query);
  check_static_path(path, size % 2 == 1);
  FUZZ_REQUIRE(is_valid_utf8(percent_decode(target)));
  FUZZ_REQUIRE(is_valid_utf8(percent_decode(target, true)));
  if (query != std::string::npos) check_query(std::string_view(target).substr(query + 1));
  check_log_line(target);
  return 0;
}
