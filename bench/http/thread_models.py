#!/usr/bin/env python3
"""Rounds of parallel 1 MiB downloads against the minimal server of each threading model.

Started by models.sh inside a private network namespace, as bench.py is. The servers of
thread_models.cpp (built here with g++) answer the 1 MiB file and nothing else; nginx with its
access log is the reference, as in bench.py, and the engine joins when its program is given. A
round is bench.py's: until the last of the parallel downloads has finished. Rounds alternate the
order of the servers. Besides the median round, the table gives each server's processor time per
round (user and system, all its processes). Every curl call has a time limit, every loop a count.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import bench
from bench import REFERENCE, SERVER_IP, SMALL_FILE, TINY_FILE, TRANSFER_LIMIT

MODELS = ("inline", "handoff", "accepters", "relay")
LIMIT = 1800  # seconds for the whole run
TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")


class ModelServer(bench.Server):
    def __init__(self, program, model, http_root, workdir):
        self.label = f"{model} (minimal)"
        self.port = bench.free_tcp_port()
        self.process = subprocess.Popen(
            [program, model, SERVER_IP, str(self.port), http_root, os.path.join(workdir, f"{model}.log")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_answering(TINY_FILE, self.process)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=10)


def build_models(workdir):
    program = os.path.join(workdir, "thread_models")
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "thread_models.cpp")
    subprocess.run(["g++", "-O2", "-std=c++20", "-pthread", source, "-o", program], check=True, timeout=300)
    return program


def processor_seconds(server):
    """User and system time of the server's processes so far."""
    total = 0
    for pid in [server.process.pid] + getattr(server, "workers", []):
        with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])
    return total / TICKS_PER_SECOND


def rounds_of(servers, workdir, clients, rounds, deadline):
    times = {server.label: [] for server in servers}
    processor = {server.label: 0.0 for server in servers}
    for run in range(rounds):
        for server in bench.alternate(servers, run):
            bench.check_deadline(deadline)
            before = processor_seconds(server)
            _, results = bench.transfers(workdir, [server.url(SMALL_FILE[0])] * clients, clients, TRANSFER_LIMIT)
            processor[server.label] += processor_seconds(server) - before
            times[server.label].append(max(total for _, _, total in results))
    return times, {label: seconds / rounds for label, seconds in processor.items()}


def report(times, processor, clients, rounds):
    reference = statistics.median(times[REFERENCE])
    lines = [f"Round: until the last of {clients} parallel downloads of the 1 MiB file finished, median of "
             f"{rounds} rounds; processor: user and system time of all the server's processes, per round.",
             "",
             "| Server | Median round (ms) | Ratio to nginx | Processor per round (ms) |",
             "|---|---:|---:|---:|"]
    for label, values in times.items():
        median = statistics.median(values)
        lines.append(f"| {label} | {median * 1000:.1f} | {median / reference:.3f} | {processor[label] * 1000:.1f} |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--engine", help="the tarnbeck program, to run beside the models")
    parser.add_argument("--models", default=",".join(MODELS), help="comma-separated, of " + ", ".join(MODELS))
    parser.add_argument("--rounds", type=int, default=61, help="rounds per server")
    parser.add_argument("--clients", type=int, default=50, help="parallel downloads per round")
    parser.add_argument("--results", help="also write the table to this Markdown file")
    args = parser.parse_args()
    if os.environ.get("TARNBECK_IN_NETNS") != "1":
        sys.exit("start the measurement through models.sh: it runs inside its own network namespace")
    models = [model for model in args.models.split(",") if model]
    if not models or any(model not in MODELS for model in models):
        sys.exit("--models takes " + ", ".join(MODELS))
    if args.rounds < 1 or args.clients < 2:
        sys.exit("--rounds must be at least 1, and --clients at least 2")
    deadline = time.monotonic() + LIMIT
    signal.signal(signal.SIGTERM, bench.on_terminate)

    bench.add_client_addresses()
    workdir = tempfile.mkdtemp(prefix="tarnbeck-bench-models-")
    os.chmod(workdir, 0o755)
    install_root = os.path.join(workdir, "tarnbeck")
    http_root = os.path.join(install_root, "data", "http")
    servers = []
    try:
        bench.write_random(os.path.join(http_root, SMALL_FILE[0]), SMALL_FILE[1])
        bench.write_text(os.path.join(http_root, TINY_FILE), "x")
        program = build_models(workdir)
        if args.engine:
            servers.append(bench.TarnbeckServer(os.path.abspath(args.engine), install_root))
        servers.extend(ModelServer(program, model, http_root, workdir) for model in models)
        servers.append(bench.NginxServer(workdir, http_root, access_log=True))
        with open(os.path.join(http_root, SMALL_FILE[0]), "rb") as original:
            expected = original.read()
        for server in servers:
            if server.fetch(SMALL_FILE[0]) != expected:
                raise RuntimeError(f"{server.label} delivered {SMALL_FILE[0]} wrongly")
            bench.transfers(workdir, [server.url(SMALL_FILE[0])] * args.clients, args.clients, TRANSFER_LIMIT)
        times, processor = rounds_of(servers, workdir, args.clients, args.rounds, deadline)
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)  # the clean-up itself is not interrupted
        for process in list(bench.running):
            process.kill()
        for server in servers:
            server.stop()
        shutil.rmtree(workdir, ignore_errors=True)

    table = report(times, processor, args.clients, args.rounds)
    print(table)
    if args.results:
        with open(args.results, "w", encoding="utf-8") as out:
            out.write(f"Run: {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, engine commit "
                      f"{bench.engine_commit() if args.engine else '-'}\n\n{table}\n")


if __name__ == "__main__":
    try:
        main()
    except (bench.Interrupted, KeyboardInterrupt) as stop:
        sys.exit(f"measurement interrupted: {stop or 'keyboard interrupt'}")
