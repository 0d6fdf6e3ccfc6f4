/*
 * Inflates gzip data from an istream piece by piece, so an archive never has to fit in memory.
 * read() points zlib at the caller's buffer and loops, refilling the input when it runs dry, until
 * the buffer is full or the data is over. State carries unread input from one call to the next.
 * The istream is held by reference and must outlive the GzipStream.
 */
#include "archive/gzip_stream.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnbeck {
namespace {

constexpr std::size_t input_piece = 64 * 1024;
constexpr int gzip_window = 15 + 16;  // gzip wrapper only

}  // namespace

struct GzipStream::State {
  std::istream& in;
  z_stream z{};
  std::vector<unsigned char> input = std::vector<unsigned char>(input_piece);
  bool started = false;
  bool finished = false;

  explicit State(std::istream& source) : in(source) {
    if (inflateInit2(&z, gzip_window) != Z_OK)
      throw std::runtime_error("The archive cannot be decompressed: zlib failed to start");
  }
  ~State() { inflateEnd(&z); }

  // False when the source has no more bytes.
  bool refill() {
    in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()));
    if (in.bad()) throw std::runtime_error("The archive could not be read");
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(in.gcount());
    return z.avail_in > 0;
  }

  // After one gzip member: another member may follow; anything else ends the data.
  void next_member() {
    if (z.avail_in == 0 && !refill()) {
      finished = true;
      return;
    }
    // 0x1f is the first byte of a gzip header, so other trailing bytes, such as zero padding, end
    // the data without an error.
    if (z.next_in[0] != 0x1f) {
      finished = true;
      return;
    }
    // The reset keeps next_in and avail_in, so input already read feeds the next member.
    if (inflateReset(&z) != Z_OK) throw std::runtime_error("The archive cannot be decompressed");
  }
};

GzipStream::GzipStream(std::istream& in) : state_(std::make_unique<State>(in)) {}

GzipStream::~GzipStream() = default;

std::size_t GzipStream::read(char* out, std::size_t size) {
  State& s = *state_;
  // Keeps the size within zlib's uInt counter.
  size = std::min<std::size_t>(size, std::size_t{1} << 30);
  s.z.next_out = reinterpret_cast<unsigned char*>(out);
  s.z.avail_out = static_cast<uInt>(size);
  while (s.z.avail_out > 0 && !s.finished) {
    if (s.z.avail_in == 0 && !s.refill()) {
      if (!s.started) throw std::runtime_error("The archive is empty");
      throw std::runtime_error("The archive is truncated");
    }
    s.started = true;
    int result = inflate(&s.z, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      // Z_BUF_ERROR with no input left just means that more is needed, and the loop refills.
      s.next_member();
    } else if (result != Z_OK && !(result == Z_BUF_ERROR && s.z.avail_in == 0)) {
      std::string reason = s.z.msg ? s.z.msg : "zlib error " + std::to_string(result);
      throw std::runtime_error("The archive is not valid gzip data: " + reason);
    }
  }
  return size - s.z.avail_out;
}

}  // namespace tarnbeck
