#pragma once

#include <cstddef>
#include <istream>
#include <memory>

namespace tarnbeck {

// Decompresses gzip data from a stream as it is read; concatenated gzip members count as one
// stream. Damaged or truncated input fails with an error beginning "The archive".
class GzipStream {
 public:
  explicit GzipStream(std::istream& in);
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // Fills up to `size` bytes; returns fewer only at the end of the data, 0 once it is over.
  std::size_t read(char* out, std::size_t size);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarnbeck
