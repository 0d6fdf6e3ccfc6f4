#include "http/static_files.h"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include "base/confined_path.h"
#include "base/paths.h"
#include "base/text.h"
#include "http/timed_stream.h"
#include "http/url.h"
#include "platform/file_transmit.h"
#include "platform/media_types.h"
#include "platform/shared_file.h"

namespace tarnbeck {
namespace {

// Small, so that clients that stop reading a large file hold little memory each.
constexpr std::size_t file_block = 64 * 1024;

// The fallback: blocks read into the program and written to the socket.
void send_blocks(TimedStream& stream, const std::filesystem::path& path, std::uint64_t offset, std::uint64_t remaining,
                 std::uint64_t& sent, TransferProgress* progress) {
  std::error_code error;
  auto opened = platform::open_for_reading(path, error);
  if (!opened) throw std::runtime_error("the file could not be opened");
  std::istream& file = *opened;
  file.seekg(static_cast<std::streamoff>(offset));
  // Left uninitialised: every byte sent has just been read into it. A file smaller than one
  // block gets a block of its own size.
  std::size_t block_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_block, remaining));
  auto block = std::make_unique_for_overwrite<char[]>(block_size);
  while (remaining > 0) {
    file.read(block.get(), static_cast<std::streamsize>(std::min<std::uint64_t>(block_size, remaining)));
    std::size_t count = static_cast<std::size_t>(file.gcount());
    if (count == 0) throw std::runtime_error("the file ended early");
    boost::asio::write(stream, boost::asio::buffer(block.get(), count));
    remaining -= count;
    sent += count;
    if (progress) progress->reached(sent);
  }
}

// Boot files are bytes to every client, whatever a platform table says of their extension
// (Debian's mime.types gives .efi the type application/efi).
bool is_boot_file_extension(const std::string& extension) {
  return extension == ".wim" || extension == ".efi" || extension == ".sdi";
}

// What a header can carry: a type and a subtype of token characters ("image/png").
bool is_media_type(const std::string& text) {
  auto is_token = [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
             std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
  };
  std::size_t slash = text.find('/');
  return slash != std::string::npos && is_token(std::string_view(text).substr(0, slash)) &&
         is_token(std::string_view(text).substr(slash + 1));
}

// For extensions that the platform's table lacks, or on a system without one.
const std::map<std::string, std::string>& built_in_media_types() {
  static const std::map<std::string, std::string> types = {
      {".bat", "text/plain"},
      {".css", "text/css"},
      {".csv", "text/csv"},
      {".gif", "image/gif"},
      {".htm", "text/html"},
      {".html", "text/html"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript"},
      {".json", "application/json"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".tar", "application/x-tar"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
      {".xml", "text/xml"},
      {".zip", "application/zip"},
  };
  return types;
}

}  // namespace

std::optional<StaticFile> find_static_file(const std::filesystem::path& real_root, const std::string& url_path) {
  auto file = confined_path_in_real_root(real_root, percent_decode(url_path));
  if (!file) return std::nullopt;
  // Only a regular file has a size: a folder or a device gives an error.
  std::error_code error;
  std::uint64_t size = std::filesystem::file_size(*file, error);
  if (error) return std::nullopt;
  return StaticFile{std::move(*file), size};
}

std::string content_type_for(const std::filesystem::path& file) {
  const std::string extension = to_lower_ascii(path_text(file.extension()));
  if (extension.empty() || is_boot_file_extension(extension)) return "application/octet-stream";
  if (auto type = platform::system_media_type(extension); type && is_media_type(*type)) return *type;
  const auto& types = built_in_media_types();
  auto found = types.find(extension);
  return found == types.end() ? "application/octet-stream" : found->second;
}

StaticFileBody::StaticFileBody(std::filesystem::path file)
    : file_(std::move(file)), source_(std::make_unique<platform::FileTransmitter>(file_)) {}

void StaticFileBody::send(TimedStream& stream, std::uint64_t size, TransferProgress* progress) {
  std::uint64_t& offset = sent_;
  offset = 0;
  while (offset < size) {
    const std::uint64_t remaining = size - offset;
    boost::system::error_code error;
    std::size_t sent = stream.write_with(
        [&](boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds limit, boost::system::error_code& failed) {
          auto count = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, std::uint64_t{1} << 30));
          return source_->send(socket, offset, count, limit, failed);
        },
        error);
    if (error == boost::asio::error::operation_not_supported)
      return send_blocks(stream, file_, offset, remaining, sent_, progress);
    if (error) throw boost::system::system_error(error);
    if (sent == 0) throw std::runtime_error("the file ended early");
    offset += sent;
    if (progress) progress->reached(offset);
  }
}

}  // namespace tarnbeck
