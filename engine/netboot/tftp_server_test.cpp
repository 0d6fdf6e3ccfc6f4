/*
 * Runs a real TftpServer on loopback sockets and plays the client by hand, comparing replies byte
 * for byte. start_server() starts the server on a free port over the fixture's temporary root; a
 * Client sends its request to the main port, takes the transfer's endpoint from the sender of the
 * first reply and sends its ACKs there. A wait that expects silence must stay shorter than the
 * resend time-out, unless a missing resend is the very thing under test. What the server does
 * after the last packet is awaited through the captured log or the fake boot events.
 */
#include "netboot/tftp_server.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <mutex>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/service_limits.h"
#include "netboot/tftp_packet.h"
#include "platform/socket_wait.h"
#include "test_support/fake_boot_events.h"
#include "test_support/log_capture.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using testing::LogCapture;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using boost::asio::ip::make_address_v4;
using boost::asio::ip::udp;

constexpr auto quiet_wait = 400ms;  // well below the 1 and 2 second resend time-outs

// Builds a read request with embedded NULs, which is why the literal needs the `s` suffix: as a
// plain C string it would end before its first byte. The options are a list rather than a map so
// that they go out in the order given, the order in which the expected OACKs name them.
std::string rrq(const std::string& name, const std::string& mode = "octet",
                const std::vector<std::pair<std::string, std::string>>& options = {}) {
  std::string packet = "\0\1"s + name + '\0' + mode + '\0';
  for (const auto& [key, value] : options) packet += key + '\0' + value + '\0';
  return packet;
}

// ack(1) gives the bytes 0, 4, 0, 1: the opcode and then the block number, high byte first.
std::string ack(std::uint16_t block) {
  std::string packet(4, '\0');
  packet[1] = 4;
  tftp::write_u16(packet.data() + 2, block);
  return packet;
}

std::string data_packet(std::uint16_t block, const std::string& bytes) {
  std::string packet(4, '\0');
  tftp::write_data_header(packet.data(), block);
  return packet + bytes;
}

// i * 7 alone repeats every 256 bytes, which would make all 512-byte blocks alike and hide a
// swapped or repeated one. The i / 251 term shifts each stretch: byte 0 is 0, while byte 512 is 2.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// A minimal TFTP peer on a loopback address.
class Client {
 public:
  // Port 0 gives each Client a port of its own, so the server sees every instance as a different
  // endpoint. The io_context is declared before the socket because members are initialized in that
  // order.
  explicit Client(const char* ip = "127.0.0.1") : socket_(io_, udp::endpoint(make_address_v4(ip), 0)) {}

  unsigned short local_port() const { return socket_.local_endpoint().port(); }

  void send(const std::string& bytes, const udp::endpoint& to) { socket_.send_to(boost::asio::buffer(bytes), to); }

  // The next datagram and its sender, or nothing within the time.
  std::optional<std::pair<std::string, udp::endpoint>> receive(std::chrono::milliseconds timeout = 3s) {
    if (platform::wait_readable(socket_, timeout) != platform::WaitResult::ready) return std::nullopt;
    std::vector<char> buffer(65535);
    udp::endpoint sender;
    std::size_t length = socket_.receive_from(boost::asio::buffer(buffer), sender);
    return std::make_pair(std::string(buffer.data(), length), sender);
  }

  // A wrong sender is recorded as a failure but the bytes are still returned; silence throws,
  // which GoogleTest reports as a failure of the running test.
  std::string receive_from(const udp::endpoint& expected_sender) {
    auto reply = receive();
    if (!reply) throw std::runtime_error("no reply");
    EXPECT_EQ(reply->second, expected_sender);
    return reply->first;
  }

 private:
  boost::asio::io_context io_;
  udp::socket socket_;
};

// The probe socket closes on return, which leaves the port free for the server to bind.
unsigned short free_udp_port() {
  boost::asio::io_context io;
  udp::socket probe(io, udp::endpoint(make_address_v4("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

class TftpServerTest : public ::testing::Test {
 protected:
  // config.json lies next to the served root, not in it, as the target for names that try to climb
  // out.
  void SetUp() override {
    root_ = dir_.path() / "tftp";
    fs::create_directories(root_ / "ipxeboot" / "x86_64-sb");
    dir_.write("tftp/ipxeboot/x86_64-sb/ipxe-shim.efi", "shim");
    dir_.write("config.json", "{}");
  }

  // The limits must be chosen here because the server takes them at construction. A test that has
  // to call report_to() before start() builds its server itself.
  void start_server(const ServiceLimits& limits = {}) {
    server_address_ = udp::endpoint(make_address_v4("127.0.0.1"), free_udp_port());
    server_ = std::make_shared<TftpServer>("127.0.0.1", server_address_.port(), root_, stop_, limits);
    server_->start();
  }

  // Tests that only resolve names use a local server and leave server_ empty.
  void TearDown() override {
    if (server_) server_->stop();
    stop_->set();
  }

  // Reads a whole transfer that starts with `first` (DATA 1) from `transfer`, checking the
  // block numbers, and returns the bytes.
  std::string read_blocks(Client& client, const udp::endpoint& transfer, std::string first, std::size_t block_size) {
    std::string content;
    // The count is wider than a block number and is cut to 16 bits for the comparison, so block
    // 65536 is expected to carry number 0.
    for (std::uint32_t count = 1;; ++count) {
      EXPECT_GE(first.size(), 4u);
      if (first.size() < 4) return content;
      EXPECT_EQ(tftp::read_u16(first, 0), tftp::data);
      std::uint16_t block = tftp::read_u16(first, 2);
      EXPECT_EQ(block, static_cast<std::uint16_t>(count));
      content += first.substr(4);
      // Sent before the length is tested because the server waits for the ACK of the last block
      // too; without it the transfer would not complete.
      client.send(ack(block), transfer);
      if (first.size() - 4 < block_size) return content;
      first = client.receive_from(transfer);
    }
  }

  testing::TempAppDir dir_;
  fs::path root_;
  std::shared_ptr<Signal> stop_ = std::make_shared<Signal>();
  std::shared_ptr<TftpServer> server_;
  udp::endpoint server_address_;
  LogCapture log_;
};

TEST_F(TftpServerTest, ResolveFileTable) {
  dir_.write("tftp/inside-target.bin", "x");
  // start() is not called, so port 69 is never bound and the test needs no privileges.
  TftpServer server("127.0.0.1", 69, root_, stop_);
  // The server resolves links in its root at construction, and the temporary directory may itself
  // lie behind one, so the expected paths start from the canonical root.
  fs::path root = fs::canonical(root_);
  fs::path shim = root / "ipxeboot" / "x86_64-sb" / "ipxe-shim.efi";
  // Both kinds of slash separate, and leading or doubled ones and "." drop out. A ".." is refused
  // even where the path would end inside the root, as in the case that leaves ipxeboot and enters
  // it again. A missing file still resolves, since looking for it is left to the caller.
  const std::pair<std::string, std::optional<fs::path>> cases[] = {
      {"ipxeboot/x86_64-sb/ipxe-shim.efi", shim},
      {"/ipxeboot/x86_64-sb/ipxe-shim.efi", shim},
      {"ipxeboot\\x86_64-sb\\ipxe-shim.efi", shim},
      {"\\\\ipxeboot//./x86_64-sb/./ipxe-shim.efi", shim},
      {"", root},
      {"ipxeboot", root / "ipxeboot"},
      {"missing.bin", root / "missing.bin"},
      {"../config.json", std::nullopt},
      {"ipxeboot/../../config.json", std::nullopt},
      {"ipxeboot/../ipxeboot/x86_64-sb/ipxe-shim.efi", std::nullopt},
      {"..\\config.json", std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(server.resolve_file(name), expected) << name;
}

TEST_F(TftpServerTest, ResolveFileFollowsLinksButStaysInsideTheRoot) {
  std::error_code error;
  fs::create_symlink(dir_.path() / "config.json", root_ / "escape.json", error);
  // Windows, for example, refuses to create links without the right privilege, which says nothing
  // about the server.
  if (error) GTEST_SKIP() << "symbolic links are not available here: " << error.message();
  fs::create_directory_symlink(dir_.path(), root_ / "up", error);
  fs::create_symlink(root_ / "ipxeboot" / "x86_64-sb" / "ipxe-shim.efi", root_ / "shim.efi", error);
  fs::create_directory_symlink(root_, dir_.path() / "root-link", error);
  ASSERT_FALSE(error) << error.message();

  // The root is named through a link; it is resolved once, at construction.
  TftpServer server("127.0.0.1", 69, dir_.path() / "root-link", stop_);
  fs::path shim = fs::canonical(root_) / "ipxeboot" / "x86_64-sb" / "ipxe-shim.efi";
  const std::pair<std::string, std::optional<fs::path>> cases[] = {
      {"escape.json", std::nullopt},
      {"up/config.json", std::nullopt},
      {"up/tftp/ipxeboot/x86_64-sb/ipxe-shim.efi", shim},  // leaves and re-enters: judged where it lands
      {"shim.efi", shim},
      {"ipxeboot/x86_64-sb/ipxe-shim.efi", shim},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(server.resolve_file(name), expected) << name;
}

TEST_F(TftpServerTest, BindFailureIsReported) {
  // The address fails to parse inside run(), on the server's thread; mark_ready() carries the
  // message over and start() turns it into the exception.
  auto server = std::make_shared<TftpServer>("not-an-address", free_udp_port(), root_, stop_);
  EXPECT_THROW(server->start(), ServiceStartError);
}

TEST_F(TftpServerTest, SendsBlocksInLockStepWithOptions) {
  std::string content = pattern(1024);
  dir_.write("tftp/file.bin", content);
  start_server();
  Client client;
  client.send(rrq("file.bin", "octet", {{"blksize", "512"}, {"tsize", "0"}}), server_address_);
  auto oack = client.receive();
  ASSERT_TRUE(oack);
  // The literals are split because an octal escape takes up to three digits: written together,
  // "\0512" would be the character \051 followed by a 2.
  EXPECT_EQ(oack->first,
            "\0\6blksize\0"
            "512\0tsize\0"
            "1024\0"s);
  udp::endpoint transfer = oack->second;
  EXPECT_NE(transfer.port(), server_address_.port());

  // The OACK is acknowledged as block 0; only then does DATA 1 follow.
  client.send(ack(0), transfer);
  EXPECT_EQ(client.receive_from(transfer), data_packet(1, content.substr(0, 512)));
  client.send(ack(1), transfer);
  EXPECT_EQ(client.receive_from(transfer), data_packet(2, content.substr(512)));
  client.send(ack(2), transfer);
  // 1024 bytes fill two blocks exactly, so an empty third one has to mark the end.
  EXPECT_EQ(client.receive_from(transfer), data_packet(3, ""));
  client.send(ack(3), transfer);
  // The last ACK gets no reply, so the log line is the only sign that it arrived. The request was
  // logged earlier in the same thread, so the checks below need no waiting.
  EXPECT_TRUE(log_.wait_for("TFTP completed file.bin to 127.0.0.1:"));
  EXPECT_TRUE(log_.contains("TFTP 127.0.0.1:"));
  EXPECT_TRUE(log_.contains(" requested file.bin (1024 bytes)"));
}

TEST_F(TftpServerTest, BlockNumbersWrapFrom65535ToZero) {
  // At 8 bytes a block this makes 65536 full blocks and a last one of 3 bytes. Block 65536 carries
  // number 0 and the last block carries number 1 for the second time.
  std::string content = pattern(65536 * 8 + 3);
  dir_.write("tftp/big.bin", content);
  start_server();
  Client client;
  client.send(rrq("big.bin", "octet", {{"blksize", "8"}}), server_address_);
  auto oack = client.receive();
  ASSERT_TRUE(oack);
  client.send(ack(0), oack->second);
  EXPECT_EQ(read_blocks(client, oack->second, client.receive_from(oack->second), 8), content);
  EXPECT_TRUE(log_.wait_for("TFTP completed big.bin"));
}

TEST_F(TftpServerTest, DuplicateAckIsNotAnswered) {
  std::string content = pattern(1024);
  dir_.write("tftp/file.bin", content);
  start_server();
  Client client;
  client.send(rrq("file.bin"), server_address_);
  auto first = client.receive();
  ASSERT_TRUE(first);
  udp::endpoint transfer = first->second;
  EXPECT_EQ(first->first, data_packet(1, content.substr(0, 512)));  // no option, no OACK
  client.send(ack(1), transfer);
  EXPECT_EQ(client.receive_from(transfer), data_packet(2, content.substr(512)));
  // The server now waits for ACK 2, so a second ACK 1 must neither resend block 2 nor bring block
  // 3. Block 2 would come again only after the resend time-out, which quiet_wait does not reach.
  client.send(ack(1), transfer);
  EXPECT_FALSE(client.receive(quiet_wait)) << "a duplicate ACK was answered";
  client.send(ack(2), transfer);
  EXPECT_EQ(client.receive_from(transfer), data_packet(3, ""));
  client.send(ack(3), transfer);
  EXPECT_TRUE(log_.wait_for("TFTP completed file.bin"));
}

// Whether this host sends from other loopback addresses when a socket is bound to one.
bool loopback_addresses_work() {
  Client stranger("127.0.0.2");
  Client probe;
  stranger.send("probe", udp::endpoint(make_address_v4("127.0.0.1"), probe.local_port()));
  auto seen = probe.receive();
  return seen && seen->second.address() == make_address_v4("127.0.0.2");
}

TEST_F(TftpServerTest, ForeignAcksGetErrorFiveAndLeaveTheTransferAlone) {
  if (!loopback_addresses_work()) GTEST_SKIP() << "this host does not send from 127.0.0.2";
  dir_.write("tftp/file.bin", pattern(1024));
  start_server();
  Client client;
  client.send(rrq("file.bin"), server_address_);
  auto first = client.receive();
  ASSERT_TRUE(first);
  // One stranger differs in address and the other only in port, as the server compares both.
  Client other_address("127.0.0.2");
  Client other_port;
  for (Client* stranger : {&other_address, &other_port}) {
    stranger->send(ack(1), first->second);
    EXPECT_EQ(stranger->receive_from(first->second), "\0\5\0\5Unknown transfer ID\0"s);
    // Sends the server's own ERROR back to it, as a second TFTP server might; a reply here could
    // go back and forth without end.
    stranger->send("\0\5\0\5Unknown transfer ID\0"s, first->second);
    EXPECT_FALSE(stranger->receive(quiet_wait)) << "an ERROR packet was answered";
  }
  // The two quiet waits have already used about 800 ms, so a short wait keeps the total below the
  // time-out after which DATA 1 would be resent.
  EXPECT_FALSE(client.receive(10ms)) << "a foreign ACK moved the transfer on";
  client.send(ack(1), first->second);
  EXPECT_EQ(client.receive_from(first->second), data_packet(2, pattern(1024).substr(512)));
}

TEST_F(TftpServerTest, RepeatedRequestFromTheSamePortIsIgnoredWhileItsTransferRuns) {
  dir_.write("tftp/file.bin", pattern(1024));
  start_server();
  Client client;
  client.send(rrq("file.bin"), server_address_);
  auto first = client.receive();
  ASSERT_TRUE(first);
  // Same Client and so the same source port, which is what makes this a repeat and not a second
  // download.
  client.send(rrq("file.bin"), server_address_);
  EXPECT_FALSE(client.receive(quiet_wait)) << "the repeated request started a second transfer";
  client.send(ack(1), first->second);
  EXPECT_EQ(client.receive_from(first->second), data_packet(2, pattern(1024).substr(512)));
  client.send(ack(2), first->second);
  EXPECT_EQ(client.receive_from(first->second), data_packet(3, ""));
  client.send(ack(3), first->second);
  ASSERT_TRUE(log_.wait_for("TFTP completed file.bin"));
  // The completion is logged before the thread lets go of the endpoint; without this pause the new
  // request could still be taken for a repeat.
  std::this_thread::sleep_for(50ms);
  client.send(rrq("file.bin"), server_address_);
  auto again = client.receive();
  ASSERT_TRUE(again) << "a new request after the transfer ended got no answer";
  EXPECT_EQ(again->first, data_packet(1, pattern(512)));
  // Ends the transfer at once; otherwise its thread would go on resending DATA 1 to a client that
  // is gone.
  client.send("\0\5\0\0done\0"s, again->second);
}

TEST_F(TftpServerTest, TransfersPastTheLimitsAreRefusedAsBusy) {
  dir_.write("tftp/file.bin", pattern(1024));
  ServiceLimits limits;
  limits.tftp_transfers = 2;
  limits.tftp_transfers_per_client = 1;
  start_server(limits);
  Client first, second;
  first.send(rrq("file.bin"), server_address_);
  auto running = first.receive();
  ASSERT_TRUE(running);
  second.send(rrq("file.bin"), server_address_);
  EXPECT_EQ(second.receive_from(server_address_), "\0\5\0\0server busy\0"s);
  EXPECT_TRUE(log_.wait_for("TFTP busy: refused file.bin to 127.0.0.1:"));
  first.send("\0\5\0\0done\0"s, running->second);  // ends the first transfer and frees its slot
  // The server does not confirm the client's ERROR, so the thread is given time to end and free
  // its slot.
  std::this_thread::sleep_for(100ms);
  second.send(rrq("file.bin"), server_address_);
  auto served = second.receive();
  ASSERT_TRUE(served);
  EXPECT_EQ(served->first, data_packet(1, pattern(512)));
  second.send("\0\5\0\0done\0"s, served->second);
}

TEST_F(TftpServerTest, WithEverySlotTakenARequestIsLeftUnansweredAndServedWhenItComesAgain) {
  dir_.write("tftp/file.bin", pattern(1024));
  ServiceLimits limits;
  limits.tftp_transfers = 1;
  start_server(limits);
  // The second client needs another address: from the same one it could meet the limit per client,
  // which is answered instead of left silent.
  Client first, waiting("127.0.0.2");
  first.send(rrq("file.bin"), server_address_);
  auto running = first.receive();
  ASSERT_TRUE(running);
  for (int resend = 0; resend < 2; ++resend) {
    waiting.send(rrq("file.bin"), server_address_);
    EXPECT_FALSE(waiting.receive(quiet_wait)) << "a client of a full server got an answer";
  }
  // The first deferral is logged at once with a count of 1. The second follows about 400 ms later,
  // within the same second, and is only counted.
  EXPECT_TRUE(log_.wait_for("TFTP is at its limit of 1 transfers: 1 read request(s) left unanswered"));
  EXPECT_FALSE(log_.contains("TFTP busy")) << log_.text();
  first.send("\0\5\0\0done\0"s, running->second);  // ends the first transfer and frees its slot
  std::this_thread::sleep_for(100ms);
  waiting.send(rrq("file.bin"), server_address_);  // the firmware's next retransmission
  auto served = waiting.receive();
  ASSERT_TRUE(served);
  EXPECT_EQ(served->first, data_packet(1, pattern(512)));
  waiting.send("\0\5\0\0done\0"s, served->second);
}

// What the boot sessions hear: a missing file, a size probe that the client ends, and a whole
// transfer whose progress follows the acknowledged blocks.
TEST_F(TftpServerTest, ReportsMissingFilesProbesAndTransfersWithTheirProgress) {
  dir_.write("tftp/file.bin", pattern(1500));
  auto events = std::make_shared<testing::FakeBootEvents>();
  // Repeats start_server() by hand because report_to() has to be called between construction and
  // start.
  server_address_ = udp::endpoint(make_address_v4("127.0.0.1"), free_udp_port());
  server_ = std::make_shared<TftpServer>("127.0.0.1", server_address_.port(), root_, stop_, ServiceLimits{});
  server_->report_to(events);
  server_->start();

  Client client;
  client.send(rrq("nothing.efi"), server_address_);
  ASSERT_TRUE(client.receive());
  ASSERT_TRUE(events->wait([](auto& fake) { return fake.missing.size() == 1; }));
  EXPECT_EQ(events->missing[0], "127.0.0.1 nothing.efi");

  Client prober;  // each request from a port of its own, as firmware sends them
  prober.send(rrq("file.bin", "octet", {{"tsize", "0"}}), server_address_);
  auto oack = prober.receive();
  ASSERT_TRUE(oack);
  // An ERROR in place of ACK 0 is what marks the transfer as a size probe; no DATA was sent, so
  // the byte count stays 0.
  prober.send("\0\5\0\0size probe done\0"s, oack->second);
  ASSERT_TRUE(events->wait([](auto& fake) { return fake.transfers.size() == 1 && fake.transfers[0].ended; }));
  EXPECT_TRUE(events->transfers[0].size_probe);
  EXPECT_EQ(events->transfers[0].bytes, 0u);

  Client downloader;
  downloader.send(rrq("file.bin"), server_address_);
  auto first = downloader.receive();
  ASSERT_TRUE(first);
  downloader.send(ack(1), first->second);
  // Of the 1500 bytes only block 1 is acknowledged, so the progress must stand at 512 with the
  // transfer still open, although block 2 has already been sent.
  ASSERT_TRUE(events->wait([](auto& fake) {
    return fake.transfers.size() == 2 && fake.transfers[1].progress->bytes() == 512;
  })) << "the progress follows the first acknowledged block";
  EXPECT_FALSE(events->transfers[1].ended);
  // The rest is block 2 with 512 bytes and block 3 with 476, whose short length ends the transfer
  // without an empty block.
  for (std::uint16_t block = 2; block <= 3; ++block) {
    EXPECT_EQ(tftp::read_u16(downloader.receive_from(first->second), 2), block);
    downloader.send(ack(block), first->second);
  }
  ASSERT_TRUE(events->wait([](auto& fake) { return fake.transfers[1].ended; }));
  const auto& whole = events->transfers[1];
  EXPECT_EQ(whole.ip, "127.0.0.1");
  EXPECT_EQ(whole.source, StepSource::tftp);
  EXPECT_EQ(whole.file, "file.bin");
  EXPECT_EQ(whole.size, 1500u);
  EXPECT_EQ(whole.bytes, 1500u);
  EXPECT_FALSE(whole.size_probe);
}

TEST_F(TftpServerTest, ResendsAfterTheNegotiatedTimeout) {
  dir_.write("tftp/file.bin", "abc");
  start_server();
  Client client;
  client.send(rrq("file.bin", "octet", {{"timeout", "1"}}), server_address_);
  auto oack = client.receive();
  ASSERT_TRUE(oack);
  EXPECT_EQ(oack->first,
            "\0\6timeout\0"
            "1\0"s);
  // The clock starts after the first OACK has arrived, a little later than the server's own, so
  // the resend may seem to come early; 800 ms instead of 1000 allows for that.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client.receive_from(oack->second), oack->first);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 800ms);
  client.send(ack(0), oack->second);
  EXPECT_EQ(client.receive_from(oack->second), data_packet(1, "abc"));
  // An ERROR during the DATA phase makes send_blocks() return false, just as running out of sends
  // does, so the same log line appears.
  client.send("\0\5\0\0stop\0"s, oack->second);
  EXPECT_TRUE(log_.wait_for("TFTP transfer timed out: file.bin to 127.0.0.1:"));
}

TEST_F(TftpServerTest, ClientErrorAfterOackEndsTheTransferSilently) {
  dir_.write("tftp/file.bin", pattern(3000));
  start_server();
  Client client;
  client.send(rrq("file.bin", "octet", {{"tsize", "0"}, {"timeout", "1"}}), server_address_);
  auto oack = client.receive();
  ASSERT_TRUE(oack);
  EXPECT_EQ(oack->first,
            "\0\6tsize\0"
            "3000\0timeout\0"
            "1\0"s);
  client.send("\0\5\0\0size probe done\0"s, oack->second);
  // Longer than the negotiated 1 second, so a server that was still waiting for ACK 0 would have
  // resent the OACK by now.
  EXPECT_FALSE(client.receive(1500ms)) << "the OACK was resent after the client's ERROR";
  EXPECT_FALSE(log_.contains("timed out"));
  EXPECT_FALSE(log_.contains("TFTP completed"));
}

TEST_F(TftpServerTest, OptionAnswers) {
  dir_.write("tftp/file.bin", pattern(2000));
  start_server();
  struct Case {
    std::vector<std::pair<std::string, std::string>> options;
    std::string first_packet;
  };
  // A block size of 8 is accepted, smaller ones are refused whatever else is asked, and 9999 is
  // lowered to 1468; a time-out of 30 is lowered to 5. A value that is no number and an unknown
  // option are passed over, so no OACK is sent and DATA 1 comes in blocks of 512. The \10 in the
  // refusals is octal for error code 8.
  const Case cases[] = {
      {{{"blksize", "8"}},
       "\0\6blksize\0"
       "8\0"s},
      {{{"blksize", "4"}}, "\0\5\0\10Block size out of range\0"s},
      {{{"blksize", "0"}, {"tsize", "0"}}, "\0\5\0\10Block size out of range\0"s},
      {{{"blksize", "9999"}},
       "\0\6blksize\0"
       "1468\0"s},
      {{{"timeout", "30"}},
       "\0\6timeout\0"
       "5\0"s},
      {{{"tsize", "0"}},
       "\0\6tsize\0"
       "2000\0"s},
      {{{"blksize", "abc"}}, data_packet(1, pattern(512))},
      {{{"windowsize", "4"}}, data_packet(1, pattern(512))},
  };
  for (const auto& c : cases) {
    Client client;
    client.send(rrq("file.bin", "octet", c.options), server_address_);
    auto first = client.receive();
    ASSERT_TRUE(first) << c.options[0].first;
    EXPECT_EQ(first->first, c.first_packet) << c.options[0].first << " " << c.options[0].second;
    // Ends the transfers that are waiting for an ACK, so they do not hold their slots while later
    // cases run from the same address.
    client.send("\0\5\0\0done\0"s, first->second);
  }
}

TEST_F(TftpServerTest, OackBlockSizeGovernsData) {
  // 20 bytes at 8 a block arrive as 8, 8 and 4, which shows that the server uses the size it
  // confirmed instead of the default 512.
  dir_.write("tftp/file.bin", pattern(20));
  start_server();
  Client client;
  client.send(rrq("file.bin", "octet", {{"blksize", "8"}}), server_address_);
  auto oack = client.receive();
  ASSERT_TRUE(oack);
  client.send(ack(0), oack->second);
  EXPECT_EQ(read_blocks(client, oack->second, client.receive_from(oack->second), 8), pattern(20));
}

TEST_F(TftpServerTest, RefusalsFromTheMainPort) {
  if (!loopback_addresses_work()) GTEST_SKIP() << "this host does not send from 127.0.0.2";
  start_server();
  struct Case {
    std::string datagram;
    std::optional<std::string> reply;
  };
  const std::string not_read = "\0\5\0\4Only read requests are supported\0"s;
  // Covers a write request, an ACK, two opcodes that are not served, a mode without its closing
  // NUL and a request without a mode. The last case is 3 bytes long, less than a header, and is
  // dropped before its opcode is read.
  const Case cases[] = {
      {"\0\2file.bin\0octet\0"s, not_read},
      {ack(1), not_read},
      {"\0\7\0\0"s, not_read},
      {"\0\0\0\0"s, not_read},
      {"\0\1file.bin\0octet"s, "\0\5\0\4Malformed read request\0"s},
      {"\0\1file.bin\0"s, "\0\5\0\4Malformed read request\0"s},
      // An ERROR is never answered: two servers, or one spoofed packet, would answer forever.
      {"\0\5\0\4Only read requests are supported\0"s, std::nullopt},
      {"\0\5\0\0"s, std::nullopt},
      {"\0\2x"s, std::nullopt},
  };
  int source = 10;
  for (const auto& c : cases) {
    Client client(("127.0.0." + std::to_string(source++)).c_str());  // one source each: answers are paced per source
    client.send(c.datagram, server_address_);
    auto reply = client.receive(c.reply ? 3000ms : quiet_wait);
    ASSERT_EQ(reply.has_value(), c.reply.has_value()) << c.datagram;
    if (reply) {
      EXPECT_EQ(reply->first, *c.reply) << c.datagram;
      // The reply has to come from the main port itself, which shows that no transfer was started.
      EXPECT_EQ(reply->second, server_address_) << c.datagram;
    }
  }
}

TEST_F(TftpServerTest, UnexpectedPacketsAreAnsweredOncePerSecondAndSource) {
  start_server();
  Client client;
  const std::string not_read = "\0\5\0\4Only read requests are supported\0"s;
  // Sent in one burst, so all twenty fall within the second that starts with the first answer.
  for (int i = 0; i < 20; ++i) client.send(ack(1), server_address_);
  EXPECT_EQ(client.receive_from(server_address_), not_read);
  EXPECT_FALSE(client.receive(quiet_wait)) << "a second answer within the second";
  // Together with the 400 ms of quiet_wait this makes 1.1 seconds, just past the pause that the
  // server keeps for each source.
  std::this_thread::sleep_for(700ms);
  client.send(ack(1), server_address_);
  EXPECT_EQ(client.receive_from(server_address_), not_read);
}

TEST_F(TftpServerTest, RefusalsFromTheTransferSocket) {
  dir_.write("tftp/file.bin", "abc");
  dir_.write("tftp/folder/inside.bin", "abc");
  start_server();
  struct Case {
    std::string request;
    std::optional<std::string> reply;
    std::string log_line;
  };
  // These requests are well formed, so the main port hands them over and the refusal comes from
  // the transfer's own port. The mode matches in upper case too, and netascii gets the same bytes
  // as octet. A folder and a name that climbs out of the root get the same reply as a missing
  // file. An empty log_line means that the log is not checked.
  const Case cases[] = {
      {rrq("file.bin", "mail"), "\0\5\0\0Unsupported transfer mode\0"s, ""},
      {rrq("file.bin", "OCTET"), data_packet(1, "abc"), "requested file.bin (3 bytes)"},
      {rrq("file.bin", "netascii"), data_packet(1, "abc"), "requested file.bin (3 bytes)"},
      {rrq("missing.bin"), "\0\5\0\1File not found\0"s, "TFTP missing file requested by 127.0.0.1:"},
      {rrq("folder"), "\0\5\0\1File not found\0"s, ": folder"},
      {rrq("../config.json"), "\0\5\0\1File not found\0"s, ": ../config.json"},
  };
  for (const auto& c : cases) {
    Client client;
    client.send(c.request, server_address_);
    auto reply = client.receive(c.reply ? 3000ms : quiet_wait);
    ASSERT_EQ(reply.has_value(), c.reply.has_value()) << c.request;
    if (reply) {
      EXPECT_EQ(reply->first, *c.reply) << c.request;
      EXPECT_NE(reply->second.port(), server_address_.port()) << c.request;
      // Three bytes fit into one short block, so this single ACK completes the transfer.
      if (reply->first[1] == tftp::data) client.send(ack(1), reply->second);
    }
    if (!c.log_line.empty()) {
      EXPECT_TRUE(log_.wait_for(c.log_line)) << c.log_line;
    }
  }
}

TEST_F(TftpServerTest, StopEndsTheMainLoopWithinASecond) {
  // Each way of stopping has to work without the other; stop() is called twice because repeating
  // it must do no harm.
  for (bool by_signal : {false, true}) {
    // A signal that was set stays set and would end the next server at once, so each round gets a
    // fresh one before start_server() hands it over.
    stop_ = std::make_shared<Signal>();
    start_server();
    if (by_signal) {
      stop_->set();
    } else {
      server_->stop();
      server_->stop();
    }
    // The main loop may have just begun a wait of 1 second when it is told to stop, so the test
    // allows a little more than that.
    std::this_thread::sleep_for(1300ms);
    Client client;
    // A running server would answer this write request with an ERROR, so silence shows that the
    // main loop has ended.
    client.send("\0\2file.bin\0octet\0"s, server_address_);
    EXPECT_FALSE(client.receive(quiet_wait)) << (by_signal ? "stop signal" : "stop()");
  }
}

}  // namespace
}  // namespace tarnbeck
