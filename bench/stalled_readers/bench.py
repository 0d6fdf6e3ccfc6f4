#!/usr/bin/env python3
"""The engine's resident memory while clients ask for a large file and stop reading.

Started by run.sh inside a private network namespace. The clients come from many addresses of
the namespace's client end (so the per-client connection limit is not what bounds them); each
sends one GET for a 256 MiB file and never reads, so the engine's writes stall once the socket
buffers are full. Measured: the engine's resident memory before, its peak and its resident
memory once every connection is open and stalled, how many connections were served and how
many refused at the connection limit, and whether a well-behaved client still gets the boot
menu. Every wait has a time limit and every loop a count.
"""

import argparse
import json
import os
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from benchlib import reset_peak_memory, stop_process  # noqa: E402

SERVER_IP = "10.99.0.1"  # set up by tests/e2e/run_isolated.sh
CLIENT_IP = "10.99.0.2"
FILE_SIZE = 256 << 20
SETTLE_SECONDS = 5  # the engine's idle limit for a stalled write is 30 seconds; measured well before


def free_tcp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((SERVER_IP, 0))
        return probe.getsockname()[1]


def memory_kib(pid):
    """(VmRSS, VmHWM) of a process in KiB."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0])
    return values["VmRSS"], values["VmHWM"]


def host_addresses(count):
    return [f"10.99.1.{n}" for n in range(1, count + 1)]


def add_addresses(addresses):
    for address in addresses:
        subprocess.run(["ip", "addr", "add", address + "/16", "dev", "v1"], check=True, capture_output=True)


def menu_status(port):
    result = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{time_total}", "--interface",
                             CLIENT_IP, "--max-time", "10", f"http://{SERVER_IP}:{port}/boot/menu.ipxe"],
                            capture_output=True, text=True, timeout=20)
    return result.stdout


def open_stalled(port, addresses, clients):
    """Opens the connections, each sending its request and reading nothing; returns the sockets."""
    request = b"GET /big.bin HTTP/1.0\r\n\r\n"
    sockets = []
    for n in range(clients):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.bind((addresses[n % len(addresses)], 0))
        sock.settimeout(5)
        try:
            sock.connect((SERVER_IP, port))
            sock.sendall(request)
        except OSError:
            pass
        sockets.append(sock)
    return sockets


def count_answers(sockets):
    """(served, refused): peeks at the first bytes each connection received."""
    served = refused = 0
    for sock in sockets:
        sock.settimeout(0.2)
        try:
            head = sock.recv(32, socket.MSG_PEEK)
        except OSError:
            continue
        if head.startswith(b"HTTP/1.0 200"):
            served += 1
        elif head.startswith(b"HTTP/1.0 503"):
            refused += 1
    return served, refused


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("engine")
    parser.add_argument("--clients", type=int, default=1000)
    parser.add_argument("--hosts", type=int, default=100, help="client addresses the clients spread over")
    parser.add_argument("--results", help="write the figures as JSON to this file")
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, args.clients + 512)), hard))
    signal.signal(signal.SIGTERM, lambda signum, _frame: sys.exit(f"stopped by signal {signum}"))

    addresses = host_addresses(args.hosts)
    add_addresses(addresses)
    with tempfile.TemporaryDirectory(prefix="tarnbeck-bench-") as root:
        program = os.path.join(root, "tarnbeck")
        subprocess.run(["cp", args.engine, program], check=True)
        os.makedirs(os.path.join(root, "data", "http"))
        with open(os.path.join(root, "data", "http", "big.bin"), "wb") as out:
            out.truncate(FILE_SIZE)
        port = free_tcp_port()
        with open(os.path.join(root, "config.json"), "w", encoding="utf-8") as out:
            json.dump({"server_ip": SERVER_IP, "http_port": port, "enable_tftp": False, "enable_proxy_dhcp": False,
                       "open_dashboard": False, "auto_import_isos": False}, out, indent=2)
        engine = subprocess.Popen([program, "--skip-download"], cwd=root, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sockets = []
        try:
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and not menu_status(port).startswith("200"):
                time.sleep(0.2)
            reset_peak_memory(engine.pid)
            before = memory_kib(engine.pid)[0]
            started = time.monotonic()
            sockets = open_stalled(port, addresses, args.clients)
            opened = time.monotonic() - started
            time.sleep(SETTLE_SECONDS)
            rss, peak = memory_kib(engine.pid)
            served, refused = count_answers(sockets)
            menu = menu_status(port)
        finally:
            for sock in sockets:
                sock.close()
            stop_process(engine, signal.SIGINT)
    figures = {"clients": args.clients, "hosts": args.hosts, "seconds_to_open": round(opened, 2),
               "served": served, "refused_503": refused, "rss_before_kib": before, "rss_stalled_kib": rss,
               "peak_kib": peak, "menu_while_stalled": menu}
    print(f"{args.clients} stalled readers from {args.hosts} addresses ({opened:.1f} s to open)")
    print(f"  served (200, stalled): {served}   refused (503): {refused}")
    print(f"  engine memory: {before} KiB before, {rss} KiB stalled, peak {peak} KiB")
    print(f"  boot menu from another client meanwhile: {menu}")
    if args.results:
        with open(args.results, "w", encoding="utf-8") as out:
            json.dump(figures, out, indent=2)
    return 0 if peak < 150 * 1024 else 1


if __name__ == "__main__":
    sys.exit(main())
