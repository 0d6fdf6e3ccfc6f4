#!/usr/bin/env python3
"""A boot storm: many PXE clients at once against the engine, and against dnsmasq's TFTP with nginx.

Started by run.sh inside a private network namespace of its own: the servers listen on 10.77.0.1,
each client leaves from an address of its own on the same /16 (10.77.1.1, 10.77.1.2, ...). Every
client, all started at once, does what UEFI PXE firmware and iPXE do:
  1. (engine only: the peers do no ProxyDHCP) a DHCPDISCOVER to port 67, answered by a broadcast
     to port 68, then a DHCPREQUEST to port 4011 from its own address;
  2. a TFTP read of a 1 MiB file, blksize 1468 and tsize as UEFI firmware asks; an unanswered
     read request is sent again 1, 2, 4, 8 and 16 s after the previous try and given up 32 s
     after the sixth (the DHCP requests keep the same schedule), an answer from a second
     transfer of the same request gets ERROR 5, and a stalled transfer resends its last ACK;
  3. an HTTP GET of the boot menu, then an HTTP GET of a 16 MiB file.
A client fails on an ERROR packet, an unanswered request after its last try, an HTTP status other
than 200, wrong contents or its time limit. Rounds alternate engine and peers, each server started
afresh for its round and stopped after it. Per round: failed clients, the wall time until the last
client finished, and the engine's memory growth (peak VmHWM during the round, reset through
clear_refs, over VmRSS just before it). Every wait has a time limit and every loop a count.
"""

import argparse
import asyncio
import collections
import json
import os
import platform
import re
import resource
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from benchlib import nginx_config, reset_peak_memory, stop_process  # noqa: E402

SERVER_IP = "10.77.0.1"  # set up by run.sh
TFTP_FILE = ("storm/bootx64.efi", 1 << 20)
MENU_FILE = "storm/menu.ipxe"
BIG_FILE = ("storm/image.bin", 16 << 20)
READY_FILE = "storm/ready.txt"
BLKSIZE = 1468
REQUEST_TIMEOUTS = (1, 2, 4, 8, 16, 32)  # seconds after each try of an unanswered request
DATA_TIMEOUT = 2  # seconds without a DATA packet before the last ACK is sent again
DATA_RETRIES = 5
TFTP_LIMIT = 60  # seconds for one transfer once it has begun
HTTP_LIMIT = 120  # seconds for one HTTP request
CLIENT_LIMIT = 300  # seconds for one client's whole boot
BENCH_LIMIT = 1800  # seconds for the whole benchmark
MEMORY_TARGET_KIB = 64 << 10
DNSMASQ = "/usr/sbin/dnsmasq"
NGINX = "/usr/sbin/nginx"
UEFI_CLASS = b"PXEClient:Arch:00007:UNDI:003016"
COOKIE = bytes([99, 130, 83, 99])


class Interrupted(Exception):
    pass


def on_terminate(signum, _frame):
    raise Interrupted(f"stopped by signal {signum}")


def client_address(number):
    return f"10.77.{1 + number // 250}.{1 + number % 250}"


def add_client_addresses(count):
    commands = "".join(f"addr add {client_address(n)}/16 dev v1\n" for n in range(count))
    subprocess.run(["ip", "-batch", "-"], input=commands, text=True, check=True, timeout=60)


def free_tcp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((SERVER_IP, 0))
        return probe.getsockname()[1]


def status_kib(pid, key):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


# --- ProxyDHCP -------------------------------------------------------------------------------


def dhcp_option(code, value):
    return bytes([code, len(value)]) + value


def pxe_request(number, message_type):
    """A BOOTREQUEST as UEFI PXE firmware sends it, with the client's own MAC; returns (xid, bytes)."""
    xid = os.urandom(4)
    header = bytearray(240)
    header[0:4] = bytes([1, 1, 6, 0])
    header[4:8] = xid
    header[10:12] = struct.pack("!H", 0x8000)
    header[28:34] = bytes([0x52, 0x54, 0x00, 0x77]) + struct.pack("!H", number)
    header[236:240] = COOKIE
    options = (dhcp_option(53, bytes([message_type])) + dhcp_option(57, b"\x05\xc0")
               + dhcp_option(93, struct.pack("!H", 7)) + dhcp_option(60, UEFI_CLASS) + b"\xff")
    return xid, bytes(header) + options


class DhcpReplies(asyncio.DatagramProtocol):
    """Answers by transaction id: on port 68 (every client's DHCPDISCOVER leaves from there and its
    answer is broadcast to it) and on each client's BINL socket."""

    def __init__(self):
        self.transport = None
        self.waiting = {}  # xid -> future

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, _addr):
        future = self.waiting.get(data[4:8]) if len(data) >= 240 and data[0] == 2 else None
        if future is not None and not future.done():
            future.set_result(data)


async def exchange(send, waiting, xid):
    """Sends a request until its answer arrives, on the firmware's schedule; the answer or None."""
    future = asyncio.get_running_loop().create_future()
    waiting[xid] = future
    try:
        for timeout in REQUEST_TIMEOUTS:
            send()
            try:
                return await asyncio.wait_for(asyncio.shield(future), timeout)
            except asyncio.TimeoutError:
                continue
        return None
    finally:
        del waiting[xid]


async def proxy_dhcp(number, port68, stats):
    xid, discover = pxe_request(number, 1)
    offer = await exchange(lambda: port68.transport.sendto(discover, (SERVER_IP, 67)), port68.waiting, xid)
    if offer is None:
        return "no ProxyDHCP offer"
    loop = asyncio.get_running_loop()
    transport, replies = await loop.create_datagram_endpoint(DhcpReplies, local_addr=(client_address(number), 0))
    try:
        xid, request = pxe_request(number, 3)
        ack = await exchange(lambda: transport.sendto(request, (SERVER_IP, 4011)), replies.waiting, xid)
    finally:
        transport.close()
    stats["dhcp_done"] = time.monotonic()
    return None if ack is not None else "no BINL acknowledgement"


# --- TFTP ------------------------------------------------------------------------------------


class TftpRead(asyncio.DatagramProtocol):
    """One read request as UEFI firmware makes it; `done` ends with None or the failure."""

    def __init__(self, name, expected_crc, stats):
        self.request = (b"\x00\x01" + name.encode() + b"\x00octet\x00tsize\x000\x00blksize\x00"
                        + str(BLKSIZE).encode() + b"\x00")
        self.expected_crc = expected_crc
        self.stats = stats
        self.done = asyncio.get_running_loop().create_future()
        self.transport = None
        self.tid = None
        self.tries = 0
        self.blksize = 512
        self.block = 0  # the last block received
        self.crc = 0
        self.last_ack = b""
        self.progress = 0  # packets since the last timer
        self.stalls = 0
        self.timer = None

    def connection_made(self, transport):
        self.transport = transport
        self.send_request()

    def send_request(self):
        if self.tries:
            self.stats["rrq_resends"] += 1
        self.transport.sendto(self.request, (SERVER_IP, 69))
        self.timer = asyncio.get_running_loop().call_later(REQUEST_TIMEOUTS[self.tries], self.on_timer)
        self.tries += 1

    def on_timer(self):
        if self.done.done():
            return
        if self.tid is None:
            if self.tries < len(REQUEST_TIMEOUTS):
                self.send_request()
            else:
                self.finish(f"read request unanswered after {self.tries} tries")
            return
        if self.progress == 0:
            self.stalls += 1
            if self.stalls > DATA_RETRIES:
                self.finish(f"transfer stalled at block {self.block}")
                return
            self.transport.sendto(self.last_ack, self.tid)
        self.progress = 0
        self.timer = asyncio.get_running_loop().call_later(DATA_TIMEOUT, self.on_timer)

    def finish(self, failure):
        if self.timer is not None:
            self.timer.cancel()
        if not self.done.done():
            self.done.set_result(failure)

    def acknowledge(self, block):
        self.last_ack = struct.pack("!HH", 4, block)
        self.transport.sendto(self.last_ack, self.tid)

    def begin(self, addr):
        self.tid = addr
        self.timer.cancel()
        self.stats["tftp_begun"] = time.monotonic()
        self.stats["tftp_tries"] = self.tries
        self.timer = asyncio.get_running_loop().call_later(DATA_TIMEOUT, self.on_timer)

    def datagram_received(self, data, addr):
        if addr[0] != SERVER_IP or len(data) < 4 or self.done.done():
            return
        opcode = struct.unpack_from("!H", data)[0]
        if self.tid is not None and addr != self.tid:
            if opcode in (3, 6):  # a second transfer of a resent request
                self.stats["second_transfers"] += 1
                self.transport.sendto(b"\x00\x05\x00\x05unknown transfer ID\x00", addr)
            return
        if opcode == 5:
            self.finish("ERROR " + str(struct.unpack_from("!H", data, 2)[0]) + " "
                        + data[4:].split(b"\x00")[0].decode("ascii", "replace"))
        elif opcode == 6 and self.tid is None:
            fields = data[2:].split(b"\x00")
            options = dict(zip((f.lower() for f in fields[0::2]), fields[1::2]))
            self.blksize = int(options.get(b"blksize", b"512"))
            self.begin(addr)
            self.acknowledge(0)
        elif opcode == 3:
            if self.tid is None:
                self.begin(addr)
            block = struct.unpack_from("!H", data, 2)[0]
            if block != (self.block + 1) & 0xFFFF:
                return  # a duplicate: the timer resends the ACK if nothing new comes
            self.block = block
            self.progress += 1
            self.crc = zlib.crc32(data[4:], self.crc)
            self.acknowledge(block)
            if len(data) - 4 < self.blksize:
                self.finish(None if self.crc == self.expected_crc else "TFTP contents differ")


async def tftp_read(number, name, expected_crc, stats):
    loop = asyncio.get_running_loop()
    transport, reader = await loop.create_datagram_endpoint(
        lambda: TftpRead(name, expected_crc, stats), local_addr=(client_address(number), 0))
    try:
        request_window = sum(REQUEST_TIMEOUTS) + TFTP_LIMIT
        return await asyncio.wait_for(reader.done, request_window)
    except asyncio.TimeoutError:
        return "TFTP transfer over its time limit"
    finally:
        reader.finish("cancelled")
        transport.close()


# --- HTTP ------------------------------------------------------------------------------------


async def http_get(number, port, path, buffer, expected=None, expected_size=None):
    """One GET from the client's address; None when 200 came with the expected body, else the failure."""
    loop = asyncio.get_running_loop()
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setblocking(False)
    try:
        sock.bind((client_address(number), 0))
        await loop.sock_connect(sock, (SERVER_IP, port))
        await loop.sock_sendall(sock, f"GET /{path} HTTP/1.1\r\nHost: {SERVER_IP}:{port}\r\n"
                                      "User-Agent: iPXE/1.21.1\r\nConnection: close\r\n\r\n".encode())
        head = b""
        kept = bytearray()
        body = 0
        for _ in range(1 << 20):  # far more reads than 16 MiB needs
            count = await loop.sock_recv_into(sock, buffer)
            if count == 0:
                break
            if b"\r\n\r\n" not in head:
                head += bytes(buffer[:count])
                if b"\r\n\r\n" in head:
                    head, rest = head.split(b"\r\n\r\n", 1)
                    head += b"\r\n\r\n"
                    body += len(rest)
                    kept += rest
                continue
            body += count
            if expected is not None:
                kept += buffer[:count]
        status = head.split(b" ", 2)[1] if head.startswith(b"HTTP/") else b"none"
        if status != b"200":
            return f"HTTP {status.decode('ascii', 'replace')} for {path}"
        if expected is not None and bytes(kept) != expected:
            return f"HTTP body of {path} differs"
        if expected_size is not None and body != expected_size:
            return f"HTTP body of {path}: {body} bytes"
        return None
    except OSError as error:
        return f"HTTP {path}: {error.strerror or error}"
    finally:
        sock.close()


# --- One client, one round -------------------------------------------------------------------


async def boot(number, files, port68, http_port, stats):
    """One client's boot: the failure or None, with its finishing time in `stats`."""
    buffer = bytearray(256 << 10)
    steps = []
    if port68 is not None:
        steps.append(lambda: proxy_dhcp(number, port68, stats))
    steps.append(lambda: tftp_read(number, TFTP_FILE[0], files["tftp_crc"], stats))
    steps.append(lambda: asyncio.wait_for(http_get(number, http_port, MENU_FILE, buffer, expected=files["menu"]),
                                          HTTP_LIMIT))
    steps.append(lambda: asyncio.wait_for(http_get(number, http_port, BIG_FILE[0], buffer,
                                                   expected_size=BIG_FILE[1]), HTTP_LIMIT))
    for step in steps:
        try:
            failure = await step()
        except asyncio.TimeoutError:
            failure = "HTTP request over its time limit"
        if failure is not None:
            return failure
    stats["finished"] = time.monotonic()
    return None


async def storm(clients, files, http_port, with_dhcp, sample):
    """Starts every client at once; returns (failures Counter, wall seconds, per-client stats)."""
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, asyncio.current_task().cancel)  # run_round turns it into Interrupted
    port68 = None
    if with_dhcp:
        port68_socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        port68_socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        port68_socket.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        port68_socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        port68_socket.bind(("0.0.0.0", 68))
        _, port68 = await loop.create_datagram_endpoint(DhcpReplies, sock=port68_socket)
    stats = [collections.Counter() for _ in range(clients)]
    sampler = asyncio.ensure_future(sample())
    started = time.monotonic()
    try:
        outcomes = await asyncio.gather(*(asyncio.wait_for(boot(n, files, port68, http_port, stats[n]), CLIENT_LIMIT)
                                          for n in range(clients)), return_exceptions=True)
    finally:
        ended = time.monotonic()
        sampler.cancel()
        if port68 is not None:
            port68.transport.close()
    failures = collections.Counter()
    for outcome in outcomes:
        if isinstance(outcome, asyncio.TimeoutError):
            failures["client over its time limit"] += 1
        elif isinstance(outcome, BaseException):
            failures[f"{type(outcome).__name__}: {outcome}"] += 1
        elif outcome is not None:
            failures[outcome] += 1
    for entry in stats:
        for key in ("dhcp_done", "tftp_begun", "finished"):
            if key in entry:
                entry[key] -= started
    return failures, ended - started, stats


# --- The servers -----------------------------------------------------------------------------


def tftp_probe():
    """True when a read of the ready file is answered (a plain RRQ, 512-byte blocks)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.bind((client_address(0), 0))
        sock.settimeout(0.5)
        sock.sendto(b"\x00\x01" + READY_FILE.encode() + b"\x00octet\x00", (SERVER_IP, 69))
        try:
            data, addr = sock.recvfrom(2048)
        except OSError:
            return False
        if data[:4] == b"\x00\x03\x00\x01":
            sock.sendto(b"\x00\x04\x00\x01", addr)
            return True
        return False


def http_probe(port):
    try:
        with socket.create_connection((SERVER_IP, port), timeout=1) as sock:
            sock.sendall(f"GET /{READY_FILE} HTTP/1.0\r\n\r\n".encode())
            return sock.recv(16)[8:13] == b" 200 "
    except OSError:
        return False


def wait_ready(label, processes, port):
    for _ in range(100):
        if any(process.poll() is not None for process in processes):
            break
        if tftp_probe() and http_probe(port):
            return
        time.sleep(0.1)
    raise RuntimeError(f"{label} did not start")


class Engine:
    label = "Tarnbeck"

    def __init__(self, program_copy, workdir, files_root, round_number):
        self.root = os.path.join(workdir, f"tarnbeck-{round_number}")
        program = os.path.join(self.root, "tarnbeck")
        os.makedirs(self.root)
        shutil.copytree(files_root, os.path.join(self.root, "data"), copy_function=os.link)
        os.link(program_copy, program)
        self.port = free_tcp_port()
        config = {"server_ip": SERVER_IP, "http_port": self.port, "tftp_port": 69, "proxy_dhcp_port": 67,
                  "proxy_dhcp_binl_port": 4011, "enable_http": True, "enable_tftp": True,
                  "enable_proxy_dhcp": True, "open_dashboard": False, "auto_import_isos": False}
        with open(os.path.join(self.root, "config.json"), "w", encoding="utf-8") as out:
            json.dump(config, out, indent=2)
        self.process = subprocess.Popen([program, "--skip-download"], cwd=self.root, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes = [self.process]
        try:
            wait_ready(self.label, self.processes, self.port)
            if not self.wait_log("BINL/ProxyDHCP listening on udp://"):
                raise RuntimeError("the engine did not start its ProxyDHCP listeners")
        except Exception:
            self.stop()
            raise

    def log_text(self):
        try:
            with open(os.path.join(self.root, "logs", "tarnbeck.log"), encoding="utf-8", errors="replace") as log:
                return log.read()
        except OSError:
            return ""

    def wait_log(self, text):
        for _ in range(100):
            if text in self.log_text():
                return True
            time.sleep(0.1)
        return False

    def transfer_limit(self):
        """The overall TFTP transfer limit the engine logged when it left requests unanswered."""
        limits = re.findall(r"TFTP is at its limit of (\d+) transfers", self.log_text())
        return int(limits[0]) if limits else None

    def stop(self):
        stop_process(self.process, signal.SIGINT)


class Peers:
    label = "dnsmasq+nginx"

    def __init__(self, workdir, files_root, round_number):
        self.prefix = os.path.join(workdir, f"peers-{round_number}")
        os.makedirs(self.prefix)
        self.port = free_tcp_port()
        self.processes = []
        self.workers = []
        self.processes.append(subprocess.Popen(
            [DNSMASQ, "--conf-file=/dev/null", "--port=0", "--enable-tftp",
             f"--tftp-root={os.path.join(files_root, 'tftp')}", "--tftp-max=1000", f"--listen-address={SERVER_IP}",
             "--bind-interfaces", "--keep-in-foreground", "--pid-file=",
             f"--log-facility={os.path.join(self.prefix, 'dnsmasq.log')}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        conf = os.path.join(self.prefix, "nginx.conf")
        # Enough worker connections for the storm.
        with open(conf, "w", encoding="utf-8") as out:
            out.write(nginx_config(self.prefix, f"{SERVER_IP}:{self.port}", os.path.join(files_root, "http"), 2048))
        self.processes.append(subprocess.Popen([NGINX, "-c", conf, "-p", self.prefix], stdin=subprocess.DEVNULL,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        try:
            wait_ready(self.label, self.processes, self.port)
            self.workers = self.nginx_workers()
        except Exception:
            self.stop()
            raise

    def nginx_workers(self):
        master = self.processes[1].pid
        try:
            with open(f"/proc/{master}/task/{master}/children", encoding="ascii") as listing:
                return [int(pid) for pid in listing.read().split()]
        except OSError:
            return []

    def stop(self):
        workers = self.workers or self.nginx_workers()
        for process in self.processes:
            stop_process(process, signal.SIGTERM)
        for pid in workers:  # workers whose master was killed would stay behind
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


# --- Rounds and report -----------------------------------------------------------------------


def make_files(workdir):
    root = os.path.join(workdir, "files")
    contents = {}
    for folder, (name, size) in (("tftp", TFTP_FILE), ("http", BIG_FILE)):
        path = os.path.join(root, folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = os.urandom(size)
        with open(path, "wb") as out:
            out.write(data)
        contents[folder] = data
    menu = "#!ipxe\n" + "".join(f"item entry{n} Boot entry number {n} of the workshop menu\n" for n in range(150))
    for folder, name, text in (("http", MENU_FILE, menu), ("tftp", READY_FILE, "ready\n"),
                               ("http", READY_FILE, "ready\n")):
        with open(os.path.join(root, folder, name), "w", encoding="ascii") as out:
            out.write(text)
    for folder, _, files in os.walk(root):
        os.chmod(folder, 0o755)
        for name in files:
            os.chmod(os.path.join(folder, name), 0o644)
    return root, {"tftp_crc": zlib.crc32(contents["tftp"]), "menu": menu.encode()}


def run_round(server, clients, files, with_dhcp):
    """Figures of one round against a started server."""
    pid = server.process.pid if isinstance(server, Engine) else None
    memory = {}
    if pid is not None:
        memory["before"] = status_kib(pid, "VmRSS")
        memory["reset"] = reset_peak_memory(pid)
        memory["threads"] = status_kib(pid, "Threads")

    async def sample():
        for _ in range(100000):  # 0.25 s apart, ended by the round far sooner
            if pid is not None:
                memory["threads"] = max(memory["threads"], status_kib(pid, "Threads"))
            await asyncio.sleep(0.25)

    try:
        failures, wall, stats = asyncio.run(storm(clients, files, server.port, with_dhcp, sample))
    except asyncio.CancelledError:
        raise Interrupted("stopped by signal SIGTERM") from None
    finally:
        signal.signal(signal.SIGTERM, on_terminate)  # the event loop's handler is gone with it
    figures = {"failed": sum(failures.values()), "failures": dict(failures), "wall": wall,
               "tftp_last_begun": max((s["tftp_begun"] for s in stats if "tftp_begun" in s), default=0),
               "rrq_resends": sum(s["rrq_resends"] for s in stats),
               "tries": dict(sorted(collections.Counter(s["tftp_tries"] for s in stats if s["tftp_tries"]).items())),
               "second_transfers": sum(s["second_transfers"] for s in stats)}
    if pid is not None:
        peak = status_kib(pid, "VmHWM") if memory["reset"] else None
        figures.update({"rss_before": memory["before"], "peak": peak, "threads_peak": memory["threads"],
                        "growth": peak - memory["before"] if peak is not None else None,
                        "tftp_limit": server.transfer_limit()})
    return figures


def describe(label, clients, number, figures):
    text = (f"  {clients} clients, round {number}, {label:<13}: {figures['failed']} failed, "
            f"{figures['wall']:6.1f} s, last TFTP begun at {figures['tftp_last_begun']:5.1f} s, "
            f"{figures['rrq_resends']} RRQ resends, served on try {figures['tries']}, "
            f"{figures['second_transfers']} second transfers")
    if "growth" in figures:
        text += f", memory +{figures['growth']} KiB (peak {figures['peak']} KiB, {figures['threads_peak']} threads)"
    if figures["failures"]:
        text += f"; {figures['failures']}"
    return text


def run_size(program_copy, workdir, files_root, files, clients, rounds, deadline, counter):
    results = {"Tarnbeck": [], "dnsmasq+nginx": []}
    for number in range(rounds):
        order = ("Tarnbeck", "dnsmasq+nginx") if number % 2 == 0 else ("dnsmasq+nginx", "Tarnbeck")
        for label in order:
            if time.monotonic() > deadline:
                raise RuntimeError("the benchmark ran out of time")
            counter[0] += 1
            if label == "Tarnbeck":
                server = Engine(program_copy, workdir, files_root, counter[0])
            else:
                server = Peers(workdir, files_root, counter[0])
            try:
                figures = run_round(server, clients, files, label == "Tarnbeck")
            finally:
                server.stop()
            results[label].append(figures)
            print(describe(label, clients, number + 1, figures), flush=True)
    return results


def median(rounds, key):
    values = [r[key] for r in rounds if r.get(key) is not None]
    return statistics.median(values) if values else None


def report(all_results, rounds):
    lines = ["| Clients | Failed clients Tarnbeck | Failed clients peers | Wall time Tarnbeck (s) | "
             "Wall time peers (s) | Time ratio | Engine memory growth (KiB) |",
             "|---:|---:|---:|---:|---:|---:|---:|"]
    verdicts = []
    for clients, results in all_results.items():
        ours, theirs = results["Tarnbeck"], results["dnsmasq+nginx"]
        wall_ours, wall_theirs = median(ours, "wall"), median(theirs, "wall")
        growth = median(ours, "growth")
        lines.append(f"| {clients} | {median(ours, 'failed'):g} | {median(theirs, 'failed'):g} | {wall_ours:.1f} | "
                     f"{wall_theirs:.1f} | {wall_ours / wall_theirs:.2f} | "
                     f"{'n/a' if growth is None else f'{growth:g}'} |")
        verdicts.append((clients, max(r["failed"] for r in ours), wall_ours <= wall_theirs,
                         growth is not None and max(r["growth"] for r in ours) <= MEMORY_TARGET_KIB))
    lines += ["", f"Medians of {rounds} rounds each. Time ratio = Tarnbeck / peers (below 1: Tarnbeck faster).",
              "", "| Clients | Round | Server | Failed | Wall (s) | Last TFTP begun (s) | RRQ resends | "
                  "TFTP served on try (try: clients) | Memory growth (KiB) | Engine peak (KiB) | Engine threads (peak) | "
                  "Failures |",
              "|---:|---:|---|---:|---:|---:|---:|---|---:|---:|---:|---|"]
    for clients, results in all_results.items():
        for label, figures_list in results.items():
            for number, f in enumerate(figures_list, 1):
                lines.append(f"| {clients} | {number} | {label} | {f['failed']} | {f['wall']:.1f} | "
                             f"{f['tftp_last_begun']:.1f} | {f['rrq_resends']} | "
                             f"{', '.join(f'{k}: {v}' for k, v in f['tries'].items())} | {f.get('growth', '')} | "
                             f"{f.get('peak', '')} | {f.get('threads_peak', '')} | "
                             f"{'; '.join(f'{k}: {v}' for k, v in f['failures'].items())} |")
    lines += ["", "| Target | Result |", "|---|---|"]
    for clients, worst_failed, in_time, in_memory in verdicts:
        lines.append(f"| {clients} clients: no failed client in any engine round | "
                     f"{'met' if worst_failed == 0 else f'not met ({worst_failed} in the worst round)'} |")
        lines.append(f"| {clients} clients: median time at most the peers' | {'met' if in_time else 'not met'} |")
        lines.append(f"| {clients} clients: memory growth at most 64 MB in every round | "
                     f"{'met' if in_memory else 'not met'} |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("engine", help="the tarnbeck program")
    parser.add_argument("--clients", type=int, nargs="+", default=[250, 500], help="storm sizes")
    parser.add_argument("--rounds", type=int, default=3, help="rounds per server and size")
    parser.add_argument("--results", help="also write the tables to this Markdown file")
    args = parser.parse_args()
    if os.environ.get("TARNBECK_STORM_NETNS") != "1":
        sys.exit("start the benchmark through run.sh: it runs inside its own network namespace")
    if args.rounds < 1 or not all(1 <= clients <= 10000 for clients in args.clients):
        sys.exit("--rounds must be at least 1 and each --clients between 1 and 10000")
    deadline = time.monotonic() + BENCH_LIMIT
    signal.signal(signal.SIGTERM, on_terminate)
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    add_client_addresses(max(args.clients))

    workdir = tempfile.mkdtemp(prefix="tarnbeck-bench-storm-")
    os.chmod(workdir, 0o755)
    all_results = {}
    try:
        program_copy = os.path.join(workdir, "tarnbeck")  # every round runs this copy
        shutil.copy2(args.engine, program_copy)
        files_root, files = make_files(workdir)
        counter = [0]
        for clients in args.clients:
            all_results[clients] = run_size(program_copy, workdir, files_root, files, clients,
                                            args.rounds, deadline, counter)
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)  # the clean-up itself is not interrupted
        shutil.rmtree(workdir, ignore_errors=True)

    table = report(all_results, args.rounds)
    print()
    print(table)
    if args.results:
        machine = f"{platform.machine()}, {os.cpu_count()} cores (shared with other work), Linux {platform.release()}"
        with open(args.results, "w", encoding="utf-8") as out:
            out.write("# Boot storm: Tarnbeck against dnsmasq's TFTP with nginx\n\n")
            out.write(f"Latest run: {time.strftime('%Y-%m-%d')}, {machine}, private network namespace (servers "
                      f"on {SERVER_IP}/16, each client on an address of its own), "
                      f"`bench/storm/run.sh ENGINE --clients {' '.join(map(str, args.clients))} "
                      f"--rounds {args.rounds}`.\n\n")
            out.write(table + "\n")


if __name__ == "__main__":
    try:
        main()
    except (Interrupted, KeyboardInterrupt) as stop:
        sys.exit(f"benchmark interrupted: {str(stop) or 'keyboard interrupt'}")
