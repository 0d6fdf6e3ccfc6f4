/*
 * Tests the validation of a configured server address and the choice among detected ones. Neither
 * test runs the network detection, so the results do not depend on the machine.
 */
#include "base/server_address.h"

#include <gtest/gtest.h>

namespace tarnbeck {
namespace {

TEST(ResolveServerIp, AcceptsIpv4AndRejectsLoopbackIpv6AndJunk) {
  struct Case {
    const char* value;
    // Exactly one of `result` and `error` is set in each case.
    const char* result;  // nullptr: an error containing `error`
    const char* error;
  };
  const Case cases[] = {
      {"192.168.1.10", "192.168.1.10", nullptr},
      {"  10.0.0.2 ", "10.0.0.2", nullptr},
      {"0.0.0.0", "0.0.0.0", nullptr},
      {"127.0.0.1", nullptr, "server_ip must be a non-loopback IPv4 address"},
      {"127.8.9.10", nullptr, "server_ip must be a non-loopback IPv4 address"},
      {"::1", nullptr, "server_ip must be a non-loopback IPv4 address"},
      {"fe80::1", nullptr, "server_ip must be a non-loopback IPv4 address"},
      {"server.local", nullptr, "'server.local' does not appear to be an IPv4 or IPv6 address"},
      {"192.168.1.256", nullptr, "'192.168.1.256' does not appear"},
      {"192.168.01.1", nullptr, "does not appear"},
  };
  for (const auto& c : cases) {
    Config config = default_config();
    config["server_ip"] = c.value;
    if (c.result) {
      EXPECT_EQ(resolve_server_ip(config), c.result);
      continue;
    }
    try {
      resolve_server_ip(config);
      // Reached when nothing was thrown; it records the failure and lets the remaining cases run.
      ADD_FAILURE() << "accepted " << c.value;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST(PickLanAddress, SkipsLoopbackLinkLocalAndNonIpv4) {
  // The first three are passed over for three different reasons, and of the two usable ones the
  // earlier wins.
  EXPECT_EQ(pick_lan_address({"127.0.1.1", "169.254.3.4", "::1", "192.168.1.20", "10.0.0.1"}), "192.168.1.20");
  EXPECT_EQ(pick_lan_address({"169.253.255.255"}), "169.253.255.255");
  EXPECT_EQ(pick_lan_address({"127.0.0.1", "169.254.0.1"}), std::nullopt);
  EXPECT_EQ(pick_lan_address({}), std::nullopt);
}

}  // namespace
}  // namespace tarnbeck
