#include <cerrno>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/new_file.h"

namespace tarnbeck::platform {
namespace {

// An output stream over a descriptor it owns: the buffer closes it when the stream goes.
class DescriptorStream : public std::ostream {
 public:
  explicit DescriptorStream(int descriptor)
      : std::ostream(nullptr), buffer_(descriptor, std::ios::out | std::ios::binary) {
    rdbuf(&buffer_);
  }

 private:
  __gnu_cxx::stdio_filebuf<char> buffer_;
};

}  // namespace

std::unique_ptr<std::ostream> create_new_file(const std::filesystem::path& file,
                                              std::optional<std::filesystem::perms> mode, std::error_code& error) {
  const mode_t bits = mode ? static_cast<mode_t>(*mode) & 07777 : 0666;
  int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits);
  if (descriptor < 0) {
    error = std::error_code(errno, std::generic_category());
    return nullptr;
  }
  // The umask narrowed the mode at creation; a mode asked for is set whole while the file is empty.
  if (mode && ::fchmod(descriptor, bits) != 0) {
    error = std::error_code(errno, std::generic_category());
    ::close(descriptor);
    ::unlink(file.c_str());
    return nullptr;
  }
  error.clear();
  return std::make_unique<DescriptorStream>(descriptor);
}

}  // namespace tarnbeck::platform
