#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/gzip_stream.h"

namespace tarnbeck {

struct TarMember {
  enum class Kind { file, directory, hard_link, symbolic_link, character_device, block_device, fifo, unsupported };

  std::string name;         // as stored: ustar prefix, GNU long name or pax path applied
  std::string link_target;  // hard and symbolic links
  Kind kind = Kind::file;
  char type = '0';         // the header's type flag
  std::uint32_t mode = 0;  // permission bits (07777)
  std::uint64_t size = 0;  // data bytes that follow the header
};

// Reads a tar archive (ustar, GNU long names, pax path/linkpath/size) member by member from a
// gzip stream. Every length is checked before it is used; a damaged or truncated archive fails
// with an error beginning "The archive".
class TarReader {
 public:
  explicit TarReader(GzipStream& source);

  // Moves to the next member, skipping unread data of the current one; false at the end.
  bool next(TarMember& member);

  // Passes the current member's data on in pieces.
  void read_data(const std::function<void(const char*, std::size_t)>& sink);

 private:
  bool read_block(char* block, bool end_allowed);
  void read_exact(char* out, std::size_t size);
  void skip(std::uint64_t size);
  std::string read_extension(std::uint64_t size);

  GzipStream& source_;
  std::uint64_t data_left_ = 0;
  std::uint64_t padding_left_ = 0;
  bool ended_ = false;
  std::vector<char> buffer_;
};

}  // namespace tarnbeck
