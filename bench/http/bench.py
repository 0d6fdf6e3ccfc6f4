#!/usr/bin/env python3
"""Times curl against Tarnbeck's HTTP service and nginx in the same run.

Started by run.sh inside a private network namespace; the servers listen on its server address
only (the engine refuses a loopback server address), and the traffic stays on the loopback device.
All serve the same HTTP root, one request per connection (HTTP/1.0, "Connection: close", nginx
with keep-alive off). The engine logs every request, and so does the nginx it is held against
(Debian's configuration, an access log); a second nginx without an access log runs alongside for
comparison. Measured:
  1. one client downloading a 1 GiB file: median time and throughput of several runs;
  2. 50 clients downloading a 1 MiB file at once: median time of a round;
  3. the generated boot menu and status document over a catalog of 40 images and 100 profiles:
     requests per second from parallel clients and the median latency of single requests, with
     a small static file from both servers as the floor;
  4. the engine's resident memory while 50 clients download the 1 GiB file, against one client.
Runs alternate the order of the servers. Every curl call has a time limit, every loop a count.
"""

import argparse
import hashlib
import json
import os
import platform
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from benchlib import nginx_config, reset_peak_memory, stop_process  # noqa: E402

SERVER_IP = "10.99.0.1"  # set up by tests/e2e/run_isolated.sh
BIG_FILE = ("bench/file-1g.bin", 1 << 30)
SMALL_FILE = ("bench/file-1m.bin", 1 << 20)
TINY_FILE = "bench/menu-sized.txt"  # a static file of the boot menu's size, the floor for item 3
IMAGE_COUNT = 40
PROFILE_COUNT = 100
TRANSFER_LIMIT = 120  # seconds for one curl transfer
BENCH_LIMIT = 1800  # seconds for the whole benchmark
# The host sends file bytes straight from its cache: a further connection costs a thread's
# working set, no file block.
FLAT_PER_CONNECTION_KIB = 256
REFERENCE = "nginx"  # logging every request, as the engine does
UNLOGGED = "nginx, no access log"
SINGLE_STREAM_TIME_LIMIT = 1.0  # x nginx's time for the 1 GiB file
CONCURRENT_TIME_LIMIT = 1.0  # x nginx's round time for the parallel 1 MiB downloads
STUB_MENU_SIZE = 64  # a generated menu of this catalog is many kilobytes
NGINX = "/usr/sbin/nginx"
CURL_BASE = ["curl", "--silent", "--show-error", "--http1.0", "--header", "Connection: close"]
WRITE_OUT = "%{http_code} %{size_download} %{time_total}\\n"
# 10.99.0.2 (run_isolated.sh) and further addresses, fewer than the engine allows per address
# each: 50 clients from 10 addresses.
CLIENT_ADDRESSES = ["10.99.0.2"] + [f"10.99.0.{n}" for n in range(100, 109)]

running = []  # client processes, killed if the benchmark is interrupted


class Interrupted(Exception):
    pass


def on_terminate(signum, _frame):
    raise Interrupted(f"stopped by signal {signum}")


def free_tcp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((SERVER_IP, 0))
        return probe.getsockname()[1]


def write_random(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        left = size
        while left:
            piece = min(left, 4 << 20)
            out.write(os.urandom(piece))
            left -= piece
    os.chmod(path, 0o644)


def write_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


def write_catalog(install_root):
    """40 images (Windows media with editions, boot WIMs, diagnostic WIMs, EFI tools) and 100
    profiles spread over the Windows media."""
    images = os.path.join(install_root, "data", "http", "images")
    media = []
    kinds = ["windows_media"] * 24 + ["wim"] * 6 + ["diagnostic_wim"] * 6 + ["efi_tool"] * 4
    for number, kind in enumerate(kinds, 1):
        image_id = f"{kind.replace('_', '-')}-{number:02d}"
        folder = os.path.join(images, image_id)
        payload = "tool.efi" if kind == "efi_tool" else "boot.wim"
        write_text(os.path.join(folder, payload), "dummy payload\n" * 256)
        record = {"name": f"Bench {kind} {number}", "description": f"Benchmark image {number}", "enabled": True,
                  "type": kind}
        if kind == "windows_media":
            media.append(image_id)
            record.update({
                "media_id": image_id, "media_bytes": 5_800_000_000 + number, "category": "windows",
                "editions": [{"index": index, "name": f"Windows 11 Edition {index}",
                              "description": f"Windows 11 edition number {index}", "architecture": "x64",
                              "version": "10.0.26100", "edition_id": f"Edition{index}"} for index in range(1, 7)],
            })
        elif kind in ("diagnostic_wim", "efi_tool"):
            record["category"] = "diagnostics"
        write_text(os.path.join(folder, "image.json"), json.dumps(record, indent=2))
    profiles = os.path.join(install_root, "data", "profiles")
    answer = ('<?xml version="1.0" encoding="utf-8"?>\n<unattend xmlns="urn:schemas-microsoft-com:unattend">\n'
              + '  <settings pass="windowsPE"><component name="Microsoft-Windows-Setup"/></settings>\n' * 40
              + "</unattend>\n")
    for number in range(1, PROFILE_COUNT + 1):
        folder = os.path.join(profiles, f"profile-{number:03d}")
        record = {"name": f"Bench profile {number}", "media_id": media[number % len(media)],
                  "edition_index": number % 6 + 1, "edition_name": f"Windows 11 Edition {number % 6 + 1}",
                  "mode": "clean_disk0" if number % 2 else "guided", "wipe_disk0": bool(number % 2),
                  "username": "tech" if number % 2 else "", "job_reference": f"JOB-{number}",
                  "computer_name": f"PC{number:04d}", "app_bundle_id": "", "collect_report": True,
                  "created": "2026-01-01T12:00:00"}
        write_text(os.path.join(folder, "profile.json"), json.dumps(record, indent=2))
        write_text(os.path.join(folder, "autounattend.xml"), answer)


def run_curl(arguments, limit):
    """Runs one curl process (possibly with many transfers); returns (seconds, [(code, bytes, time)])."""
    started = time.monotonic()
    process = subprocess.Popen(CURL_BASE + arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    running.append(process)
    try:
        out, err = process.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
    finally:
        running.remove(process)
    elapsed = time.monotonic() - started
    transfers = []
    for line in out.splitlines():
        code, size, total = line.split()
        transfers.append((int(code), int(size), float(total)))
    return elapsed, transfers, process.returncode, err.strip()


def transfer_config(workdir, urls, name, limit=TRANSFER_LIMIT):
    """A curl config file with one transfer to /dev/null per URL. Each transfer leaves from a
    client address of its own, as PXE clients do: the engine limits connections per address."""
    path = os.path.join(workdir, name)
    with open(path, "w", encoding="ascii") as out:
        for number, url in enumerate(urls):
            if number:
                out.write("next\n")
            out.write(f'url = "{url}"\noutput = "/dev/null"\nmax-time = {limit}\nwrite-out = "{WRITE_OUT}"\n'
                      f'interface = "{CLIENT_ADDRESSES[number % len(CLIENT_ADDRESSES)]}"\n')
    return path


def add_client_addresses():
    """The bench clients' addresses on the namespace's client end of the veth pair."""
    for address in CLIENT_ADDRESSES[1:]:
        subprocess.run(["ip", "addr", "add", f"{address}/24", "dev", "v1"], check=True, timeout=10)


def transfers(workdir, urls, parallel, limit, name="transfers.curl"):
    """All URLs through one curl process, `parallel` at a time; fails on any answer but 200."""
    config = transfer_config(workdir, urls, name)
    arguments = ["--config", config]
    if parallel > 1:
        arguments = ["--parallel", "--parallel-immediate", "--parallel-max", str(parallel)] + arguments
    elapsed, results, code, err = run_curl(arguments, limit)
    bad = [r for r in results if r[0] != 200]
    if code != 0 or bad or len(results) != len(urls):
        raise RuntimeError(f"{urls[0]}: curl exit code {code}, {len(bad)} bad answers, "
                           f"{len(results)} of {len(urls)} transfers: {err}")
    return elapsed, results


class Server:
    label = ""
    port = 0

    def url(self, path):
        return f"http://{SERVER_IP}:{self.port}/{path.lstrip('/')}"

    def fetch(self, path, limit=10):
        """The body of one GET, or None."""
        try:
            result = subprocess.run(CURL_BASE + ["--fail", "--max-time", str(limit), self.url(path)],
                                    capture_output=True, timeout=limit + 10)
        except subprocess.TimeoutExpired:
            return None
        return result.stdout if result.returncode == 0 else None

    def wait_answering(self, path, process):
        for _ in range(100):
            if process.poll() is not None:
                break
            if self.fetch(path, 2) is not None:
                return
            time.sleep(0.1)
        self.stop()
        raise RuntimeError(f"{self.label} did not start")


class TarnbeckServer(Server):
    label = "Tarnbeck"

    def __init__(self, engine, root):
        self.root = root
        program = os.path.join(root, os.path.basename(engine))
        shutil.copy2(engine, program)
        self.port = free_tcp_port()
        config = {"server_ip": SERVER_IP, "http_port": self.port, "enable_tftp": False,
                  "enable_proxy_dhcp": False, "open_dashboard": False, "auto_import_isos": False}
        with open(os.path.join(root, "config.json"), "w", encoding="utf-8") as out:
            json.dump(config, out, indent=2)
        self.process = subprocess.Popen([program, "--skip-download"], cwd=root, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_answering("/api/status", self.process)

    def status_value(self, key):
        with open(f"/proc/{self.process.pid}/status", encoding="ascii") as status:
            for line in status:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return 0

    def reset_peak_memory(self):
        return reset_peak_memory(self.process.pid)

    def stop(self):
        stop_process(self.process, signal.SIGINT)


class NginxServer(Server):
    def __init__(self, workdir, http_root, access_log):
        self.label = REFERENCE if access_log else UNLOGGED
        self.prefix = os.path.join(workdir, "nginx-logged" if access_log else "nginx-unlogged")
        os.makedirs(self.prefix)
        self.port = free_tcp_port()
        conf = os.path.join(self.prefix, "nginx.conf")
        # Keep-alive off so that every request has its own connection, as with Tarnbeck.
        write_text(conf, nginx_config(self.prefix, f"{SERVER_IP}:{self.port}", http_root, 768,
                                      extra="\n  keepalive_timeout 0;", access_log=access_log))
        self.process = subprocess.Popen([NGINX, "-c", conf, "-p", self.prefix], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.workers = []
        self.wait_answering(TINY_FILE, self.process)
        self.workers = self.children()

    def children(self):
        try:
            with open(f"/proc/{self.process.pid}/task/{self.process.pid}/children", encoding="ascii") as listing:
                return [int(pid) for pid in listing.read().split()]
        except OSError:
            return []

    def stop(self):
        workers = self.workers or self.children()
        stop_process(self.process, signal.SIGTERM)
        for pid in workers:  # workers whose master was killed would stay behind
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def check_deadline(deadline):
    if time.monotonic() > deadline:
        raise RuntimeError("the benchmark ran out of time")


def verify(servers, root, deadline):
    """Both servers deliver the files intact, and the engine sees the whole catalog."""
    for server in servers:
        check_deadline(deadline)
        with open(os.path.join(root, SMALL_FILE[0]), "rb") as original:
            if server.fetch(SMALL_FILE[0]) != original.read():
                raise RuntimeError(f"{server.label} delivered {SMALL_FILE[0]} wrongly")
        process = subprocess.Popen(CURL_BASE + ["--fail", "--max-time", str(TRANSFER_LIMIT), server.url(BIG_FILE[0])],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        running.append(process)
        digest, size = hashlib.sha256(), 0
        for piece in iter(lambda: process.stdout.read(1 << 20), b""):
            digest.update(piece)
            size += len(piece)
        process.wait(timeout=TRANSFER_LIMIT)
        running.remove(process)
        if process.returncode != 0 or size != BIG_FILE[1] or digest.hexdigest() != file_digest(
                os.path.join(root, BIG_FILE[0])):
            raise RuntimeError(f"{server.label} delivered {BIG_FILE[0]} wrongly")
    tarnbeck = servers[0]
    status = json.loads(tarnbeck.fetch("/api/status") or b"{}")
    if len(status.get("images", [])) != IMAGE_COUNT or status.get("profile_count") != PROFILE_COUNT:
        raise RuntimeError("the engine does not see the benchmark catalog: "
                           f"{len(status.get('images', []))} images, {status.get('profile_count')} profiles")
    menu = tarnbeck.fetch("/boot/menu.ipxe")
    if not menu or not menu.startswith(b"#!ipxe"):
        raise RuntimeError("the engine gave no boot menu")
    return len(menu)


DIGESTS = {}


def file_digest(path):
    if path not in DIGESTS:
        digest = hashlib.sha256()
        with open(path, "rb") as data:
            for piece in iter(lambda: data.read(1 << 20), b""):
                digest.update(piece)
        DIGESTS[path] = digest.hexdigest()
    return DIGESTS[path]


def alternate(servers, run):
    """Each run starts with another server, and every other run goes the other way round."""
    turned = servers[run % len(servers):] + servers[:run % len(servers)]
    return turned if run % 2 == 0 else list(reversed(turned))


def single_stream(servers, workdir, runs, deadline):
    """Seconds of one client downloading the 1 GiB file, each run's per server."""
    times = {server.label: [] for server in servers}
    for run in range(runs):
        for server in alternate(servers, run):
            check_deadline(deadline)
            _, results = transfers(workdir, [server.url(BIG_FILE[0])], 1, TRANSFER_LIMIT + 30)
            times[server.label].append(results[0][2])
    return times


def mib_per_second(seconds):
    return BIG_FILE[1] / seconds / (1 << 20)


def concurrent_small(servers, workdir, clients, rounds, deadline):
    """Seconds until `clients` parallel downloads of the 1 MiB file have all finished, each round's
    per server."""
    times = {server.label: [] for server in servers}
    for run in range(rounds):
        for server in alternate(servers, run):
            check_deadline(deadline)
            _, results = transfers(workdir, [server.url(SMALL_FILE[0])] * clients, clients, TRANSFER_LIMIT + 30)
            times[server.label].append(max(total for _, _, total in results))
    return times


def medians(times):
    return {label: statistics.median(values) for label, values in times.items()}


def request_rate(server, workdir, path, requests, parallel, latency_requests, deadline):
    """(requests per second with `parallel` clients, median ms of single requests one at a time)."""
    check_deadline(deadline)
    elapsed, _ = transfers(workdir, [server.url(path)] * requests, parallel, TRANSFER_LIMIT + 30)
    check_deadline(deadline)
    _, results = transfers(workdir, [server.url(path)] * latency_requests, 1, TRANSFER_LIMIT + 30)
    return requests / elapsed, statistics.median(total for _, _, total in results) * 1000


def generated_routes(tarnbeck, nginx, workdir, requests, parallel, latency_requests, deadline):
    rows = []
    for label, server, path in (("Tarnbeck /boot/menu.ipxe", tarnbeck, "/boot/menu.ipxe"),
                                ("Tarnbeck /api/status", tarnbeck, "/api/status"),
                                ("Tarnbeck static file", tarnbeck, TINY_FILE),
                                ("nginx static file", nginx, TINY_FILE)):
        rate, latency = request_rate(server, workdir, path, requests, parallel, latency_requests, deadline)
        rows.append((label, rate, latency))
        print(f"  {label:<26} {rate:8.0f} requests/s, median {latency:6.2f} ms", flush=True)
    return rows


def memory_under_load(tarnbeck, workdir, clients_list, seconds, deadline):
    """Per client count: (peak RSS KiB while the downloads ran, MiB delivered)."""
    results = {}
    for clients in clients_list:
        check_deadline(deadline)
        known = tarnbeck.reset_peak_memory()
        peak = [tarnbeck.status_value("VmRSS")]
        done = threading.Event()

        def sample():
            while not done.wait(0.05):
                peak[0] = max(peak[0], tarnbeck.status_value("VmRSS"))

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        config = transfer_config(workdir, [tarnbeck.url(BIG_FILE[0])] * clients, "memory.curl", seconds)
        try:
            _, outcome, code, err = run_curl(["--parallel", "--parallel-immediate", "--parallel-max", str(clients),
                                              "--config", config], seconds + 30)
        finally:
            done.set()
            sampler.join(timeout=5)
        if code not in (0, 28) or len(outcome) != clients or any(c != 200 for c, _, _ in outcome):
            raise RuntimeError(f"memory run with {clients} clients failed: curl exit code {code}: {err}")
        if known:
            peak[0] = max(peak[0], tarnbeck.status_value("VmHWM"))
        results[clients] = (peak[0], sum(size for _, size, _ in outcome) / (1 << 20))
        print(f"  {clients:>2} client(s) for {seconds} s: peak RSS {peak[0]} KiB, "
              f"{results[clients][1]:.0f} MiB delivered", flush=True)
    return results


def each_run(times, scale, digits):
    return ", ".join(f"{value * scale:.{digits}f}" for value in times)


def report(single_times, small_times, routes, memory, args, menu_size):
    single, small = medians(single_times), medians(small_times)
    ours, theirs, unlogged = single["Tarnbeck"], single[REFERENCE], single[UNLOGGED]
    lines = [
        f"| Measurement | Tarnbeck | {REFERENCE} | Ratio Tarnbeck/{REFERENCE} | {UNLOGGED} | "
        f"Ratio Tarnbeck/{UNLOGGED} |",
        "|---|---:|---:|---:|---:|---:|",
        f"| 1 GiB, 1 client, median time (s) | {ours:.3f} | {theirs:.3f} | {ours / theirs:.2f} | {unlogged:.3f} | "
        f"{ours / unlogged:.2f} |",
        f"| 1 GiB, 1 client, throughput at that time (MiB/s) | {mib_per_second(ours):.0f} | "
        f"{mib_per_second(theirs):.0f} | {theirs / ours:.2f} | {mib_per_second(unlogged):.0f} | "
        f"{unlogged / ours:.2f} |",
        f"| 1 MiB, {args.clients} clients, median round (ms) | {small['Tarnbeck'] * 1000:.1f} | "
        f"{small[REFERENCE] * 1000:.1f} | {small['Tarnbeck'] / small[REFERENCE]:.2f} | "
        f"{small[UNLOGGED] * 1000:.1f} | {small['Tarnbeck'] / small[UNLOGGED]:.2f} |",
        "",
        f"Time: median of {args.runs} runs (lower is better, ratio target at most {SINGLE_STREAM_TIME_LIMIT:.2f}). "
        f"Round: until the last of {args.clients} parallel downloads finished, median of {args.rounds} rounds "
        f"(lower is better, ratio target at most {CONCURRENT_TIME_LIMIT:.2f}). The targets hold against "
        f"{REFERENCE}, which logs every request as the engine does; {UNLOGGED} shows what its log costs it. The "
        "servers take turns, each run starting with another and every other run going the other way round. "
        "Each run, in order:",
        "",
        "| Server | 1 GiB, 1 client (s) | 1 MiB, " + str(args.clients) + " clients (ms) |",
        "|---|---|---|",
    ]
    for label in ("Tarnbeck", REFERENCE, UNLOGGED):
        lines.append(f"| {label} | {each_run(single_times[label], 1, 3)} | {each_run(small_times[label], 1000, 1)} |")
    lines += [
        "",
        f"| Request ({args.parallel} parallel clients for the rate) | Requests/s | Median latency (ms) |",
        "|---|---:|---:|",
    ]
    for label, rate, latency in routes:
        lines.append(f"| {label} | {rate:.0f} | {latency:.2f} |")
    lines += ["", f"Rate: {args.requests} requests; latency: median of {args.latency_requests} requests one at a "
                  f"time, connection set-up included. Catalog: {IMAGE_COUNT} images (24 Windows media with 6 "
                  f"editions each, 6 boot WIMs, 6 diagnostic WIMs, 4 EFI tools), {PROFILE_COUNT} profiles. "
                  f"Boot menu body: {menu_size} bytes; the static file has the same size. Target: menu median "
                  "below 5 ms."]
    if menu_size < STUB_MENU_SIZE:
        lines += ["", "The engine's boot menu is still a placeholder: its figures show routing and connection "
                      "handling only. /api/status scans the same images and profiles and shows what the scans cost."]
    if memory:
        one, many = memory[1][0], memory[args.clients][0]
        lines += ["", "| Engine peak RSS while downloading the 1 GiB file | KiB | MiB delivered |", "|---|---:|---:|"]
        for clients, (peak, delivered) in memory.items():
            lines.append(f"| {clients} client{'s' if clients > 1 else ''} for {args.memory_seconds} s "
                         f"| {peak} | {delivered:.0f} |")
        lines += ["", f"Growth from 1 to {args.clients} clients: {many - one} KiB, "
                      f"{(many - one) / (args.clients - 1):.0f} KiB per further connection "
                      "(the file bytes go from the host's cache to the socket; no block is held)."]
    lines += ["", "| Target | Result |", "|---|---|"]
    for target, met in verdicts(single, small, routes, memory, args.clients):
        lines.append(f"| {target} | {'met' if met else 'MISSED'} |")
    return "\n".join(lines)


def verdicts(single, small, routes, memory, clients):
    menu_latency = next(latency for label, _, latency in routes if label.endswith("/boot/menu.ipxe"))
    results = [(f"1 GiB single-client time at most {SINGLE_STREAM_TIME_LIMIT:.2f} x nginx's",
                single["Tarnbeck"] / single[REFERENCE] <= SINGLE_STREAM_TIME_LIMIT),
               (f"1 MiB, {clients} clients: round time at most {CONCURRENT_TIME_LIMIT:.2f} x nginx's",
                small["Tarnbeck"] / small[REFERENCE] <= CONCURRENT_TIME_LIMIT),
               ("/boot/menu.ipxe median latency below 5 ms", menu_latency < 5)]
    if memory:
        growth = (memory[clients][0] - memory[1][0]) / (clients - 1)
        results.append((f"Engine memory flat: at most a thread's working set ({FLAT_PER_CONNECTION_KIB} KiB) per "
                        "further connection", growth <= FLAT_PER_CONNECTION_KIB))
    return results


def engine_commit():
    """The commit of the working tree the benchmark runs from, or "unknown" outside one."""
    try:
        output = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "rev-parse", "--short",
                                 "HEAD"], capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"
    return output.stdout.strip() or "unknown"


def tool_version(command):
    try:
        output = subprocess.run(command, capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"
    words = (output.stdout or output.stderr).splitlines()[0].split()
    return words[-1] if words[:2] == ["nginx", "version:"] else " ".join(words[:2])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("engine", help="the tarnbeck program")
    parser.add_argument("--runs", type=int, default=5, help="single-client runs with the 1 GiB file")
    parser.add_argument("--rounds", type=int, default=9, help="rounds of parallel 1 MiB downloads")
    parser.add_argument("--clients", type=int, default=50, help="parallel clients for the 1 MiB and memory runs")
    parser.add_argument("--requests", type=int, default=2000, help="requests per route for the request rate")
    parser.add_argument("--parallel", type=int, default=8, help="parallel clients for the request rate")
    parser.add_argument("--latency-requests", type=int, default=300, help="single requests per route")
    parser.add_argument("--memory-seconds", type=int, default=8, help="length of each memory run")
    parser.add_argument("--results", help="also write the tables to this Markdown file")
    args = parser.parse_args()
    if os.environ.get("TARNBECK_IN_NETNS") != "1":
        sys.exit("start the benchmark through run.sh: it runs inside its own network namespace")
    if min(args.runs, args.rounds, args.requests, args.latency_requests, args.memory_seconds) < 1 or args.clients < 2:
        sys.exit("counts must be at least 1, and --clients at least 2")
    deadline = time.monotonic() + BENCH_LIMIT
    signal.signal(signal.SIGTERM, on_terminate)

    add_client_addresses()
    workdir = tempfile.mkdtemp(prefix="tarnbeck-bench-http-")
    os.chmod(workdir, 0o755)
    install_root = os.path.join(workdir, "tarnbeck")
    http_root = os.path.join(install_root, "data", "http")
    servers = []
    try:
        write_random(os.path.join(http_root, BIG_FILE[0]), BIG_FILE[1])
        write_random(os.path.join(http_root, SMALL_FILE[0]), SMALL_FILE[1])
        write_catalog(install_root)
        write_text(os.path.join(http_root, TINY_FILE), "x")
        servers.append(TarnbeckServer(os.path.abspath(args.engine), install_root))
        servers.append(NginxServer(workdir, http_root, access_log=True))
        servers.append(NginxServer(workdir, http_root, access_log=False))
        tarnbeck, nginx, _ = servers
        menu_size = verify(servers, http_root, deadline)
        write_text(os.path.join(http_root, TINY_FILE), "#" * menu_size)

        print("1 GiB, 1 client:", flush=True)
        single_times = single_stream(servers, workdir, args.runs, deadline)
        single = medians(single_times)
        print(f"  Tarnbeck {single['Tarnbeck']:.3f} s, {REFERENCE} {single[REFERENCE]:.3f} s, "
              f"{UNLOGGED} {single[UNLOGGED]:.3f} s, time ratio {single['Tarnbeck'] / single[REFERENCE]:.2f}",
              flush=True)
        print(f"1 MiB, {args.clients} clients:", flush=True)
        small_times = concurrent_small(servers, workdir, args.clients, args.rounds, deadline)
        small = medians(small_times)
        print(f"  Tarnbeck {small['Tarnbeck'] * 1000:.1f} ms, {REFERENCE} {small[REFERENCE] * 1000:.1f} ms, "
              f"{UNLOGGED} {small[UNLOGGED] * 1000:.1f} ms, ratio {small['Tarnbeck'] / small[REFERENCE]:.2f}",
              flush=True)
        print("Generated routes and a small static file:", flush=True)
        routes = generated_routes(tarnbeck, nginx, workdir, args.requests, args.parallel, args.latency_requests,
                                  deadline)
        print("Engine memory:", flush=True)
        memory = memory_under_load(tarnbeck, workdir, (1, args.clients), args.memory_seconds, deadline)
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)  # the clean-up itself is not interrupted
        for process in list(running):
            process.kill()
        for server in servers:
            server.stop()
        shutil.rmtree(workdir, ignore_errors=True)

    table = report(single_times, small_times, routes, memory, args, menu_size)
    print()
    print(table)
    if args.results:
        machine = f"{platform.machine()}, {os.cpu_count()} cores (shared with other work), Linux {platform.release()}"
        with open(args.results, "w", encoding="utf-8") as out:
            out.write("# HTTP benchmark: Tarnbeck against nginx\n\n")
            out.write(f"Latest run: {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, commit {engine_commit()}, "
                      f"{machine}, private network namespace (all "
                      "servers on 10.99.0.1, traffic over the loopback device), "
                      f"{tool_version(['curl', '--version'])} as the client (HTTP/1.0, `Connection: close`), "
                      f"{tool_version([NGINX, '-v'])} with Debian's settings (worker_processes auto, sendfile on, "
                      "tcp_nopush on, an access log) and keepalive_timeout 0, and the same nginx without an access "
                      "log (`bench/http/run.sh ENGINE`).\n\n")
            out.write(table + "\n")


if __name__ == "__main__":
    try:
        main()
    except (Interrupted, KeyboardInterrupt) as stop:
        sys.exit(f"benchmark interrupted: {stop or 'keyboard interrupt'}")
