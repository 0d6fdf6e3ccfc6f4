#include "platform/file_transmit.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <mswsock.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <system_error>

#include <boost/asio/error.hpp>

namespace tarnbeck::platform {
namespace {

// One call sends at most this much, so the limit measures progress, not the whole file.
constexpr std::size_t piece_limit = 1024 * 1024;

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

boost::system::error_code system_error_code(DWORD code) {
  return {static_cast<int>(code), boost::system::system_category()};
}

}  // namespace

FileTransmitter::FileTransmitter(const std::filesystem::path& file) {
  HANDLE opened = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (opened == INVALID_HANDLE_VALUE)
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "the file could not be opened");
  handle_ = reinterpret_cast<std::intptr_t>(opened);
}

FileTransmitter::~FileTransmitter() { ::CloseHandle(native(handle_)); }

// TransmitFile runs overlapped with an event of its own, so a client that stops reading is
// given up after the limit. The event's low bit keeps the completion off the socket's I/O
// completion port.
std::size_t FileTransmitter::send(boost::asio::ip::tcp::socket& socket, std::uint64_t offset, std::size_t count,
                                  std::chrono::milliseconds limit, boost::system::error_code& error) {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event) {
    error = system_error_code(::GetLastError());
    return 0;
  }
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  overlapped.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(event) | 1);
  SOCKET target = socket.native_handle();
  DWORD sent = 0;
  error.clear();
  if (!::TransmitFile(target, native(handle_), static_cast<DWORD>(std::min(count, piece_limit)), 0, &overlapped,
                      nullptr, 0)) {
    int code = ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK || code == WSAENOBUFS) {
      error = boost::asio::error::would_block;
    } else if (code != ERROR_IO_PENDING && code != WSA_IO_PENDING) {
      error = code == WSAEOPNOTSUPP || code == WSAEINVAL || code == ERROR_NOT_SUPPORTED
                  ? boost::system::error_code(boost::asio::error::operation_not_supported)
                  : system_error_code(static_cast<DWORD>(code));
    } else if (::WaitForSingleObject(event, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
      ::CancelIoEx(reinterpret_cast<HANDLE>(target), &overlapped);
      error = boost::asio::error::timed_out;
    }
  }
  if (!error || error == boost::asio::error::timed_out) {
    DWORD flags = 0;
    if (!::WSAGetOverlappedResult(target, &overlapped, &sent, TRUE, &flags) && !error)
      error = system_error_code(static_cast<DWORD>(::WSAGetLastError()));
  }
  ::CloseHandle(event);
  return error == boost::asio::error::timed_out ? 0 : sent;
}

// Winsock has no switch to hold partial segments; TransmitFile fills them by itself.
void hold_partial_segments(boost::asio::ip::tcp::socket&, bool) {}

bool reports_bytes_of_a_cut_send() { return false; }

}  // namespace tarnbeck::platform
