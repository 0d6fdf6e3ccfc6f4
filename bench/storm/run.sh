#!/usr/bin/env bash
# Boot-storm benchmark: many PXE clients at once against the engine, and against dnsmasq's TFTP
# with nginx, in interleaved rounds inside a private network namespace of its own (server
# 10.77.0.1/16 on v0, the clients 10.77.1.1, 10.77.1.2, ... on v1, the other end of a veth pair;
# both ends are in the namespace, so the kernel delivers over the loopback device and nothing
# leaves it). Builds nothing: pass the engine program.
#   bench/storm/run.sh build/linux/engine/tarnbeck [--clients N ...] [--rounds R] [--results FILE]
# The driver stops every server it started and removes its temporary folder on every exit.
set -euo pipefail
if [[ $# -lt 1 || ! -x "$1" ]]; then
  echo "usage: $0 PATH/TO/tarnbeck [--clients N ...] [--rounds R] [--results FILE]" >&2
  exit 2
fi
if [[ "${TARNBECK_STORM_NETNS:-}" != 1 ]]; then
  exec unshare --net -- env TARNBECK_STORM_NETNS=1 "$0" "$@"
fi
ip link set lo up
ip link add v0 type veth peer name v1
ip addr add 10.77.0.1/16 dev v0
ip link set v0 up
ip link set v1 up
ip route add default dev v0  # the ProxyDHCP replies go to 255.255.255.255
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/bench.py" "$@"
