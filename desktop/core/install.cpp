/*
 * Brings an install root into a usable state on each start. ensure_installed refreshes the logo
 * and version marker every time, but unpacks the archive only when the engine program is absent.
 * The engine therefore acts as the completion mark: extract_payload holds it back until the other
 * entries are written, so an interrupted run is repeated on the next start. Config seeding follows
 * extraction because it copies the defaults file that the archive delivers.
 */
#include "core/install.h"

#include <cerrno>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "archive/zip_reader.h"
#include "core/entry_name.h"
#include "core/install_layout.h"
#include "core/utf8_path.h"
#include "platform/shared_file.h"

namespace tarnbeck::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view folder_note =
    "Halcrest Repair Utilities\r\n"
    "\r\n"
    "Portable workshop utilities, scripts and licensed tools are placed in this folder.\r\n"
    "The Add diagnostic tool action of Tarnbeck adds WinPE WIM, ISO or signed EFI utilities to the PXE menu.\r\n";

// Folders that already exist count as success; a plain file in the way is an error.
Failure create_folders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return "could not create the folder " + path_utf8(folder) + ": " + error.message();
  return std::nullopt;
}

std::string last_system_error() { return std::generic_category().message(errno); }

Failure write_bytes(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return "could not create " + path_utf8(file) + ": " + last_system_error();
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write error such as a full disk may show up only in the check
  // after it.
  out.close();
  if (!out) return "could not write " + path_utf8(file) + ": " + last_system_error();
  return std::nullopt;
}

// The existence test of a file that is written only when missing: any other outcome of the
// test (an error included) leaves the file alone.
bool reported_missing(const fs::path& file) {
  std::error_code error;
  // The link itself is examined, so a dangling symbolic link is not reported as missing and is not
  // written through.
  return fs::symlink_status(file, error).type() == fs::file_type::not_found;
}

// Any failure of the test counts as missing.
bool present(const fs::path& file) {
  std::error_code error;
  // Unlike the test above this follows links, and an unreadable state leads to writing the file
  // rather than keeping it.
  return fs::exists(file, error) && !error;
}

Failure extract_file(const ZipReader& reader, const ZipEntry& entry, const fs::path& target) {
  if (auto failure = create_folders(target.parent_path())) return failure;
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return "could not create " + path_utf8(target) + ": " + last_system_error();
  try {
    reader.read(entry, [&](const char* data, std::size_t size) {
      // Throwing is the way out of the reader's callback; the handler below turns it into "could
      // not extract ...: write failed".
      if (!out.write(data, static_cast<std::streamsize>(size))) throw std::runtime_error("write failed");
    });
  } catch (const std::exception& e) {
    return "could not extract " + entry.name + ": " + e.what();
  }
  out.close();
  if (!out) return "could not write " + path_utf8(target) + ": " + last_system_error();
  return std::nullopt;
}

// The engine program goes in under a temporary name and is renamed into place once complete.
Failure extract_engine(const ZipReader& reader, const ZipEntry& entry, const fs::path& target) {
  fs::path partial = target;
  // += appends to the file name without a separator, giving "tarnbeck.exe.partial" in the same
  // folder as the target.
  partial += ".partial";
  if (auto failure = extract_file(reader, entry, partial)) return failure;
  std::error_code error;
  // Both names share a folder, so the rename stays on one volume, and the final name appears only
  // with full contents.
  fs::rename(partial, target, error);
  if (error) return "could not put " + path_utf8(target) + " in place: " + error.message();
  return std::nullopt;
}

Failure extract_payload(const fs::path& root, std::string_view archive) {
  std::optional<ZipReader> reader;
  try {
    // The reader sits in an optional so that its constructor can throw inside the try block while
    // the object outlives it.
    reader.emplace(archive);
  } catch (const std::exception& e) {
    return std::string("embedded package is invalid: ") + e.what();
  }
  const ZipEntry* engine = nullptr;
  for (const auto& entry : reader->entries()) {
    CleanedName name = clean_entry_name(entry.name);
    // This has to come before the path is built: appending an absolute part to a path would
    // replace the root, and ".." would climb out of it.
    if (skipped_entry(name)) continue;
    fs::path target = root;
    for (const auto& part : name.parts) target /= utf8_path(part);
    if (entry.directory) {
      if (auto failure = create_folders(target)) return failure;
      continue;
    }
    if (name.text == engine_program_name) {
      // Only remembered here and extracted after the loop; if several entries clean to this name,
      // the last one wins.
      engine = &entry;
      continue;
    }
    // The name test comes first, so files outside the kept names are overwritten whether or not
    // they exist.
    if (kept_when_present(name) && present(target)) continue;
    if (auto failure = extract_file(*reader, entry, target)) return failure;
  }
  if (engine) return extract_engine(*reader, *engine, layout::engine_program(root));
  return std::nullopt;
}

void seed_config(const fs::path& root) {
  if (!reported_missing(layout::config(root))) return;
  std::error_code error;
  auto in = platform::open_for_reading(layout::config_defaults(root), error);
  if (!in) return;
  std::string bytes((std::istreambuf_iterator<char>(*in)), std::istreambuf_iterator<char>());
  // A read error leaves config.json unwritten rather than storing a truncated copy.
  if (in->bad()) return;
  write_bytes(layout::config(root), bytes);
}

}  // namespace

Failure ensure_installed(const fs::path& root, const CarriedFiles& carried) {
  if (auto failure = create_folders(root)) return failure;
  if (auto failure = create_folders(layout::logo(root).parent_path())) return failure;
  if (auto failure = write_bytes(layout::logo(root), carried.logo_bmp)) return failure;
  fs::path notes = layout::repair_utilities(root);
  if (auto failure = create_folders(notes)) return failure;
  if (reported_missing(notes / "README.txt")) write_bytes(notes / "README.txt", folder_note);
  // Deleting the engine program is enough to force a new extraction; a different payload alone
  // does not replace an installed one.
  if (!present(layout::engine_program(root))) {
    if (auto failure = extract_payload(root, carried.payload_zip)) return failure;
    seed_config(root);
  }
  write_bytes(layout::version_marker(root), version_marker_text);
  return std::nullopt;
}

}  // namespace tarnbeck::desktop
