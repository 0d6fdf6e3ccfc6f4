#!/usr/bin/env python3
"""Times curl downloads from Tarnbeck's TFTP server and from tftpd-hpa in the same run.

Started by run.sh inside a private network namespace; both servers listen on its server address
only (the engine refuses a loopback server address), and the traffic stays on the loopback device.
Each cell (file size, block size, number of parallel clients) is run several times per server,
alternating which server goes first; the table shows the medians and their ratio. The engine's
peak resident memory is read per cell (VmHWM, reset before each run through clear_refs).
"""

import argparse
import filecmp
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
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from benchlib import reset_peak_memory, stop_process  # noqa: E402

SERVER_IP = "10.99.0.1"  # set up by tests/e2e/run_isolated.sh
FILES = (("1 MiB", "file-1m.bin", 1 << 20), ("64 MiB", "file-64m.bin", 64 << 20))
BLOCK_SIZES = (512, 1468)
CLIENT_COUNTS = (1, 10)
TRANSFER_LIMIT = 300  # seconds for one curl download
BENCH_LIMIT = 3600  # seconds for the whole benchmark
TFTPD = "/usr/sbin/in.tftpd"


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind((SERVER_IP, 0))
        return probe.getsockname()[1]


def make_file(path, size):
    with open(path, "wb") as out:
        left = size
        while left:
            piece = min(left, 1 << 20)
            out.write(os.urandom(piece))
            left -= piece


def curl_command(port, name, blksize, target, client=0):
    """Client n downloads from a loopback address of its own, as parallel clients come from separate
    machines and the engine allows each address only a few transfers at once."""
    return ["curl", "--silent", "--show-error", "--max-time", str(TRANSFER_LIMIT), "--tftp-blksize", str(blksize),
            "--interface", f"127.0.3.{1 + client}", "--output", target, f"tftp://{SERVER_IP}:{port}/{name}"]


def download(port, name, blksize, target):
    result = subprocess.run(curl_command(port, name, blksize, target), capture_output=True, text=True,
                            timeout=TRANSFER_LIMIT + 30)
    return result.returncode == 0


class TarnbeckServer:
    label = "Tarnbeck"

    def __init__(self, engine, workdir, files):
        self.root = os.path.join(workdir, "tarnbeck")
        tftp_root = os.path.join(self.root, "data", "tftp")
        os.makedirs(tftp_root)
        program = os.path.join(self.root, os.path.basename(engine))
        shutil.copy2(engine, program)
        for path in files:
            os.link(path, os.path.join(tftp_root, os.path.basename(path)))
        self.port = free_udp_port()
        config = {"server_ip": SERVER_IP, "tftp_port": self.port, "enable_http": False,
                  "enable_proxy_dhcp": False, "open_dashboard": False, "auto_import_isos": False}
        with open(os.path.join(self.root, "config.json"), "w", encoding="utf-8") as out:
            json.dump(config, out, indent=2)
        self.process = subprocess.Popen([program, "--skip-download"], cwd=self.root, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_listening()

    def wait_listening(self):
        log = os.path.join(self.root, "logs", "tarnbeck.log")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if os.path.exists(log):
                with open(log, encoding="utf-8") as text:
                    if "TFTP listening on udp://" in text.read():
                        return
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("the engine did not start its TFTP server")

    def reset_peak_memory(self):
        return reset_peak_memory(self.process.pid)

    def peak_memory_kib(self):
        with open(f"/proc/{self.process.pid}/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return None

    def stop(self):
        stop_process(self.process, signal.SIGINT)


class TftpdHpaServer:
    label = "tftpd-hpa"

    def __init__(self, workdir, files):
        self.root = os.path.join(workdir, "tftpd-hpa")
        os.makedirs(self.root)
        os.chmod(self.root, 0o755)
        for path in files:
            os.link(path, os.path.join(self.root, os.path.basename(path)))
        self.port = free_udp_port()
        self.process = subprocess.Popen([TFTPD, "--foreground", "--address", f"{SERVER_IP}:{self.port}", "--secure",
                                         self.root], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.wait_listening(os.path.basename(files[0]))

    def wait_listening(self, name):
        for _ in range(50):
            if self.process.poll() is not None:
                break
            if download(self.port, name, 1468, os.devnull):
                return
            time.sleep(0.1)
        self.stop()
        raise RuntimeError("tftpd-hpa did not start")

    def stop(self):
        stop_process(self.process, signal.SIGTERM)


def timed_transfers(server, name, blksize, clients):
    """Seconds until `clients` parallel downloads of one file have all finished."""
    started = time.monotonic()
    processes = [subprocess.Popen(curl_command(server.port, name, blksize, os.devnull, number),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  text=True) for number in range(clients)]
    failures = []
    for process in processes:
        try:
            _, err = process.communicate(timeout=TRANSFER_LIMIT + 30)
        except subprocess.TimeoutExpired:
            process.kill()
            _, err = process.communicate()
        if process.returncode != 0:
            failures.append(err.strip() or f"exit code {process.returncode}")
    elapsed = time.monotonic() - started
    if failures:
        raise RuntimeError(f"{server.label}: {len(failures)} of {clients} downloads of {name} failed: {failures[0]}")
    return elapsed


def verify(servers, workdir, files):
    """Each server delivers each file intact at both block sizes before anything is timed."""
    target = os.path.join(workdir, "download.bin")
    for server in servers:
        for path in files:
            for blksize in BLOCK_SIZES:
                if not download(server.port, os.path.basename(path), blksize, target) or \
                        not filecmp.cmp(path, target, shallow=False):
                    raise RuntimeError(f"{server.label} delivered {os.path.basename(path)} wrongly "
                                       f"at block size {blksize}")
                os.remove(target)


def run_cells(tarnbeck, tftpd, runs, large_runs, deadline):
    rows = []
    memory = {count: 0 for count in CLIENT_COUNTS}
    memory_known = True
    for label, name, size in FILES:
        repeats = runs if size <= (1 << 20) else large_runs
        if repeats < 1:
            continue
        for blksize in BLOCK_SIZES:
            for clients in CLIENT_COUNTS:
                times = {tarnbeck.label: [], tftpd.label: []}
                for run in range(repeats):
                    if time.monotonic() > deadline:
                        raise RuntimeError("the benchmark ran out of time")
                    order = (tarnbeck, tftpd) if run % 2 == 0 else (tftpd, tarnbeck)
                    for server in order:
                        if server is tarnbeck:
                            memory_known = tarnbeck.reset_peak_memory() and memory_known
                        times[server.label].append(timed_transfers(server, name, blksize, clients))
                        if server is tarnbeck:
                            memory[clients] = max(memory[clients], tarnbeck.peak_memory_kib() or 0)
                ours = statistics.median(times[tarnbeck.label])
                theirs = statistics.median(times[tftpd.label])
                rows.append((label, blksize, clients, ours, theirs, size * clients))
                print(f"  {label:>6} blksize {blksize:>4} clients {clients:>2}: Tarnbeck {ours:7.3f} s, "
                      f"tftpd-hpa {theirs:7.3f} s, ratio {ours / theirs:.2f}", flush=True)
    return rows, (memory if memory_known else None)


def report(rows, memory, runs, large_runs):
    lines = [
        "| File | blksize | Clients | Tarnbeck (s) | tftpd-hpa (s) | Tarnbeck MiB/s | tftpd-hpa MiB/s | Ratio |",
        "|---|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for label, blksize, clients, ours, theirs, total in rows:
        lines.append(f"| {label} | {blksize} | {clients} | {ours:.3f} | {theirs:.3f} | "
                     f"{total / ours / (1 << 20):.1f} | {total / theirs / (1 << 20):.1f} | {ours / theirs:.2f} |")
    worst = max((ours / theirs for _, _, _, ours, theirs, _ in rows), default=0)
    lines += ["", f"Ratio = median time of Tarnbeck / median time of tftpd-hpa (below 1: Tarnbeck faster). "
                  f"Worst cell: {worst:.2f}. Medians of {runs} runs (1 MiB) and {large_runs} runs (64 MiB)."]
    if memory:
        lines += ["", "| Engine peak RSS | KiB |", "|---|---:|"]
        for clients in CLIENT_COUNTS:
            lines.append(f"| while {clients} transfer{'s' if clients > 1 else ''} run | {memory[clients]} |")
    else:
        lines += ["", "Engine peak RSS: not available (clear_refs refused)."]
    return "\n".join(lines)


def tool_version(command):
    try:
        output = subprocess.run(command, capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"
    words = (output.stdout or output.stderr).split(",")[0].split()
    return " ".join(words[:2])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("engine", help="the tarnbeck program")
    parser.add_argument("--runs", type=int, default=5, help="runs per cell with the 1 MiB file")
    parser.add_argument("--large-runs", type=int, default=3, help="runs per cell with the 64 MiB file (0: skip it)")
    parser.add_argument("--results", help="also write the table to this Markdown file")
    args = parser.parse_args()
    if os.environ.get("TARNBECK_IN_NETNS") != "1":
        sys.exit("start the benchmark through run.sh: it runs inside its own network namespace")
    deadline = time.monotonic() + BENCH_LIMIT

    workdir = tempfile.mkdtemp(prefix="tarnbeck-bench-tftp-")
    os.chmod(workdir, 0o755)
    servers = []
    try:
        files = []
        for _, name, size in FILES:
            path = os.path.join(workdir, name)
            make_file(path, size)
            os.chmod(path, 0o644)
            files.append(path)
        servers.append(TarnbeckServer(os.path.abspath(args.engine), workdir, files))
        servers.append(TftpdHpaServer(workdir, files))
        verify(servers, workdir, files)
        print("Timing (medians):", flush=True)
        rows, memory = run_cells(servers[0], servers[1], args.runs, args.large_runs, deadline)
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(workdir, ignore_errors=True)

    table = report(rows, memory, args.runs, args.large_runs)
    print()
    print(table)
    if args.results:
        machine = f"{platform.machine()}, {os.cpu_count()} cores, Linux {platform.release()}"
        with open(args.results, "w", encoding="utf-8") as out:
            out.write("# TFTP benchmark: Tarnbeck against tftpd-hpa\n\n")
            out.write(f"Latest run: {time.strftime('%Y-%m-%d')}, {machine}, private network namespace (both "
                      "servers on 10.99.0.1, traffic over the loopback device), "
                      f"{tool_version(['curl', '--version'])} as the client, tftpd-hpa as "
                      f"{tool_version([TFTPD, '-V'])} (`bench/tftp/run.sh ENGINE`).\n\n")
            out.write(table + "\n")


if __name__ == "__main__":
    main()
