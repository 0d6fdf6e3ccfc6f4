/*
 * Checks that slots are counted against both limits and come back once each when tickets are
 * moved, erased or overwritten, and that the service limits shrink with the number of descriptors.
 * The two tests share no state.
 */
#include "base/client_slots.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/service_limits.h"

namespace tarnbeck {
namespace {

TEST(ClientSlots, LimitsOverallAndPerClientAndGivesSlotsBack) {
  // Three slots overall, two per client: "a", "a" and "b" fill them.
  auto slots = std::make_shared<ClientSlots>(3, 2);
  std::vector<ClientSlots::Ticket> held;
  held.push_back(ClientSlots::acquire(slots, "a"));
  held.push_back(ClientSlots::acquire(slots, "a"));
  EXPECT_FALSE(ClientSlots::acquire(slots, "a")) << "a third slot for one client";
  held.push_back(ClientSlots::acquire(slots, "b"));
  EXPECT_FALSE(ClientSlots::acquire(slots, "c")) << "a slot past the overall limit";
  ClientSlots::Refusal refusal = ClientSlots::Refusal::none;
  EXPECT_FALSE(ClientSlots::acquire(slots, "a", &refusal));
  EXPECT_EQ(refusal, ClientSlots::Refusal::client_at_limit) << "a client at its own limit, whatever the total";
  EXPECT_FALSE(ClientSlots::acquire(slots, "c", &refusal));
  EXPECT_EQ(refusal, ClientSlots::Refusal::all_in_use);
  for (const auto& ticket : held) EXPECT_TRUE(ticket);
  EXPECT_EQ(slots->in_use(), 3u);

  // Erasing the first ticket move-assigns the later ones down by one, so this exercises operator=
  // as well: one slot of "a" goes back and the total drops from 3 to 2.
  held.erase(held.begin());
  EXPECT_EQ(slots->in_use(), 2u);
  ClientSlots::Ticket moved = ClientSlots::acquire(slots, "c");
  ASSERT_TRUE(moved);
  ClientSlots::Ticket target = std::move(moved);
  EXPECT_EQ(slots->in_use(), 3u) << "a moved ticket gave its slot back twice or not at all";
  held.clear();
  // Clearing `held` left only the slot of "c"; assigning an empty ticket over it must give that
  // back too.
  target = ClientSlots::Ticket();
  EXPECT_EQ(slots->in_use(), 0u);
}

TEST(ServiceLimits, FollowTheDescriptorLimit) {
  struct Case {
    std::size_t descriptors;
    std::size_t http, tftp;
  };
  const ServiceLimits built_in;
  const Case cases[] = {
      {1u << 20, built_in.http_connections, built_in.tftp_transfers},
      {1024, 280, 112},
      {2048, 512, 128},
      {512, 120, 48},
      {100, 1, 1},
  };
  for (const auto& c : cases) {
    ServiceLimits limits = limits_for_descriptors(c.descriptors);
    EXPECT_EQ(limits.http_connections, c.http) << c.descriptors;
    EXPECT_EQ(limits.tftp_transfers, c.tftp) << c.descriptors;
    EXPECT_LE(limits.http_connections_per_client, limits.http_connections) << c.descriptors;
    EXPECT_LE(limits.tftp_transfers_per_client, limits.tftp_transfers) << c.descriptors;
    // Two descriptors per connection or transfer, and room left for the rest of the engine.
    if (c.descriptors > 200) {
      // For 1024 descriptors: 2 * (280 + 112) + 128 = 912. The row of 100 is left out, as even one
      // of each needs 2 * 2 + 128 = 132.
      EXPECT_LE(2 * (limits.http_connections + limits.tftp_transfers) + 128, c.descriptors) << c.descriptors;
    }
  }
}

}  // namespace
}  // namespace tarnbeck
