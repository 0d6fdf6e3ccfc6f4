#!/usr/bin/env bash
# Runs a command in a private network namespace: loopback plus a veth pair whose end v0 holds
# the test server address 10.99.0.1/24 and whose end v1 holds the test client 10.99.0.2/24.
# Nothing a test sends can leave this namespace. With TARNBECK_PRIVATE_ETC=1 the command also
# gets a private copy of /etc, so accounts a test creates vanish with it.
set -euo pipefail
if [[ "${TARNBECK_IN_NETNS:-}" != 1 ]]; then
  namespaces=(--net)
  [[ "${TARNBECK_PRIVATE_ETC:-}" == 1 ]] && namespaces+=(--mount --propagation private)
  exec unshare "${namespaces[@]}" -- env TARNBECK_IN_NETNS=1 "$0" "$@"
fi
ip link set lo up
ip link add v0 type veth peer name v1
ip addr add 10.99.0.1/24 dev v0
ip addr add 10.99.0.2/24 dev v1
ip link set v0 up
ip link set v1 up
ip route add default dev v0
if [[ "${TARNBECK_PRIVATE_ETC:-}" != 1 ]]; then
  exec "$@"
fi
etc_copy=$(mktemp -d /tmp/tarnbeck-etc.XXXXXX)
cp -a /etc/. "$etc_copy"
mount --bind "$etc_copy" /etc
status=0
"$@" || status=$?
umount /etc
rm -rf "$etc_copy"
exit "$status"
