#pragma once

#include <chrono>
#include <cstddef>

namespace tarnbeck {

// How much work the network services take on at once. Built in, not configured: the values
// keep a hostile host on the LAN from exhausting descriptors, threads or memory while every
// well-behaved boot client stays well inside them.
struct ServiceLimits {
  // The ceilings keep the engine's memory growth under 64 MB with every slot held by a client
  // that stopped reading (each holds a thread and at most one 64 KiB block), and let a cart of
  // 500 PCs booting at once, one connection each, in.
  std::size_t http_connections = 512;
  std::size_t http_connections_per_client = 16;
  std::size_t tftp_transfers = 128;
  std::size_t tftp_transfers_per_client = 4;
  // Time for a client to send a whole request head, however it trickles in.
  std::chrono::seconds http_head_deadline{10};
  // Time an HTTP read or write may go without progress: a client that stops reading gives up
  // its connection after this long.
  std::chrono::seconds http_idle_limit{30};
};

// The built-in limits, lowered where the process's descriptor limit could not carry them: each
// connection or transfer needs up to two descriptors (its socket and a file), and a reserve
// stays for the listening sockets, the log and the rest of the engine.
ServiceLimits limits_for_descriptors(std::size_t descriptor_limit);

}  // namespace tarnbeck
