"""A bench of real firmware against the real engine: QEMU (TCG) machines with their firmware, a
plain DHCP router (dnsmasq, addresses only) and the engine, each in a network namespace that the
test makes inside the private namespace of run_isolated.sh and removes again.

  server namespace: up0 10.98.0.1/24 (the "Wi-Fi", to the uplink namespace),
                    bench0 10.97.0.1/24 (the bench network); the engine runs here
  bench namespace:  bridge br0 10.97.0.2/24 with bench1 and the VM's tap0; dnsmasq on br0
  uplink namespace: up1 10.98.0.2/24, a socket on port 68 counting the replies that reach it
"""

import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from contextlib import contextmanager
from typing import NamedTuple, Optional

import harness

SERVER_BENCH_IP = "10.97.0.1"
ROUTER_IP = "10.97.0.2"
SERVER_UPLINK_IP = "10.98.0.1"
UPLINK_PEER_IP = "10.98.0.2"
VM_MAC = "52:54:00:12:34:56"
TOOL_ID = "memtest"
SIGNED_BOOT_CACHE = os.environ.get("TARNBECK_SIGNED_BOOT_CACHE", "/var/cache/tarnbeck/signed-boot")
ARTIFACTS = os.environ.get("TARNBECK_ARTIFACTS") or os.path.join(tempfile.gettempdir(), "tarnbeck-e2e-artifacts")
X86 = "qemu-system-x86_64"


class Firmware(NamedTuple):
    """A QEMU machine and its firmware: flash images for code and variables, or none for the
    machine's built-in BIOS (SeaBIOS)."""
    emulator: str
    machine: str
    code: Optional[str] = None
    variables: Optional[str] = None
    options: tuple = ()


# Secure Boot firmware on x86 keeps its variables in SMM-protected flash.
_X86_SECURE = ("-global", "driver=cfi.pflash01,property=secure,value=on")
PLAIN_FIRMWARE = Firmware(X86, "q35", "/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd")
# Secure Boot on with Microsoft's keys enrolled, as a workshop PC has it.
MICROSOFT_FIRMWARE = Firmware(X86, "q35,smm=on", "/usr/share/OVMF/OVMF_CODE_4M.ms.fd",
                              "/usr/share/OVMF/OVMF_VARS_4M.ms.fd", _X86_SECURE)
# Secure Boot on with the snakeoil test key enrolled, so the test can sign programs itself.
SNAKEOIL_FIRMWARE = Firmware(X86, "q35,smm=on", "/usr/share/OVMF/OVMF_CODE_4M.snakeoil.fd",
                             "/usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd", _X86_SECURE)
# An ARM64 UEFI PC with Secure Boot on and Microsoft's keys enrolled, as Windows-on-ARM laptops ship.
ARM64_MICROSOFT_FIRMWARE = Firmware("qemu-system-aarch64", "virt", "/usr/share/AAVMF/AAVMF_CODE.ms.fd",
                                    "/usr/share/AAVMF/AAVMF_VARS.ms.fd", ("-cpu", "cortex-a57"))
# An old PC: SeaBIOS, QEMU's default BIOS, with a PXE option ROM on its network card.
BIOS_FIRMWARE = Firmware(X86, "pc")

# Every wait is bounded; TCG is slow, so the firmware gets generous but finite time.
NAMESPACE_LIFETIME = 600
FIRMWARE_WAIT = 90
MENU_WAIT = 60
STEP_WAIT = 30

# Counts DHCP replies (BOOTREPLY) that arrive on port 68 of its namespace, one line each.
UPLINK_WATCHER = r"""
import socket, sys, time
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
sock.bind(("0.0.0.0", 68))
sock.settimeout(0.5)
end = time.monotonic() + float(sys.argv[2])
with open(sys.argv[1], "a") as out:
    print("ready", file=out, flush=True)
    while time.monotonic() < end:
        try:
            data, source = sock.recvfrom(4096)
        except socket.timeout:
            continue
        if data[:1] == b"\x02":
            print("reply", source[0], file=out, flush=True)
"""

# Broadcasts one DHCP request (hex, argv[2]) from port 68 through the device argv[1] as a PXE
# client on the bench does, then prints every DHCP reply that reaches port 68 for argv[3]
# seconds: source address and hex, one line each.
BENCH_CLIENT = r"""
import socket, sys, time
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, sys.argv[1].encode())
sock.bind(("0.0.0.0", 68))
sock.sendto(bytes.fromhex(sys.argv[2]), ("255.255.255.255", 67))
end = time.monotonic() + float(sys.argv[3])
while (left := end - time.monotonic()) > 0:
    sock.settimeout(left)
    try:
        data, source = sock.recvfrom(4096)
    except socket.timeout:
        break
    if data[:1] == b"\x02":
        print(source[0], data.hex(), flush=True)
"""

# QEMU's names of the keys that type a character (shift for the rest of US ASCII).
_KEYS = {" ": "spc", ".": "dot", "/": "slash", "-": "minus", ":": "shift-semicolon", "_": "shift-minus",
         "=": "equal", ",": "comma", "\n": "ret"}


def run(*command, timeout=20):
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed: {result.stderr.strip()}")
    return result.stdout


def require(condition, message):
    if not condition:
        raise AssertionError(message)


def wait_until(condition, timeout, step=0.25):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


def access_lines(log_text, path):
    """The engine's access lines of successful GETs of the path, with or without a query."""
    return [line for line in log_text.splitlines()
            if re.search(rf'"GET {re.escape(path)}[ ?]', line) and '" 200 -' in line]


def find_signed(name):
    """A program of Debian's signed packages, found by name below the unpacked cache."""
    for folder, _, files in os.walk(SIGNED_BOOT_CACHE):
        if name in files:
            with open(os.path.join(folder, name), "rb") as f:
                return f.read()
    raise AssertionError(f"{name} is not below {SIGNED_BOOT_CACHE}: run scripts/install-deps.sh")


def key_name(character):
    if character.isalnum():
        return f"shift-{character.lower()}" if character.isupper() else character
    return _KEYS[character]


class Namespace:
    """A network namespace held by a sleeping process; it goes when the process and every
    program started in it are gone."""

    def __init__(self):
        self.holder = subprocess.Popen(["unshare", "--net", "--", "sleep", str(NAMESPACE_LIFETIME)])
        self.path = f"/proc/{self.holder.pid}/ns/net"
        if not wait_until(lambda: os.path.exists(self.path) and os.readlink(self.path) != os.readlink(
                "/proc/self/ns/net"), 5, 0.02):
            raise RuntimeError("the namespace holder did not start")
        self.pid = self.holder.pid
        self.run("ip", "link", "set", "lo", "up")

    def command(self, *command):
        return ["nsenter", f"--net={self.path}", "--", *command]

    def run(self, *command, timeout=20):
        return run(*self.command(*command), timeout=timeout)

    def close(self):
        if self.holder.poll() is None:
            self.holder.kill()
        self.holder.wait(timeout=10)


class Process:
    """A program started in a namespace, stopped on close whatever happened."""

    def __init__(self, command, log_path, cwd=None):
        self.log_path = log_path
        with open(log_path, "ab") as log:
            self.process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT)

    def output(self):
        with open(self.log_path, "r", encoding="utf-8", errors="replace") as f:
            return f.read()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=10)


class Monitor:
    """The QEMU human monitor on a Unix socket."""

    def __init__(self, path):
        self.path = path

    def command(self, text):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.settimeout(10)
            sock.connect(self.path)
            self._read_prompt(sock)
            sock.sendall(text.encode() + b"\n")
            return self._read_prompt(sock)

    @staticmethod
    def _read_prompt(sock):
        received = b""
        deadline = time.monotonic() + 10
        while not received.endswith(b"(qemu) ") and time.monotonic() < deadline:
            chunk = sock.recv(4096)
            if not chunk:
                break
            received += chunk
        return received.decode("utf-8", "replace")


class FirmwareLab:
    """The three namespaces, the engine, the DHCP router and the uplink watcher. Everything it
    starts is stopped through add_cleanup: a test's addCleanup, or addClassCleanup for a lab that
    several tests share."""

    def __init__(self, add_cleanup, default_route_on_uplink, config=None, prepare=None, installed=None):
        """config adds to or replaces the engine's settings; prepare(root) runs on the install
        root before the engine starts; installed: boot programs in place before the engine starts
        ({relative path: bytes}), as an installation has them, since the engine reads their
        signatures at its start."""
        self.add_cleanup = add_cleanup
        self.scratch = tempfile.mkdtemp(prefix="tarnbeck-firmware-")
        add_cleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.served = set()
        self.server = self._namespace()
        self.bench = self._namespace()
        self.uplink = self._namespace()
        self._wire(default_route_on_uplink)
        self.uplink_log = os.path.join(self.scratch, "uplink.log")
        self._start(self.uplink.command(sys.executable, "-c", UPLINK_WATCHER, self.uplink_log, str(NAMESPACE_LIFETIME)),
                    "uplink-watcher.log")
        require(wait_until(lambda: "ready" in self._read(self.uplink_log), 10), "uplink watcher")
        self._start_router()
        self.root = self._engine_root(config or {})
        if prepare:
            prepare(self.root)
        self.serve(installed or {})
        self._start(self.server.command(self.root.engine, "--skip-download"), "engine-console.log", cwd=self.root.path)
        require(self.root.wait_for_log("BINL/ProxyDHCP listening on udp://0.0.0.0:4011", 15), self.root.log_text())
        self.http_base = f"http://{SERVER_BENCH_IP}:{self.root.config['http_port']}"

    def _namespace(self):
        namespace = Namespace()
        self.add_cleanup(namespace.close)
        return namespace

    def _start(self, command, log_name, cwd=None):
        process = Process(command, os.path.join(self.scratch, log_name), cwd)
        self.add_cleanup(process.close)
        return process

    @staticmethod
    def _read(path):
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def _wire(self, default_route_on_uplink):
        # up0 is made first, so the bench interface is the server's second one.
        run("ip", "link", "add", "up0", "netns", str(self.server.pid), "type", "veth", "peer", "name", "up1", "netns",
            str(self.uplink.pid))
        run("ip", "link", "add", "bench0", "netns", str(self.server.pid), "type", "veth", "peer", "name", "bench1",
            "netns", str(self.bench.pid))
        for namespace, device, address in [(self.server, "up0", SERVER_UPLINK_IP), (self.server, "bench0",
                                                                                   SERVER_BENCH_IP),
                                           (self.uplink, "up1", UPLINK_PEER_IP)]:
            namespace.run("ip", "addr", "add", f"{address}/24", "dev", device)
            namespace.run("ip", "link", "set", device, "up")
        if default_route_on_uplink:
            self.server.run("ip", "route", "add", "default", "via", UPLINK_PEER_IP)
        self.bench.run("ip", "link", "add", "br0", "type", "bridge")
        self.bench.run("ip", "tuntap", "add", "dev", "tap0", "mode", "tap")
        for device in ["bench1", "tap0"]:
            self.bench.run("ip", "link", "set", device, "master", "br0")
            self.bench.run("ip", "link", "set", device, "up")
        self.bench.run("ip", "addr", "add", f"{ROUTER_IP}/24", "dev", "br0")
        self.bench.run("ip", "link", "set", "br0", "up")

    def _start_router(self):
        # A plain DHCP router: addresses only, no boot options, no DNS.
        self.router = self._start(
            self.bench.command("dnsmasq", "--keep-in-foreground", "--log-facility=-", "--conf-file=/dev/null",
                               "--port=0", "--no-resolv", "--no-hosts", "--leasefile-ro", "--pid-file",
                               "--user=root", "--interface=br0", "--bind-interfaces", "--log-dhcp",
                               "--dhcp-range=10.97.0.100,10.97.0.150,255.255.255.0,10m"), "dnsmasq.log")
        require(wait_until(lambda: "DHCP, IP range" in self.router.output(), 10), self.router.output())

    def _engine_root(self, config):
        root = harness.InstallRoot({
            "server_ip": SERVER_BENCH_IP,
            "proxy_dhcp_port": 67,
            "proxy_dhcp_binl_port": 4011,
            "tftp_port": 69,
            **config,
        })
        self.add_cleanup(root.close)
        root.write(f"data/http/images/{TOOL_ID}/image.json",
                   json.dumps({"type": "efi_tool", "name": "Bench memory test"}))
        root.write(f"data/http/images/{TOOL_ID}/tool.efi", b"MZ" + bytes(64 * 1024))
        return root

    def serve(self, files):
        """Puts boot programs below the TFTP root ({relative path: bytes}) in place of those of
        the previous call; the engine reads them per request."""
        for relative in self.served - set(files):
            os.remove(self.root.file("data", "tftp", *relative.split("/")))
        for relative, data in files.items():
            self.root.write(f"data/tftp/{relative}", data)
        self.served = set(files)

    def uplink_replies(self):
        return [line for line in self._read(self.uplink_log).splitlines() if line.startswith("reply")]

    def bench_request(self, request, listen=3):
        """Broadcasts a DHCP request on the bench as a PXE client there would and returns the
        replies that reach the client's port within `listen` seconds as (source, bytes)."""
        output = self.bench.run(sys.executable, "-c", BENCH_CLIENT, "br0", request.hex(), str(listen),
                                timeout=listen + 10)
        return [(source, bytes.fromhex(data)) for source, data in (line.split() for line in output.splitlines())]

    def start_vm(self, name, option_rom, firmware=PLAIN_FIRMWARE, add_cleanup=None, mac=VM_MAC):
        """Boots the VM from the network. option_rom True keeps QEMU's own ROM for the NIC
        (Debian's iPXE ROM, which drives the NIC and boots itself), a path puts that ROM on it,
        False leaves the NIC without one so that the firmware's own NIC driver and PXE client
        boot. The serial console (the firmware's and the boot programs' text) is kept as an
        artifact. The VM is stopped through add_cleanup (the lab's own by default); only one runs
        at a time."""
        add_cleanup = add_cleanup or self.add_cleanup
        monitor_path = os.path.join(self.scratch, f"monitor-{name}.sock")
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.serial_path = os.path.join(ARTIFACTS, f"firmware-{name}-serial.log")
        if os.path.exists(self.serial_path):
            os.remove(self.serial_path)
        flash = []
        if firmware.code:
            variables = os.path.join(self.scratch, f"vars-{name}.fd")
            shutil.copyfile(firmware.variables, variables)
            flash = ["-drive", f"if=pflash,format=raw,readonly=on,file={firmware.code}",
                     "-drive", f"if=pflash,format=raw,file={variables}"]
        # KVM runs only a guest of the host's own kind.
        accelerator = "kvm:tcg" if firmware.emulator == X86 and os.access("/dev/kvm", os.W_OK) else "tcg"
        # Only x86 machines have a VGA card for the screen that screendump and screen_text read.
        display = ["-vga", "std"] if firmware.emulator == X86 else []
        rom = "" if option_rom is True else f",romfile={option_rom or ''}"
        self.vm = Process(
            self.bench.command(firmware.emulator, "-machine", f"{firmware.machine},accel={accelerator}",
                               *firmware.options, "-m", "256", "-smp", "1", "-nodefaults", *display, "-display",
                               "none", "-serial", f"file:{self.serial_path}", "-no-reboot", *flash, "-netdev",
                               "tap,id=bench,ifname=tap0,script=no,downscript=no", "-device",
                               f"virtio-net-pci,netdev=bench,mac={mac},bootindex=1{rom}", "-monitor",
                               f"unix:{monitor_path},server=on,wait=off"),
            os.path.join(self.scratch, f"qemu-{name}.log"))
        add_cleanup(self.vm.close)
        self.monitor = Monitor(monitor_path)
        add_cleanup(self.stop_vm)
        require(wait_until(lambda: os.path.exists(monitor_path), 10), self.vm.output())

    @contextmanager
    def booted(self, name, firmware, option_rom, add_cleanup, mac=VM_MAC):
        """Boots a VM as start_vm does until the block ends; gives a function returning the
        engine log since the VM started."""
        start = len(self.log())
        self.start_vm(name, option_rom, firmware, add_cleanup, mac)
        try:
            yield lambda: self.log()[start:]
        finally:
            self.stop_vm()

    def stop_vm(self):
        """Quits the VM started last, then kills it if it is still there; harmless twice."""
        if self.vm.process.poll() is None:
            try:
                self.monitor.command("quit")
            except OSError:
                pass
            try:
                self.vm.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        self.vm.close()

    def serial(self):
        """The serial console of the VM started last, without its terminal control sequences."""
        return re.sub(r"\x1b\[[0-9;=?]*[A-Za-z]", "", self._read(self.serial_path))

    def wait_for_serial(self, text, timeout):
        return wait_until(lambda: text in self.serial(), timeout, 0.5)

    def screen_text(self):
        """The text on an x86 VM's VGA screen in text mode (80 x 25, character and colour bytes
        from 0xB8000), one line each row, as the BIOS and a BIOS boot program draw it."""
        dump = os.path.join(self.scratch, "screen.bin")
        if os.path.exists(dump):
            os.remove(dump)
        self.monitor.command(f"pmemsave 0xb8000 4000 \"{dump}\"")
        if not wait_until(lambda: os.path.exists(dump) and os.path.getsize(dump) == 4000, 5, 0.05):
            return ""
        with open(dump, "rb") as f:
            characters = f.read()[0::2]
        text = "".join(chr(c) if 32 <= c < 127 else " " for c in characters)
        return "\n".join(text[row:row + 80].rstrip() for row in range(0, len(text), 80))

    def wait_for_screen(self, pattern, timeout):
        """True once the VGA text screen matches the regular expression."""
        return wait_until(lambda: re.search(pattern, self.screen_text()) is not None, timeout, 0.5)

    def type_keys(self, text):
        """Types the text on the VM's keyboard through the monitor, one key at a time."""
        for character in text:
            self.monitor.command(f"sendkey {key_name(character)}")
            time.sleep(0.1)

    def log(self):
        return self.root.log_text()

    def wait_for_log(self, text, timeout):
        return self.root.wait_for_log(text, timeout)

    def screendump(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        target = os.path.join(ARTIFACTS, f"{name}.png")
        if os.path.exists(target):
            os.remove(target)
        self.monitor.command(f"screendump {target} -f png")
        if not wait_until(lambda: os.path.exists(target) and os.path.getsize(target) > 0, 5):
            ppm = os.path.join(ARTIFACTS, f"{name}.ppm")
            self.monitor.command(f"screendump {ppm}")
            wait_until(lambda: os.path.exists(ppm), 5)
            target = ppm
        return target

    def clients(self):
        """The engine's boot sessions as /api/clients serves them, newest activity first."""
        return json.loads(self.server.run("curl", "-s", "--max-time", "10", f"{self.http_base}/api/clients"))["clients"]

    def client(self, mac):
        """The newest boot session of the PC with this MAC address."""
        return next(client for client in self.clients() if client["mac"] == mac.upper())

    def details(self):
        """What the failure message shows: the engine log, the router's and the serial console."""
        serial = self.serial()[-3000:] if hasattr(self, "serial_path") else ""
        return (f"\n--- engine log ---\n{self.log()}\n--- dnsmasq ---\n{self.router.output()[-3000:]}"
                f"\n--- serial console ---\n{serial}")
