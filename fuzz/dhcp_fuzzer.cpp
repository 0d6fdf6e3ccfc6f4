// Input: one DHCP datagram as a ProxyDHCP listener receives it.
// Checks the option parser and, for every listener setting below, that a reply is given exactly
// to supported PXE clients and has the fixed layout: copied header fields, no address, the
// seven options in order and nothing after the end option.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "base/signal.h"
#include "netboot/dhcp_packet.h"
#include "netboot/proxy_dhcp_listener.h"

namespace tarnbeck {
namespace {

const std::string server_ip = "10.99.0.1";
const DhcpBytes server_bytes = {10, 99, 0, 1};
const std::set<int> supported = {7, 9};

struct Setting {
  std::string configured_boot_file;
  std::string sent_boot_file;  // backslashes turned into slashes
};

// The default boot file, one written with backslashes, and one longer than the `file` field.
const std::vector<Setting>& settings() {
  static const std::vector<Setting> list = {
      {"ipxeboot/x86_64-sb/ipxe-shim.efi", "ipxeboot/x86_64-sb/ipxe-shim.efi"},
      {"ipxeboot\\x86_64-sb\\ipxe-shim.efi", "ipxeboot/x86_64-sb/ipxe-shim.efi"},
      {std::string(200, 'b') + ".efi", std::string(200, 'b') + ".efi"},
  };
  return list;
}

const std::vector<std::shared_ptr<ProxyDhcpListener>>& listeners() {
  static const auto list = [] {
    std::vector<std::shared_ptr<ProxyDhcpListener>> made;
    for (const auto& setting : settings())
      made.push_back(std::make_shared<ProxyDhcpListener>(
          "127.0.0.1", 0, server_ip,
          std::make_shared<const BootPrograms>("/nonexistent-tftp-root", setting.configured_boot_file,
                                               "ipxeboot/arm64-sb/ipxe-shim.efi"),
          supported, std::make_shared<Signal>(), false));
    return made;
  }();
  return list;
}

bool has_cookie(const DhcpBytes& message) {
  return message.size() >= dhcp_header_size && message[236] == 99 && message[237] == 130 && message[238] == 83 &&
         message[239] == 99;
}

bool same_bytes(const DhcpBytes& a, const DhcpBytes& b, std::size_t from, std::size_t to) {
  return std::equal(a.begin() + from, a.begin() + to, b.begin() + from);
}

bool all_zero(const DhcpBytes& bytes, std::size_t from, std::size_t to) {
  return std::all_of(bytes.begin() + from, bytes.begin() + to, [](std::uint8_t b) { return b == 0; });
}

void check_options(const DhcpBytes& message, const DhcpOptions& options) {
  if (!has_cookie(message)) {
    FUZZ_REQUIRE(options.empty());
    return;
  }
  std::size_t encoded = 0;
  for (const auto& [code, value] : options) {
    FUZZ_REQUIRE(code != dhcp_code::pad && code != dhcp_code::end);
    FUZZ_REQUIRE(value.size() <= 255);
    // Every value is a stretch of the options area.
    FUZZ_REQUIRE(std::search(message.begin() + dhcp_header_size, message.end(), value.begin(), value.end()) !=
                 message.end());
    encoded += value.size() + 2;
  }
  FUZZ_REQUIRE(encoded <= message.size() - dhcp_header_size);
}

void check_client_identifier(const DhcpBytes& message) {
  std::string id = dhcp_client_identifier(message);
  FUZZ_REQUIRE(id.size() <= 16 * 3 - 1);
  FUZZ_REQUIRE(std::all_of(id.begin(), id.end(),
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == ':'; }));
}

void check_reply(const DhcpBytes& request, const DhcpOptions& options, const Setting& setting, const DhcpBytes& reply) {
  const std::string& file = setting.sent_boot_file;
  FUZZ_REQUIRE(reply.size() == 275 + server_ip.size() + file.size());
  FUZZ_REQUIRE(reply[0] == 2);
  FUZZ_REQUIRE(same_bytes(request, reply, 1, 16));  // htype, hlen, hops, xid, secs, flags, ciaddr
  FUZZ_REQUIRE(all_zero(reply, 16, 20));            // yiaddr: no address is offered
  FUZZ_REQUIRE(std::equal(server_bytes.begin(), server_bytes.end(), reply.begin() + 20));
  FUZZ_REQUIRE(same_bytes(request, reply, 24, 44));  // giaddr, chaddr
  FUZZ_REQUIRE(all_zero(reply, 44, 108));            // sname
  std::size_t file_length = std::min<std::size_t>(file.size(), 127);
  FUZZ_REQUIRE(std::equal(file.begin(), file.begin() + file_length, reply.begin() + 108));
  FUZZ_REQUIRE(all_zero(reply, 108 + file_length, 236));
  FUZZ_REQUIRE(has_cookie(reply));
  FUZZ_REQUIRE(reply.back() == dhcp_code::end);

  DhcpOptions sent = parse_dhcp_options(reply);
  FUZZ_REQUIRE(sent.size() == 7);
  auto requested_type = options.find(dhcp_code::message_type);
  bool offer = requested_type == options.end() || requested_type->second.at(0) == dhcp_message_type::discover;
  FUZZ_REQUIRE(sent[dhcp_code::message_type] == DhcpBytes{offer ? dhcp_message_type::offer : dhcp_message_type::ack});
  FUZZ_REQUIRE(sent[dhcp_code::server_identifier] == server_bytes);
  FUZZ_REQUIRE(sent[dhcp_code::vendor_class] == DhcpBytes({'P', 'X', 'E', 'C', 'l', 'i', 'e', 'n', 't'}));
  FUZZ_REQUIRE(sent[dhcp_code::tftp_server_name] == DhcpBytes(server_ip.begin(), server_ip.end()));
  FUZZ_REQUIRE(sent[dhcp_code::boot_file_name] == DhcpBytes(file.begin(), file.end()));
  int architecture = client_architecture(options);
  FUZZ_REQUIRE(sent[dhcp_code::client_architecture] ==
               DhcpBytes({static_cast<std::uint8_t>(architecture >> 8), static_cast<std::uint8_t>(architecture)}));
  FUZZ_REQUIRE(sent[dhcp_code::vendor_specific] == DhcpBytes({6, 1, 8, 255}));
}

// A client that releases or declines an address expects no answer from any server.
bool gives_up_an_address(const DhcpOptions& options) {
  auto type = options.find(dhcp_code::message_type);
  return type != options.end() && !type->second.empty() &&
         (type->second[0] == dhcp_message_type::release || type->second[0] == dhcp_message_type::decline);
}

void check_response(const DhcpBytes& request, const DhcpOptions& options, std::size_t index) {
  const Setting& setting = settings()[index];
  bool answerable = request.size() >= dhcp_header_size && request[0] == 1 && is_pxe_request(options) &&
                    !gives_up_an_address(options) && supported.count(client_architecture(options));
  auto type = options.find(dhcp_code::message_type);
  bool malformed_type = type != options.end() && type->second.empty();
  try {
    auto reply = listeners()[index]->build_response(request);
    FUZZ_REQUIRE(reply.has_value() == answerable);
    FUZZ_REQUIRE(!malformed_type || !reply);
    if (reply) check_reply(request, options, setting, *reply);
  } catch (const std::runtime_error& e) {
    // The only fault a request can cause: an empty message type from a client that is answered.
    FUZZ_REQUIRE(answerable && malformed_type);
    FUZZ_REQUIRE(std::string(e.what()) == "DHCP message type option is empty");
  }
}

}  // namespace
}  // namespace tarnbeck

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnbeck;
  DhcpBytes request(data, data + size);
  DhcpOptions options = parse_dhcp_options(request);
  check_options(request, options);
  check_client_identifier(request);
  for (std::size_t i = 0; i < settings().size(); ++i) check_response(request, options, i);
  return 0;
}
