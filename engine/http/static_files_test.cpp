/*
 * Tests static file lookup, media types, URL decoding and the sending of file bodies. Lookups run
 * against real files and links in a temporary folder, with a config.json placed beside the root as
 * the file that must stay out of reach. Sending runs over a real loopback connection, so full
 * socket buffers and timeouts behave as they do in service. The client end is either drained by a
 * second thread or deliberately left unread.
 */
#include "http/static_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/system/system_error.hpp>

#include "base/confined_path.h"
#include "http/timed_stream.h"
#include "http/url.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using testing::TempAppDir;

TEST(FindStaticFile, ServesRegularFilesInsideTheRootOnly) {
  TempAppDir dir;
  dir.write("root/images/win/boot.wim", "x");
  dir.write("root/a b.txt", "x");
  dir.write("config.json", "{}");
  const auto root = dir.path() / "root";
  // Dots are judged after decoding, so "%2e%2e" is refused like "..". "/images" exists but is a
  // folder, which has no file size. "%00" decodes to a NUL byte, where an interface taking C
  // strings would cut the name: "boot.wim%00/x" would then open boot.wim.
  const std::pair<const char*, bool> cases[] = {
      {"/images/win/boot.wim", true},
      {"//images//./win/boot.wim", true},
      {"/images\\win\\boot.wim", true},
      {"/a%20b.txt", true},
      {"/images/../config.json", false},
      {"/images/%2e%2e/config.json", false},
      {"/images\\..\\config.json", false},
      {"/../config.json", false},
      {"/images", false},
      {"/", false},
      {"", false},
      {"/missing", false},
      {"/images/win/boot.wim/x", false},
      {"/images/win/boot.wim%00", false},
      {"/images/win/boot.wim%00/x", false},
      {"/images%00/win/boot.wim", false},
  };
  for (const auto& [url, served] : cases) EXPECT_EQ(find_static_file(root, url).has_value(), served) << url;
  dir.write("root/sized.bin", std::string(70000, 'x'));
  EXPECT_EQ(find_static_file(root, "/sized.bin")->size, 70000u);
}

TEST(FindStaticFile, FollowsLinksButNotOutOfTheRoot) {
  TempAppDir dir;
  dir.write("root/images/win/boot.wim", "x");
  dir.write("config.json", "{}");
  // Making links can need rights that the test user lacks, so a failure skips the test and does
  // not fail it.
  if (!dir.link("config.json", "root/link.json") || !dir.link("root/images/win/boot.wim", "root/inner-link") ||
      !dir.link("root/images", "root/folder-link") || !dir.link(".", "root/out-link") || !dir.link("root", "root-link"))
    GTEST_SKIP() << "symbolic links cannot be made here";
  // The root as callers hold it: resolved once, here through a link to it.
  const auto root = confined_path(dir.path() / "root-link", "");
  // Stops the test here if the root did not resolve, since the lines below dereference it.
  ASSERT_TRUE(root);
  // Only the final real path decides. "/out-link" leads to the folder above the root, so
  // config.json through it is refused, while "/out-link/root/images/win/boot.wim" leaves the root,
  // comes back and is served.
  const std::pair<const char*, bool> cases[] = {
      {"/link.json", false},
      {"/inner-link", true},
      {"/folder-link/win/boot.wim", true},
      {"/out-link/config.json", false},
      {"/out-link/root/images/win/boot.wim", true},
      {"/images/win/boot.wim", true},
  };
  for (const auto& [url, served] : cases) EXPECT_EQ(find_static_file(*root, url).has_value(), served) << url;
  // The result holds the resolved path, so both spellings give the same one.
  EXPECT_EQ(find_static_file(*root, "/folder-link/win/boot.wim")->path,
            find_static_file(*root, "/images/win/boot.wim")->path);
  // One byte is the size of the target's content, not of the link.
  EXPECT_EQ(find_static_file(*root, "/inner-link")->size, 1u);
}

// The same on every platform, whatever its own table holds.
TEST(ContentTypes, ByExtensionWithOctetStreamForTheRest) {
  // ".hidden" counts as a name without an extension. Upper-case names show that the extension is
  // lowered first, for the boot files as well as for the table lookup.
  const std::pair<const char*, const char*> cases[] = {
      {"x/a.json", "application/json"},           {"x/a.PNG", "image/png"},
      {"x/wimboot", "application/octet-stream"},  {"x/boot.wim", "application/octet-stream"},
      {"x/BCD", "application/octet-stream"},      {"x/tool.efi", "application/octet-stream"},
      {"x/TOOL.EFI", "application/octet-stream"}, {"x/boot.sdi", "application/octet-stream"},
      {"x/.hidden", "application/octet-stream"},  {"x/a.no-such-extension-anywhere", "application/octet-stream"},
  };
  for (const auto& [file, type] : cases) EXPECT_EQ(content_type_for(file), type) << file;
}

TEST(Url, PercentDecodingAndQueries) {
  // Hex digits work in either case, and an incomplete or invalid escape stays as written. A lone
  // 0xFF byte is not valid UTF-8 and becomes U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(percent_decode("%2e%2E/a%20b"), "../a b");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%ff"), "\xEF\xBF\xBD");
  // A plus sign becomes a blank only when the second argument asks for it.
  EXPECT_EQ(percent_decode("a+b", true), "a b");
  EXPECT_EQ(query_value("edition=6&profile=p1", "profile"), "p1");
  // The first non-empty value wins: the empty token is passed over here, and "edition=2&edition=3"
  // gives 2. A key with only empty values counts as absent.
  EXPECT_EQ(query_value("token=&token=abc", "token"), "abc");
  EXPECT_EQ(query_value("token=", "token"), std::nullopt);
  EXPECT_EQ(query_value("x=1&edition=2&edition=3", "edition"), "2");
}

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// A connected pair on 127.0.0.1: the server end non-blocking, as the HTTP server keeps it.
struct SocketPair {
  // Declared before the sockets because they are built on it, and so destroyed after them.
  asio::io_context io;
  tcp::socket server{io};
  tcp::socket client{io};

  SocketPair() {
    // Port 0 lets the system pick a free port, so parallel test runs do not collide.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // The listening socket queues the connection, so connect can finish before accept is called
    // and one thread is enough.
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
    server.non_blocking(true);
  }
};

std::string random_bytes(std::size_t size) {
  // Seeded with the size, so each run sends the same bytes and a failure can be repeated.
  std::mt19937 generator(static_cast<unsigned>(size));
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

TEST(StaticFileBody, SendsExactlyTheFileWhateverItsSize) {
  TempAppDir dir;
  // Zero bytes never enter the send loop. 65535 and 65537 lie on either side of the 64 KiB block
  // used by the fallback, and 5 MiB + 3 makes 80 full blocks and a rest of 3 bytes.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65537}, std::size_t{5} * 1024 * 1024 + 3}) {
    SCOPED_TRACE(size);
    const std::string data = random_bytes(size);
    dir.write("file.bin", data);
    SocketPair pair;
    // Reading needs its own thread: send blocks once the socket buffers are full. The future is
    // declared after the pair, so its destructor waits for the reader while the socket still
    // exists.
    auto received = std::async(std::launch::async, [&pair, size] {
      std::string bytes(size, '\0');
      asio::read(pair.client, asio::buffer(bytes));
      return bytes;
    });
    TimedStream stream(pair.server, 5s);
    StaticFileBody(dir.path() / "file.bin").send(stream, size);
    EXPECT_EQ(received.get(), data);
  }
}

TEST(StaticFileBody, FailsOnAMissingOrShortFileAndOnAClientThatStopsReading) {
  TempAppDir dir;
  dir.write("short.bin", "12345");
  // The constructor opens the file, so this fails before any connection is involved.
  EXPECT_ANY_THROW(StaticFileBody(dir.path() / "missing.bin"));
  {
    SocketPair pair;
    TimedStream stream(pair.server, 5s);
    StaticFileBody body(dir.path() / "short.bin");
    try {
      // Asks for 10 bytes of a 5-byte file: the 5 go out, and the next read finds nothing.
      body.send(stream, 10);
      ADD_FAILURE() << "a short file was sent as complete";
    } catch (const std::runtime_error& e) {
      // Boost's system_error is a runtime_error too, so the text is what tells a short file from a
      // socket failure.
      EXPECT_STREQ(e.what(), "the file ended early");
    }
  }
  // The client reads nothing: the socket buffers fill and the quiet period ends the send.
  const std::size_t size = 64 * 1024 * 1024;
  // Far more than the socket buffers are expected to hold, so the send has to stall.
  dir.write("large.bin", std::string(size, 'L'));
  SocketPair pair;
  TimedStream stream(pair.server, 300ms);
  const auto started = std::chrono::steady_clock::now();
  try {
    StaticFileBody(dir.path() / "large.bin").send(stream, size);
    ADD_FAILURE() << "a client that reads nothing took the whole file";
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::timed_out) << e.what();
  }
  // A wide margin over the 300 ms limit: slow machines pass, but a send that hangs on does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace tarnbeck
