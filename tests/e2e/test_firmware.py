"""Real UEFI firmware against the real engine: OVMF in QEMU (TCG) with Debian's iPXE option ROMs,
a plain DHCP router (dnsmasq, addresses only) and the engine, each in a network namespace that
the test makes inside the private namespace of run_isolated.sh and removes again.

  server namespace: up0 10.98.0.1/24 (the "Wi-Fi", to the uplink namespace),
                    bench0 10.97.0.1/24 (the bench network); the engine runs here
  bench namespace:  bridge br0 10.97.0.2/24 with bench1 and the VM's tap0; dnsmasq on br0
  uplink namespace: up1 10.98.0.2/24, a socket on port 68 counting the replies that reach it

Debian's ipxe.efi stands in for the signed boot program at the place the engine serves it from.
Under Secure Boot, Debian's Microsoft-signed shim and its signed network GRUB (unpacked by
scripts/fetch-signed-boot.sh) stand in for the iPXE project's shim and the ipxe.efi it loads, and
Debian's ipxe.efi signed by the test with OVMF's snakeoil key runs on the firmware that trusts it.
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
import unittest
from contextlib import contextmanager
from typing import NamedTuple

import harness

SERVER_BENCH_IP = "10.97.0.1"
ROUTER_IP = "10.97.0.2"
SERVER_UPLINK_IP = "10.98.0.1"
UPLINK_PEER_IP = "10.98.0.2"
BOOT_FILE = "ipxeboot/x86_64-sb/ipxe-shim.efi"
# Debian's shim loads this name from its own folder; the iPXE project's loads ipxe.efi there.
SHIM_SECOND_STAGE = "ipxeboot/x86_64-sb/grubx64.efi"
IPXE_EFI = "/usr/lib/ipxe/ipxe.efi"
TOOL_ID = "memtest"
SIGNED_BOOT_CACHE = os.environ.get("TARNBECK_SIGNED_BOOT_CACHE", "/var/cache/tarnbeck/signed-boot")
SNAKEOIL_KEY = "/usr/share/ovmf/PkKek-1-snakeoil.key"
SNAKEOIL_CERT = "/usr/share/ovmf/PkKek-1-snakeoil.pem"
ARTIFACTS = os.environ.get("TARNBECK_ARTIFACTS") or os.path.join(tempfile.gettempdir(), "tarnbeck-e2e-artifacts")


def client_mac(log):
    """The hardware address of the first client the engine answered."""
    match = re.search(r"PXE reply to ([0-9A-F:]{17}) ", log)
    return match.group(1) if match else "?"


def served_over_http(log, path):
    """Whether the engine's HTTP service served this TFTP-root path whole."""
    return re.search(r'"GET /%s HTTP/1\.[01]" 200 ' % re.escape(path), log) is not None


class Firmware(NamedTuple):
    code: str
    variables: str
    secure_boot: bool


PLAIN_FIRMWARE = Firmware("/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd", False)
# Secure Boot on with Microsoft's keys enrolled, as a workshop PC has it.
MICROSOFT_FIRMWARE = Firmware("/usr/share/OVMF/OVMF_CODE_4M.ms.fd", "/usr/share/OVMF/OVMF_VARS_4M.ms.fd", True)
# Secure Boot on with the snakeoil test key enrolled, so the test can sign programs itself.
SNAKEOIL_FIRMWARE = Firmware("/usr/share/OVMF/OVMF_CODE_4M.snakeoil.fd", "/usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd",
                             True)

# Every wait is bounded; TCG is slow, so the firmware gets generous but finite time.
NAMESPACE_LIFETIME = 600
FIRMWARE_WAIT = 90
MENU_WAIT = 60
STEP_WAIT = 30
REFUSAL_WAIT = 10
# OVMF tries PXE over IPv6 before it falls back to HTTP Boot.
HTTP_BOOT_FALLBACK_WAIT = 180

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

    def run(self, *command):
        return run(*self.command(*command))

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

    def __init__(self, add_cleanup, default_route_on_uplink):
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
        self.root = self._engine_root()
        self._start(self.server.command(self.root.engine, "--skip-download"), "engine-console.log", cwd=self.root.path)
        require(self.root.wait_for_log("BINL/ProxyDHCP listening on udp://0.0.0.0:4011", 15), self.root.log_text())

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

    def _engine_root(self):
        root = harness.InstallRoot({
            "server_ip": SERVER_BENCH_IP,
            "proxy_dhcp_port": 67,
            "proxy_dhcp_binl_port": 4011,
            "tftp_port": 69,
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

    def start_vm(self, name, option_rom, firmware=PLAIN_FIRMWARE, add_cleanup=None):
        """Boots the VM from the network. With the option ROM, Debian's iPXE ROM drives the NIC
        and boots itself; without it, OVMF's own NIC driver and PXE client boot. The serial
        console (the firmware's and the boot programs' text) is kept as an artifact. The VM is
        stopped through add_cleanup (the lab's own by default); only one runs at a time."""
        add_cleanup = add_cleanup or self.add_cleanup
        variables = os.path.join(self.scratch, f"vars-{name}.fd")
        shutil.copyfile(firmware.variables, variables)
        monitor_path = os.path.join(self.scratch, f"monitor-{name}.sock")
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.serial_path = os.path.join(ARTIFACTS, f"firmware-{name}-serial.log")
        if os.path.exists(self.serial_path):
            os.remove(self.serial_path)
        accelerator = "kvm:tcg" if os.access("/dev/kvm", os.W_OK) else "tcg"
        # Secure Boot firmware keeps its variables in SMM-protected flash.
        secure = ["-global", "driver=cfi.pflash01,property=secure,value=on"] if firmware.secure_boot else []
        machine = f"q35,accel={accelerator}" + (",smm=on" if firmware.secure_boot else "")
        self.vm = Process(
            self.bench.command("qemu-system-x86_64", "-machine", machine, *secure, "-m", "256", "-smp", "1",
                               "-nodefaults", "-vga", "std", "-display", "none", "-serial", f"file:{self.serial_path}",
                               "-no-reboot", "-drive", f"if=pflash,format=raw,readonly=on,file={firmware.code}",
                               "-drive", f"if=pflash,format=raw,file={variables}", "-netdev",
                               "tap,id=bench,ifname=tap0,script=no,downscript=no", "-device",
                               "virtio-net-pci,netdev=bench,mac=52:54:00:12:34:56,bootindex=1"
                               + ("" if option_rom else ",romfile="), "-monitor",
                               f"unix:{monitor_path},server=on,wait=off"),
            os.path.join(self.scratch, f"qemu-{name}.log"))
        add_cleanup(self.vm.close)
        self.monitor = Monitor(monitor_path)
        add_cleanup(self.stop_vm)
        require(wait_until(lambda: os.path.exists(monitor_path), 10), self.vm.output())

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
        url = f"http://{SERVER_BENCH_IP}:{self.root.config['http_port']}/api/clients"
        return json.loads(self.server.run("curl", "-s", "--max-time", "10", url))["clients"]

    def details(self):
        """What the failure message shows: the engine log, the router's and the serial console."""
        serial = self.serial()[-3000:] if hasattr(self, "serial_path") else ""
        return (f"\n--- engine log ---\n{self.log()}\n--- dnsmasq ---\n{self.router.output()[-3000:]}"
                f"\n--- serial console ---\n{serial}")


def access_lines(log_text, path):
    return [line for line in log_text.splitlines() if f'"GET {path} ' in line and '" 200 -' in line]


@unittest.skipUnless(harness.in_private_namespace(), "needs the private network namespace of run_isolated.sh")
class FirmwareBoot(unittest.TestCase):
    def test_firmware_pxe_and_ipxe_menu_without_a_default_route(self):
        lab = FirmwareLab(self.addCleanup, default_route_on_uplink=False)
        with open(IPXE_EFI, "rb") as f:
            lab.serve({BOOT_FILE: f.read()})
        lab.start_vm("menu", option_rom=False)

        # Case A: the firmware's own PXE client gets the OFFER and loads the boot program.
        self.assertTrue(lab.wait_for_log("(architecture 7, boot ipxeboot/x86_64-sb/ipxe-shim.efi)", FIRMWARE_WAIT),
                        lab.details())
        self.assertTrue(lab.wait_for_log(f"TFTP completed {BOOT_FILE} to ", FIRMWARE_WAIT), lab.details())
        self.assertNotIn("could not send", lab.log())

        # Case B: the iPXE that was loaded asks again as iPXE and is sent to the menu.
        menu_url = f"http://{SERVER_BENCH_IP}:{lab.root.config['http_port']}/boot/menu.ipxe"
        self.assertTrue(lab.wait_for_log(f"boot {menu_url})", MENU_WAIT), lab.details())
        self.assertTrue(wait_until(lambda: access_lines(lab.log(), "/boot/menu.ipxe"), MENU_WAIT), lab.details())
        # The menu draws after its console set-up; the first item is the empty Windows section,
        # the utility is one line below.
        time.sleep(4)
        screenshot = lab.screendump("firmware-boot-menu")
        self.assertGreater(os.path.getsize(screenshot), 0)
        for key in ["down", "ret"]:
            lab.monitor.command(f"sendkey {key}")
            time.sleep(0.5)
        self.assertTrue(wait_until(lambda: access_lines(lab.log(), f"/boot/image/{TOOL_ID}.ipxe"), STEP_WAIT),
                        lab.details())
        self.assertTrue(wait_until(lambda: access_lines(lab.log(), f"/images/{TOOL_ID}/tool.efi"), STEP_WAIT),
                        lab.details())
        self.assertIn("selected Bench memory test / interactive", lab.log())
        self.assertEqual(lab.uplink_replies(), [])

        # The client's session: from the firmware's request to the chosen image, nothing to explain.
        client = lab.clients()[0]
        texts = [step["text"] for step in client["steps"]]
        self.assertEqual((client["stage"], client["client"], client["architecture"], client["diagnosis"]),
                         ("image", "ipxe", 7, ""), client)
        self.assertRegex(client["mac"], r"^([0-9A-F]{2}:){5}[0-9A-F]{2}$")
        self.assertEqual(texts[0], f"ProxyDHCP reply: {BOOT_FILE}", client)
        self.assertIn(f"ProxyDHCP reply to iPXE: {menu_url}", texts)
        self.assertLess(texts.index("menu"), texts.index(f"image {TOOL_ID}"), client)
        self.assertRegex(texts[-1], r"^tool\.efi .* sent$")

    def test_offer_leaves_only_through_the_interface_of_the_client(self):
        # Case C: the uplink holds the default route, as Wi-Fi does on a workshop PC. The client
        # is iPXE in the NIC's option ROM (Debian's ipxe-qemu): it must get the OFFER on the bench
        # and go straight to the menu, and the uplink must see no reply.
        lab = FirmwareLab(self.addCleanup, default_route_on_uplink=True)
        lab.start_vm("uplink", option_rom=True)
        menu_url = f"http://{SERVER_BENCH_IP}:{lab.root.config['http_port']}/boot/menu.ipxe"
        self.assertTrue(lab.wait_for_log(f"boot {menu_url})", FIRMWARE_WAIT), lab.details())
        self.assertTrue(wait_until(lambda: access_lines(lab.log(), "/boot/menu.ipxe"), MENU_WAIT), lab.details())
        self.assertNotIn("TFTP", lab.log().split("TFTP listening", 1)[1], "the ROM's iPXE loaded a boot program")
        self.assertEqual(lab.uplink_replies(), [])


def find_signed(name):
    """A program of Debian's signed packages, found by name below the unpacked cache."""
    for folder, _, files in os.walk(SIGNED_BOOT_CACHE):
        if name in files:
            with open(os.path.join(folder, name), "rb") as f:
                return f.read()
    raise AssertionError(f"{name} is not below {SIGNED_BOOT_CACHE}: run scripts/install-deps.sh")


def sign_with_snakeoil(source, folder):
    """The program signed with the test key that the snakeoil firmware trusts."""
    key = os.path.join(folder, "snakeoil.key")
    signed = os.path.join(folder, "signed.efi")
    run("openssl", "pkey", "-in", SNAKEOIL_KEY, "-passin", "pass:snakeoil", "-out", key)
    run("sbsign", "--key", key, "--cert", SNAKEOIL_CERT, "--output", signed, source)
    with open(signed, "rb") as f:
        return f.read()


def served_lines(log_text):
    """Log lines of files the engine served or was asked for: TFTP requests and HTTP accesses."""
    return [line for line in log_text.splitlines() if " requested " in line or '"GET ' in line]


@unittest.skipUnless(harness.in_private_namespace(), "needs the private network namespace of run_isolated.sh")
class SecureBoot(unittest.TestCase):
    """Firmware with Secure Boot on. One engine and one set of namespaces serve every case: each
    case puts its boot programs in place, boots a VM of its own and reads the log from its start."""

    @classmethod
    def setUpClass(cls):
        cls.lab = FirmwareLab(cls.addClassCleanup, default_route_on_uplink=False)
        cls.menu_url = f"http://{SERVER_BENCH_IP}:{cls.lab.root.config['http_port']}/boot/menu.ipxe"

    @contextmanager
    def boot(self, name, firmware, files):
        """Serves the files and boots a VM from the network until the block ends; gives a
        function returning the engine log since the VM started."""
        self.lab.serve(files)
        start = len(self.lab.log())
        self.lab.start_vm(name, option_rom=False, firmware=firmware, add_cleanup=self.addCleanup)
        try:
            yield lambda: self.lab.log()[start:]
        finally:
            self.lab.stop_vm()

    def test_microsoft_signed_shim_loads_its_second_stage_from_the_engine(self):
        lab = self.lab
        grub = find_signed("grubnetx64.efi.signed")
        files = {BOOT_FILE: find_signed("shimx64.efi.signed"), SHIM_SECOND_STAGE: grub}
        with self.boot("shim", MICROSOFT_FIRMWARE, files) as log:
            self.assertTrue(wait_until(lambda: f"TFTP completed {BOOT_FILE} to " in log(), FIRMWARE_WAIT),
                            lab.details())
            # The shim, verified and started by the firmware, asks the server named in the cached
            # PXE replies for its second stage beside its own path.
            self.assertTrue(wait_until(lambda: f"TFTP completed {SHIM_SECOND_STAGE} to " in log(), STEP_WAIT),
                            lab.details())
            self.assertRegex(log(), rf"TFTP 10\.97\.0\.\d+:\d+ requested {re.escape(SHIM_SECOND_STAGE)} "
                                    rf"\({len(grub)} bytes\)")
            self.assertTrue(lab.wait_for_serial("Welcome to GRUB!", STEP_WAIT), lab.details())

    def test_unsigned_boot_program_is_refused(self):
        # On the snakeoil firmware too, so that iPXE starting there shows its signature counted.
        lab = self.lab
        with open(IPXE_EFI, "rb") as f:
            unsigned = f.read()
        for name, firmware in [("unsigned-microsoft", MICROSOFT_FIRMWARE), ("unsigned-snakeoil", SNAKEOIL_FIRMWARE)]:
            with self.subTest(firmware=name), self.boot(name, firmware, {BOOT_FILE: unsigned}) as log:
                self.assertTrue(wait_until(lambda: f"TFTP completed {BOOT_FILE} to " in log(), FIRMWARE_WAIT),
                                lab.details())
                self.assertTrue(lab.wait_for_serial("Access Denied", STEP_WAIT), lab.details())
                # A started iPXE would ask for its menu within seconds.
                time.sleep(REFUSAL_WAIT)
                after = log().split(f"TFTP completed {BOOT_FILE} to ", 1)[1]
                self.assertEqual(served_lines(after), [], lab.details())
                self.assertNotIn("boot http", after)
                # Once the client has stood still for the rule's 30 s, its session says why.
                refused = f"the firmware refused the boot program {os.path.basename(BOOT_FILE)} (Secure Boot)"
                self.assertTrue(wait_until(lambda: lab.clients()[0]["diagnosis"].startswith(refused), 40, 1),
                                lab.clients()[0])
                self.assertIn("Allow Microsoft 3rd Party UEFI CA", lab.clients()[0]["diagnosis"])
                if name != "unsigned-microsoft":
                    continue
                # The firmware then falls back to HTTP Boot, is sent the same program over HTTP and
                # refuses it again: that belongs to the same attempt and never replaces its first cause.
                http_reply = f"HTTP Boot reply to {client_mac(log())} (architecture 16"
                self.assertTrue(wait_until(lambda: http_reply in log(), HTTP_BOOT_FALLBACK_WAIT), lab.details())
                self.assertTrue(wait_until(lambda: served_over_http(log(), BOOT_FILE), STEP_WAIT), lab.details())
                time.sleep(REFUSAL_WAIT)
                diagnosis = lab.clients()[0]["diagnosis"]
                self.assertTrue(diagnosis.startswith(refused), diagnosis)
                self.assertNotIn("BIOS", diagnosis)
                self.assertNotIn("does not answer", diagnosis)

    def test_ipxe_signed_with_an_enrolled_key_reaches_the_menu(self):
        lab = self.lab
        signed = sign_with_snakeoil(IPXE_EFI, lab.scratch)
        with self.boot("snakeoil", SNAKEOIL_FIRMWARE, {BOOT_FILE: signed}) as log:
            self.assertTrue(wait_until(lambda: f"TFTP completed {BOOT_FILE} to " in log(), FIRMWARE_WAIT),
                            lab.details())
            self.assertTrue(wait_until(lambda: f"boot {self.menu_url})" in log(), MENU_WAIT), lab.details())
            self.assertTrue(wait_until(lambda: access_lines(log(), "/boot/menu.ipxe"), MENU_WAIT), lab.details())

if __name__ == "__main__":
    unittest.main()
