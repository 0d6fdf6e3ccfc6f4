#include "netboot/tftp_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "base/log.h"
#include "base/confined_path.h"
#include "base/paths.h"
#include "netboot/tftp_packet.h"
#include "platform/socket_wait.h"

namespace tarnbeck {

namespace fs = std::filesystem;
using boost::asio::ip::udp;

namespace {

constexpr auto main_receive_timeout = std::chrono::seconds(1);
constexpr int max_sends = 5;
constexpr std::size_t max_datagram = 65535;

std::string client_text(const udp::endpoint& client) {
  return client.address().to_string() + ":" + std::to_string(client.port());
}

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

struct TftpServer::Impl {
  std::string bind_ip;
  int port;
  fs::path root;
  std::shared_ptr<Signal> stop_event;
  std::atomic<bool> stop_requested{false};
  // Serves only synchronous operations, so threads share it without running it.
  boost::asio::io_context io;

  static void serve_transfer(const std::shared_ptr<Impl>& server, boost::asio::ip::address_v4 address,
                             const std::string& request_bytes, const udp::endpoint& client);
  void handle_rrq(udp::socket& socket, std::string_view request_bytes, const udp::endpoint& client,
                  const std::string& who) const;
  bool send_blocks(udp::socket& socket, const udp::endpoint& client, std::ifstream& input,
                   const tftp::TransferOptions& options) const;
};

// One transfer: its own socket on an ephemeral port of the server address, closed on every way out.
void TftpServer::Impl::serve_transfer(const std::shared_ptr<Impl>& server, boost::asio::ip::address_v4 address,
                                      const std::string& request_bytes, const udp::endpoint& client) {
  const std::string who = client_text(client);
  try {
    udp::socket socket(server->io, udp::endpoint(address, 0));
    socket.non_blocking(true);
    server->handle_rrq(socket, request_bytes, client, who);
  } catch (...) {
    log::error("TFTP transfer error for " + who + ": " + failure_text(std::current_exception()),
               std::current_exception());
  }
}

void TftpServer::Impl::handle_rrq(udp::socket& socket, std::string_view request_bytes, const udp::endpoint& client,
                                  const std::string& who) const {
  tftp::ReadRequest request = tftp::parse_rrq(request_bytes);
  if (request.mode != "octet" && request.mode != "netascii") {
    send_error(socket, client, 0, "Unsupported transfer mode");
    return;
  }
  std::optional<fs::path> file = confined_path(root, request.filename);
  std::error_code error;
  if (!file || !fs::is_regular_file(*file, error)) {
    send_error(socket, client, 1, "File not found");
    log::warning("TFTP missing file requested by " + who + ": " + request.filename);
    return;
  }
  std::uintmax_t size = fs::file_size(*file);
  tftp::TransferOptions options = tftp::evaluate_options(request.options, size);
  log::info("TFTP " + who + " requested " + request.filename + " (" + std::to_string(size) + " bytes)");
  std::ifstream input(*file, std::ios::binary);
  if (!input) throw std::runtime_error("Could not open " + path_text(*file));

  // The client's ERROR in answer to the OACK is how firmware ends a size probe: no log line.
  if (!options.accepted.empty() &&
      !send_and_wait_ack(socket, client, tftp::build_oack(options.accepted), 0, options.timeout))
    return;
  if (!send_blocks(socket, client, input, options)) {
    log::warning("TFTP transfer timed out: " + request.filename + " to " + who);
    return;
  }
  log::info("TFTP completed " + request.filename + " to " + who);
}

// Lock-step DATA blocks from one reused buffer; block numbers wrap from 65535 to 0.
bool TftpServer::Impl::send_blocks(udp::socket& socket, const udp::endpoint& client, std::ifstream& input,
                                   const tftp::TransferOptions& options) const {
  std::vector<char> packet(tftp::header_size + options.block_size);
  char* payload = packet.data() + tftp::header_size;
  for (std::uint16_t block = 1;; ++block) {
    input.read(payload, static_cast<std::streamsize>(options.block_size));
    if (input.bad()) throw std::runtime_error("Could not read the requested file");
    auto count = static_cast<std::size_t>(input.gcount());
    tftp::write_data_header(packet.data(), block);
    if (!send_and_wait_ack(socket, client, std::string_view(packet.data(), tftp::header_size + count), block,
                           options.timeout))
      return false;
    if (count < options.block_size) return true;
  }
}

TftpServer::TftpServer(std::string bind_ip, int port, const fs::path& root, std::shared_ptr<Signal> stop_event)
    : impl_(std::make_shared<Impl>()) {
  impl_->bind_ip = std::move(bind_ip);
  impl_->port = port;
  impl_->root = confined_path(root, "").value_or(root);  // links resolved once, at construction
  impl_->stop_event = std::move(stop_event);
}

void TftpServer::stop() { impl_->stop_requested = true; }

std::string TftpServer::start_failure(const std::string& reason) const {
  return "TFTP could not bind UDP port " + std::to_string(impl_->port) + ": " + reason;
}

std::optional<fs::path> TftpServer::resolve_file(const std::string& filename) const {
  return confined_path(impl_->root, filename);
}

bool TftpServer::send_and_wait_ack(udp::socket& socket, const udp::endpoint& client, std::string_view packet,
                                   std::uint16_t expected_block, std::chrono::milliseconds timeout) {
  std::array<char, max_datagram> reply;
  for (int attempt = 0; attempt < max_sends; ++attempt) {
    boost::system::error_code error;
    socket.send_to(boost::asio::buffer(packet.data(), packet.size()), client, 0, error);
    // A full send buffer loses the packet like the network would; the time-out resends it.
    if (error && error != boost::asio::error::would_block) throw boost::system::system_error(error);
    for (;;) {
      platform::WaitResult ready = platform::wait_readable(socket, timeout);
      if (ready == platform::WaitResult::timed_out) break;
      if (ready == platform::WaitResult::failed) throw std::runtime_error("Waiting on the transfer socket failed");
      udp::endpoint sender;
      std::size_t length = socket.receive_from(boost::asio::buffer(reply), sender, 0, error);
      if (error == boost::asio::error::would_block) continue;
      if (error) throw boost::system::system_error(error);
      if (sender.address() != client.address() || length < tftp::header_size) continue;
      std::string_view datagram(reply.data(), length);
      std::uint16_t opcode = tftp::read_u16(datagram, 0);
      if (opcode == tftp::ack && tftp::read_u16(datagram, 2) == expected_block) return true;
      if (opcode == tftp::error) return false;
    }
  }
  return false;
}

void TftpServer::send_error(udp::socket& socket, const udp::endpoint& client, std::uint16_t code,
                            std::string_view message) {
  std::string packet = tftp::build_error(code, message);
  boost::system::error_code ignored;
  socket.send_to(boost::asio::buffer(packet), client, 0, ignored);
}

void TftpServer::run() {
  std::shared_ptr<Impl> server = impl_;
  udp::socket socket(server->io);
  boost::asio::ip::address_v4 address;
  try {
    address = boost::asio::ip::make_address_v4(server->bind_ip);
    socket.open(udp::v4());
    socket.set_option(udp::socket::reuse_address(true));
    socket.bind(udp::endpoint(address, static_cast<unsigned short>(server->port)));
    socket.non_blocking(true);
  } catch (const boost::system::system_error& e) {
    mark_ready(e.code().message());
    return;
  }
  mark_ready();
  log::info("TFTP listening on udp://" + server->bind_ip + ":" + std::to_string(server->port));

  std::vector<char> buffer(max_datagram);
  while (!server->stop_event->is_set() && !server->stop_requested) {
    platform::WaitResult ready = platform::wait_readable(socket, main_receive_timeout);
    if (ready == platform::WaitResult::timed_out) continue;
    if (ready == platform::WaitResult::failed) break;
    udp::endpoint sender;
    boost::system::error_code error;
    std::size_t length = socket.receive_from(boost::asio::buffer(buffer), sender, 0, error);
    // Other errors (a reset reported for an earlier reply, for example) leave the socket usable.
    if (error || length < tftp::header_size) continue;
    std::string_view datagram(buffer.data(), length);
    if (tftp::read_u16(datagram, 0) != tftp::rrq) {
      send_error(socket, sender, 4, "Only read requests are supported");
      continue;
    }
    try {
      std::thread(Impl::serve_transfer, server, address, std::string(datagram), sender).detach();
    } catch (const std::exception& e) {
      log::error("TFTP transfer error for " + client_text(sender) + ": " + e.what(), std::current_exception());
    }
  }
}

}  // namespace tarnbeck
