"""Shared helpers for end-to-end tests: temporary install roots and the real engine program."""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

ENGINE = os.environ.get("TARNBECK_ENGINE", "")
# The engine's version, from the build that made it.
VERSION = os.environ.get("TARNBECK_VERSION", "")
# A program that runs the engine, such as wine for the Windows build.
RUNNER = os.environ.get("TARNBECK_ENGINE_RUNNER", "").split()
SERVER_IP = "10.99.0.1"  # set up by run_isolated.sh inside the test's own network namespace
CLIENT_IP = "10.99.0.2"


STOCK_SAMBA_CONFIG = "/usr/share/samba/smb.conf"  # what the samba package installs as /etc/samba/smb.conf


def private_samba_config(folder):
    """Debian's stock smb.conf with only the lines that keep Samba's files in `folder`, added at
    the end of its [global] section (a later line wins, so the stock log file is replaced)."""
    for sub in ("state", "private", "lock", "cache", "pid", "ncalrpc"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    private = [f"   state directory = {folder}/state", f"   private dir = {folder}/private",
               f"   lock directory = {folder}/lock", f"   cache directory = {folder}/cache",
               f"   pid directory = {folder}/pid", f"   ncalrpc dir = {folder}/ncalrpc",
               f"   log file = {folder}/log.%m"]
    with open(STOCK_SAMBA_CONFIG) as stock:
        lines = stock.read().split("\n")
    global_at = lines.index("[global]")
    end = next(i for i in range(global_at + 1, len(lines)) if lines[i].startswith("["))
    while end > global_at and (not lines[end - 1].strip() or lines[end - 1].startswith("#")):
        end -= 1
    config = os.path.join(folder, "smb.conf")
    with open(config, "w") as out:
        out.write("\n".join(lines[:end] + private + lines[end:]))
    return config


def in_private_namespace():
    return os.environ.get("TARNBECK_IN_NETNS") == "1"


def free_port(kind=socket.SOCK_STREAM, address="127.0.0.1"):
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind((address, 0))
        return probe.getsockname()[1]


class EngineProcess(subprocess.Popen):
    """An engine run whose output is collected as it arrives, so a test can wait for a line of it
    (the server run's "Tarnbeck is running") before it acts; communicate() returns it all."""

    def __init__(self, command, **options):
        super().__init__(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, **options)
        self.parts = {"out": [], "err": []}
        self.readers = [threading.Thread(target=self.collect, args=(stream, self.parts[name]), daemon=True)
                        for stream, name in ((self.stdout, "out"), (self.stderr, "err"))]
        for reader in self.readers:
            reader.start()

    @staticmethod
    def collect(stream, parts):
        for line in stream:
            parts.append(line)

    def output(self):
        return "".join(self.parts["out"])

    def wait_for_output(self, text, timeout=30):
        """True once the text has been printed; False when the program ended or the time ran out first."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.output():
                return True
            if self.poll() is not None:
                for reader in self.readers:
                    reader.join(timeout=5)
                return text in self.output()
            time.sleep(0.05)
        return False

    def communicate(self, input=None, timeout=None):
        self.wait(timeout=timeout)
        for reader in self.readers:
            reader.join(timeout=10)
        if not any(reader.is_alive() for reader in self.readers):
            self.stdout.close()
            self.stderr.close()
        return "".join(self.parts["out"]), "".join(self.parts["err"])


class InstallRoot:
    """A temporary install root holding a copy of the engine program (APP_DIR is its folder)."""

    def __init__(self, config=None, write_config=True, parent=None):
        self.path = tempfile.mkdtemp(prefix="tarnbeck-e2e-", dir=parent)
        # A server start with Windows media runs the share step: on a private Samba configuration,
        # so that it never changes the machine's own Samba state.
        self.samba = tempfile.mkdtemp(prefix="tarnbeck-e2e-samba-")
        self.engine = os.path.join(self.path, os.path.basename(ENGINE))
        shutil.copy2(ENGINE, self.engine)
        self.config = {
            "server_ip": SERVER_IP,
            "http_port": free_port(),
            "tftp_port": free_port(socket.SOCK_DGRAM),
            "proxy_dhcp_port": free_port(socket.SOCK_DGRAM, "0.0.0.0"),
            "proxy_dhcp_binl_port": free_port(socket.SOCK_DGRAM, "0.0.0.0"),
            "open_dashboard": False,
            "auto_import_isos": False,
            "samba_config_file": private_samba_config(self.samba),
        }
        self.config.update(config or {})
        if write_config:
            self.write_config()
        self.processes = []

    def file(self, *parts):
        return os.path.join(self.path, *parts)

    def write_config(self, config=None):
        with open(self.file("config.json"), "w", encoding="utf-8") as out:
            json.dump(self.config if config is None else config, out, indent=2)

    def write(self, relative, data):
        target = self.file(*relative.split("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as out:
            out.write(data if isinstance(data, bytes) else data.encode("utf-8"))
        return target

    def read(self, relative):
        with open(self.file(*relative.split("/")), "rb") as f:
            return f.read()

    def log_text(self):
        try:
            return self.read("logs/tarnbeck.log").decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def run(self, *args, input_text=None, timeout=60, env=None):
        """Runs one engine command to its end; `env` adds variables to the environment."""
        return subprocess.run([*RUNNER, self.engine, *args], cwd=self.path, input=input_text, capture_output=True,
                              text=True, timeout=timeout, env={**os.environ, **(env or {})})

    def start(self, *args, env=None):
        """Starts a long-running engine process (the server run); stopped by close()."""
        process = EngineProcess([*RUNNER, self.engine, *args], cwd=self.path, env={**os.environ, **(env or {})})
        self.processes.append(process)
        return process

    def wait_for_log(self, text, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.log_text():
                return True
            time.sleep(0.05)
        return False

    def interrupt(self, process, timeout=10, ready="Tarnbeck is running"):
        """Sends Ctrl+C (SIGINT) once the run has printed `ready` (a Ctrl+C during the start-up is
        an interrupted start, exit code 130) and returns (exit code, stdout, stderr). A process whose
        output the test reads itself passes ready=None, having waited for it on its own."""
        if ready is not None:
            process.wait_for_output(ready)
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=timeout)
        return process.returncode, out, err

    def close(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
            process.communicate(timeout=10)
        shutil.rmtree(self.path, ignore_errors=True)
        shutil.rmtree(self.samba, ignore_errors=True)


def make_signed_files(folder, timeout=120):
    """Real signed PE files for the Secure Boot checks, made by tests/signatures/make_signed_files.sh:
    Debian's shim (dual-signed, and a copy with its 2011 signature only), GRUB, unsigned and
    snakeoil-signed iPXE, and boot managers signed by test authorities named like Windows'
    (bootmgr-2011.efi, bootmgr-2023.efi)."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "signatures", "make_signed_files.sh")
    subprocess.run(["bash", script, folder], check=True, capture_output=True, timeout=timeout)
    return folder
