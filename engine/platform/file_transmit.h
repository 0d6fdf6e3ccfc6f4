#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace tarnbeck::platform {

// A file opened for reading that the host sends to a TCP socket straight from its file cache,
// without copying the bytes through the program (sendfile on Linux, TransmitFile on Windows).
class FileTransmitter {
 public:
  // Opens the file for reading; throws std::system_error when it cannot.
  explicit FileTransmitter(const std::filesystem::path& file);
  ~FileTransmitter();
  FileTransmitter(const FileTransmitter&) = delete;
  FileTransmitter& operator=(const FileTransmitter&) = delete;

  // Sends up to `count` bytes from `offset` and returns how many went; waits at most `limit`
  // for them. The error would_block means the socket was full and took nothing (wait until it is
  // writable), timed_out that the limit passed, operation_not_supported that the host cannot
  // send this file this way and nothing was sent.
  std::size_t send(boost::asio::ip::tcp::socket& socket, std::uint64_t offset, std::size_t count,
                   std::chrono::milliseconds limit, boost::system::error_code& error);

 private:
  std::intptr_t handle_;
  // Where the process ignores the signal a broken connection raises, a send need not hold it back.
  bool pipe_signal_ignored_ = false;
  bool read_ahead_asked_ = false;
};

// While `hold` is on, the host sends only full segments and keeps a partly filled one until more
// bytes come or the hold ends: an answer's head then travels with the first bytes of its file,
// and no short segment goes out between two sends (TCP_CORK on Linux). Turning it off sends what
// is held at once. Where the host has no such switch (Windows) it changes nothing; a failure is
// ignored, as the bytes go out all the same.
void hold_partial_segments(boost::asio::ip::tcp::socket& socket, bool hold);

// Whether a send that the client's reset cuts short still reports the bytes that went before it
// (sendfile does; TransmitFile reports nothing for that piece).
bool reports_bytes_of_a_cut_send();

}  // namespace tarnbeck::platform
