/*
 * Serves files over TFTP. run() binds the main port and loops on the service thread, passing read
 * requests to answer_request(), which turns them away, leaves them unanswered or starts a detached
 * thread with a socket of its own. There serve_transfer() guards handle_rrq(), which checks the
 * request, negotiates options and sends the file through send_blocks(), one send_and_wait_ack()
 * per packet. The threads share one Impl through shared_ptr, so a transfer can outlast both run()
 * and the TftpServer. The configuration has to be complete before start(), as it is read without a
 * lock; the set of running endpoints has its own mutex.
 */
#include "netboot/tftp_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <istream>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "base/client_slots.h"
#include "base/confined_path.h"
#include "base/log.h"
#include "base/paths.h"
#include "netboot/reply_pacer.h"
#include "netboot/tftp_packet.h"
#include "platform/exclusive_port.h"
#include "platform/local_addresses.h"
#include "platform/shared_file.h"
#include "platform/socket_wait.h"

namespace tarnbeck {

namespace fs = std::filesystem;
using boost::asio::ip::udp;

namespace {

// Bounds how long an idle run() goes without looking at the stop flags, and so how late a stop
// takes effect.
constexpr auto main_receive_timeout = std::chrono::seconds(1);
// Includes the first send: with a 1 second time-out a silent client is given up after about 5
// seconds.
constexpr int max_sends = 5;
// The largest value of UDP's 16-bit length field, so a received datagram is not cut short.
constexpr std::size_t max_datagram = 65535;

std::string client_text(const udp::endpoint& client) {
  return client.address().to_string() + ":" + std::to_string(client.port());
}

// Rethrows because an exception_ptr gives no direct access to its exception; the last handler
// covers thrown objects that do not derive from std::exception.
std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// A transfer's step in the boot sessions, completed on every way out of the transfer.
class SessionTransfer {
 public:
  // `events` may be null, and then nothing is reported. The pointer does not own its target: the
  // transfer thread holds the Impl, whose shared_ptr keeps the events alive longer than this
  // object.
  SessionTransfer(BootEvents* events, const std::string& ip, const std::string& file, std::uint64_t size)
      : events_(events) {
    if (events_) ticket_ = events_->transfer_started(ip, StepSource::tftp, file, size);
  }
  // A copy would report the end of the same transfer twice.
  SessionTransfer(const SessionTransfer&) = delete;
  SessionTransfer& operator=(const SessionTransfer&) = delete;
  ~SessionTransfer() {
    if (events_) events_->transfer_ended(ticket_, acknowledged_, size_probe);
  }
  // Takes the running total, not an increment: two blocks of 512 bytes make the calls 512 and
  // 1024. The ticket learns of progress at once; the value kept here is what the destructor
  // reports.
  void acknowledged(std::uint64_t total) {
    acknowledged_ = total;
    ticket_.reached(total);
  }
  bool size_probe = false;

 private:
  BootEvents* events_;
  TransferTicket ticket_;
  std::uint64_t acknowledged_ = 0;
};

}  // namespace

struct TftpServer::Impl {
  std::string bind_ip;
  int port;
  fs::path root;
  std::shared_ptr<Signal> stop_event;
  std::shared_ptr<ClientSlots> slots;
  std::shared_ptr<BootEvents> events;
  // Atomic because stop() may write it from another thread while run() polls it.
  std::atomic<bool> stop_requested{false};
  // Serves only synchronous operations, so threads share it without running it.
  boost::asio::io_context io;
  // The client address and port of every transfer in progress: a repeated request is ignored.
  std::mutex running_mutex;
  // Keyed by address and port, so several transfers from one host stay apart as long as their
  // source ports differ.
  std::set<udp::endpoint> running;

  // Marks a client endpoint as served for as long as it lives.
  class Running {
   public:
    // Does not insert the endpoint itself: answer_request() does that just before it creates the
    // mark, and the destructor only erases it.
    Running(std::shared_ptr<Impl> server, udp::endpoint client)
        : server_(std::move(server)), client_(std::move(client)) {}
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() {
      std::lock_guard lock(server_->running_mutex);
      server_->running.erase(client_);
    }

   private:
    std::shared_ptr<Impl> server_;
    udp::endpoint client_;
  };

  // Read requests left unanswered while every transfer slot is taken, summed up in the log at
  // most once a second (the main port's loop is their only writer).
  std::size_t deferred = 0;
  std::optional<std::chrono::steady_clock::time_point> last_deferral_summary;
  // The first deferral is logged at once. If others follow at 0.2, 0.5 and 1.1 seconds, the first
  // two are only counted and the last one logs 3. No timer flushes a remainder; it waits for the
  // next deferral.
  void note_deferred() {
    ++deferred;
    const auto now = std::chrono::steady_clock::now();
    if (last_deferral_summary && now - *last_deferral_summary < std::chrono::seconds(1)) return;
    log::warning("TFTP is at its limit of " + std::to_string(slots->total_limit()) +
                 " transfers: " + std::to_string(deferred) +
                 " read request(s) left unanswered until a transfer ends; " + "their clients send them again");
    deferred = 0;
    last_deferral_summary = now;
  }

  void answer_request(const std::shared_ptr<Impl>& self, udp::socket& main_socket, ReplyPacer& pacer,
                      std::string_view datagram, const udp::endpoint& client);
  static void serve_transfer(const std::shared_ptr<Impl>& server, udp::socket& socket, const tftp::ReadRequest& request,
                             const udp::endpoint& client);
  void handle_rrq(udp::socket& socket, const tftp::ReadRequest& request, const udp::endpoint& client,
                  const std::string& who) const;
  bool send_blocks(udp::socket& socket, const udp::endpoint& client, std::istream& input,
                   const tftp::TransferOptions& options, SessionTransfer& step) const;
};

// A read request on the main port: refused there, or handed to a transfer thread with a socket
// of its own on an ephemeral port of the server address.
void TftpServer::Impl::answer_request(const std::shared_ptr<Impl>& self, udp::socket& main_socket, ReplyPacer& pacer,
                                      std::string_view datagram, const udp::endpoint& client) {
  const std::string who = client_text(client);
  tftp::ReadRequest request;
  try {
    request = tftp::parse_rrq(datagram);
  } catch (const std::exception& e) {
    log::warning_from(client.address().to_string(), "TFTP malformed request from " + who + ": " + e.what());
    // Malformed requests draw on the same allowance per address as the unexpected packets that
    // run() answers.
    if (pacer.allow(client.address())) send_error(main_socket, client, 4, "Malformed read request");
    return;
  }
  {
    // Looked up before a slot is acquired: otherwise a resend would take a second slot or, at the
    // client's limit, draw a busy ERROR to a client that is being served. Releasing the lock
    // before the insertion below is fine because only the main loop inserts.
    std::lock_guard lock(running_mutex);
    if (running.count(client)) return;  // a resend of a request whose transfer runs
  }
  ClientSlots::Refusal refusal = ClientSlots::Refusal::none;
  ClientSlots::Ticket ticket = ClientSlots::acquire(slots, client.address().to_string(), &refusal);
  if (!ticket && refusal == ClientSlots::Refusal::all_in_use) {
    // No answer: a PXE firmware gives up on an ERROR but resends a request that goes unanswered,
    // so its own retransmissions queue it until a transfer ends; and no ERROR is reflected to a
    // source that may be spoofed.
    note_deferred();
    return;
  }
  if (!ticket) {
    // One address with all its transfers running is misbehaving rather than waiting.
    log::warning_from(client.address().to_string(), "TFTP busy: refused " + request.filename + " to " + who);
    send_error(main_socket, client, 0, "server busy");
    return;
  }
  auto socket = std::make_shared<udp::socket>(io);
  try {
    socket->open(udp::v4());
    // Port 0 lets the system pick a free port. The client learns it from the sender of the first
    // reply and must send its ACKs there, not to the main port.
    socket->bind(udp::endpoint(main_socket.local_endpoint().address(), 0));
    // A socket reported as readable may still have nothing to deliver, for example after a
    // datagram with a bad checksum is dropped; a blocking receive could then hang past the
    // time-out.
    socket->non_blocking(true);
    {
      std::lock_guard lock(running_mutex);
      // Marked before the thread starts, so a resend that run() reads next already finds the
      // endpoint.
      running.insert(client);
    }
    auto running_mark = std::make_shared<Running>(self, client);
    auto held = std::make_shared<ClientSlots::Ticket>(std::move(ticket));
    // The captured `held` and `running_mark` free the slot and the endpoint once the thread
    // function is done. If std::thread throws, unwinding drops the local copies, so both are free
    // again before the busy reply goes out. `self` keeps the io_context alive under the detached
    // thread's socket.
    std::thread([self, socket, request, client, held, running_mark] {
      serve_transfer(self, *socket, request, client);
    }).detach();
  } catch (const std::exception& e) {
    log::warning_from(client.address().to_string(), "TFTP busy: no transfer for " + who + ": " + e.what());
    send_error(main_socket, client, 0, "server busy");
  }
}

// Catches everything because an exception that leaves a thread function terminates the whole
// process. The client is sent nothing in that case and has to time out by itself.
void TftpServer::Impl::serve_transfer(const std::shared_ptr<Impl>& server, udp::socket& socket,
                                      const tftp::ReadRequest& request, const udp::endpoint& client) {
  const std::string who = client_text(client);
  try {
    server->handle_rrq(socket, request, client, who);
  } catch (...) {
    log::error("TFTP transfer error for " + who + ": " + failure_text(std::current_exception()),
               std::current_exception());
  }
  boost::system::error_code ignored;
  socket.close(ignored);
}

// Checks mode, file and options in that order before any data is sent. The refusals leave from the
// transfer socket, since the main port has already handed the request over.
void TftpServer::Impl::handle_rrq(udp::socket& socket, const tftp::ReadRequest& request, const udp::endpoint& client,
                                  const std::string& who) const {
  if (request.mode != "octet" && request.mode != "netascii") {
    send_error(socket, client, 0, "Unsupported transfer mode");
    return;
  }
  // Empty when the name leads out of the root. That gets the same reply as a missing file or a
  // directory, so the client cannot tell them apart.
  std::optional<fs::path> file = confined_path_in_real_root(root, request.filename);
  std::error_code error;
  if (!file || !fs::is_regular_file(*file, error)) {
    send_error(socket, client, 1, "File not found");
    log::warning_from(client.address().to_string(), "TFTP missing file requested by " + who + ": " + request.filename);
    if (events) events->tftp_missing(client.address().to_string(), request.filename);
    return;
  }
  std::uintmax_t size = fs::file_size(*file);
  // The size is passed in to answer tsize. If no option is accepted, there is no OACK and the
  // transfer opens with DATA 1.
  tftp::TransferOptions options = tftp::evaluate_options(request.options, size);
  if (options.block_size_refused) {
    send_error(socket, client, 8, "Block size out of range");
    return;
  }
  log::info_from(client.address().to_string(),
                 "TFTP " + who + " requested " + request.filename + " (" + std::to_string(size) + " bytes)");
  std::error_code open_error;
  auto opened = platform::open_for_reading(*file, open_error);
  if (!opened) throw std::runtime_error("Could not open " + path_text(*file));
  std::istream& input = *opened;
  // Created only once the file is open, so requests refused above never appear as transfers in the
  // boot sessions.
  SessionTransfer step(events.get(), client.address().to_string(), request.filename, size);

  // The client's ERROR in answer to the OACK is how firmware ends a size probe: no log line.
  if (!options.accepted.empty() &&
      !send_and_wait_ack(socket, client, tftp::build_oack(options.accepted), 0, options.timeout)) {
    step.size_probe = true;
    return;
  }
  if (!send_blocks(socket, client, input, options, step)) {
    log::warning_from(client.address().to_string(), "TFTP transfer timed out: " + request.filename + " to " + who);
    return;
  }
  log::info_from(client.address().to_string(), "TFTP completed " + request.filename + " to " + who);
  step.acknowledged(size);
}

// Lock-step DATA blocks from one reused buffer; block numbers wrap from 65535 to 0.
bool TftpServer::Impl::send_blocks(udp::socket& socket, const udp::endpoint& client, std::istream& input,
                                   const tftp::TransferOptions& options, SessionTransfer& step) const {
  std::vector<char> packet(tftp::header_size + options.block_size);
  char* payload = packet.data() + tftp::header_size;
  std::uint64_t acknowledged = 0;
  // A block below the full size ends the transfer, so a file that is an exact multiple needs an
  // empty last block: 1024 bytes at 512 go out as 512, 512 and 0. The counter may wrap because
  // just one block is in flight at a time.
  for (std::uint16_t block = 1;; ++block) {
    input.read(payload, static_cast<std::streamsize>(options.block_size));
    // Reaching the end of the file sets eofbit and failbit but not badbit, so a short last block
    // passes this test and gcount() gives its length.
    if (input.bad()) throw std::runtime_error("Could not read the requested file");
    auto count = static_cast<std::size_t>(input.gcount());
    tftp::write_data_header(packet.data(), block);
    if (!send_and_wait_ack(socket, client, std::string_view(packet.data(), tftp::header_size + count), block,
                           options.timeout))
      return false;
    acknowledged += count;
    step.acknowledged(acknowledged);
    if (count < options.block_size) return true;
  }
}

TftpServer::TftpServer(std::string bind_ip, int port, const fs::path& root, std::shared_ptr<Signal> stop_event,
                       const ServiceLimits& limits)
    : impl_(std::make_shared<Impl>()) {
  impl_->bind_ip = std::move(bind_ip);
  impl_->port = port;
  // If confined_path() yields nothing, the root is kept as given instead of failing the
  // construction.
  impl_->root = confined_path(root, "").value_or(root);  // links resolved once, at construction
  impl_->stop_event = std::move(stop_event);
  impl_->slots = std::make_shared<ClientSlots>(limits.tftp_transfers, limits.tftp_transfers_per_client);
}

void TftpServer::stop() { impl_->stop_requested = true; }

void TftpServer::report_to(std::shared_ptr<BootEvents> events) { impl_->events = std::move(events); }

std::string TftpServer::start_failure(const std::string& reason) const {
  return "TFTP could not bind UDP port " + std::to_string(impl_->port) + ": " + reason;
}

std::optional<fs::path> TftpServer::resolve_file(const std::string& filename) const {
  return confined_path_in_real_root(impl_->root, filename);
}

// False stands both for running out of sends and for the client's ERROR; socket failures throw
// instead. The socket must be non-blocking, since the loops rely on would_block.
bool TftpServer::send_and_wait_ack(udp::socket& socket, const udp::endpoint& client, std::string_view packet,
                                   std::uint16_t expected_block, std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  std::array<char, max_datagram> reply;
  for (int attempt = 0; attempt < max_sends; ++attempt) {
    boost::system::error_code error;
    socket.send_to(boost::asio::buffer(packet.data(), packet.size()), client, 0, error);
    // A full send buffer loses the packet like the network would; the time-out resends it.
    if (error && error != boost::asio::error::would_block) throw boost::system::system_error(error);
    // Fixed once per send: after a stray datagram at 300 ms of a 1000 ms time-out, the next wait
    // gets the remaining 700 ms.
    const clock::time_point deadline = clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0) break;
      platform::WaitResult ready = platform::wait_readable(socket, left);
      if (ready == platform::WaitResult::timed_out) break;
      if (ready == platform::WaitResult::failed) throw std::runtime_error("Waiting on the transfer socket failed");
      udp::endpoint sender;
      std::size_t length = socket.receive_from(boost::asio::buffer(reply), sender, 0, error);
      if (error == boost::asio::error::would_block) continue;
      if (error) throw boost::system::system_error(error);
      std::string_view datagram(reply.data(), length);
      bool is_error = length >= 2 && tftp::read_u16(datagram, 0) == tftp::error;
      if (sender != client) {
        if (!is_error) send_error(socket, sender, 5, "Unknown transfer ID");
        continue;
      }
      if (length < tftp::header_size) continue;
      std::uint16_t opcode = tftp::read_u16(datagram, 0);
      // An ACK of an earlier block must not cause a send: if a delayed DATA packet was resent and
      // both copies are acknowledged, answering each ACK would double every packet from there on.
      if (opcode == tftp::ack && tftp::read_u16(datagram, 2) == expected_block) return true;
      if (is_error) return false;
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
  // Declared before the socket, which is therefore destroyed first, while its io_context still
  // exists.
  std::shared_ptr<Impl> server = impl_;
  udp::socket socket(server->io);
  try {
    socket.open(udp::v4());
    // Both calls affect how the bind below behaves, so they belong after open() and before bind().
    platform::make_exclusive(socket);
    platform::bind_before_address_arrives(socket);
    // An address that does not parse throws system_error as well, so it is reported through
    // mark_ready() just like a port in use.
    socket.bind(
        udp::endpoint(boost::asio::ip::make_address_v4(server->bind_ip), static_cast<unsigned short>(server->port)));
    socket.non_blocking(true);
  } catch (const boost::system::system_error& e) {
    mark_ready(e.code().message());
    return;
  }
  mark_ready();
  log::info("TFTP listening on udp://" + server->bind_ip + ":" + std::to_string(server->port));

  ReplyPacer pacer;
  std::vector<char> buffer(max_datagram);
  while (!server->stop_event->is_set() && !server->stop_requested) {
    beat();
    platform::WaitResult ready = platform::wait_readable(socket, main_receive_timeout);
    if (ready == platform::WaitResult::timed_out) continue;
    if (ready == platform::WaitResult::failed) break;
    udp::endpoint sender;
    boost::system::error_code error;
    std::size_t length = socket.receive_from(boost::asio::buffer(buffer), sender, 0, error);
    // Other errors (a reset reported for an earlier reply, for example) leave the socket usable.
    // A source port of 0 cannot be answered.
    if (error || length < tftp::header_size || sender.port() == 0) continue;
    std::string_view datagram(buffer.data(), length);
    std::uint16_t opcode = tftp::read_u16(datagram, 0);
    if (opcode == tftp::rrq) {
      server->answer_request(server, socket, pacer, datagram, sender);
    } else if (opcode != tftp::error && pacer.allow(sender.address())) {
      send_error(socket, sender, 4, "Only read requests are supported");
    }
  }
}

}  // namespace tarnbeck
