"""Real UEFI firmware against the real engine: OVMF in QEMU (TCG) with Debian's iPXE option ROMs,
a plain DHCP router (dnsmasq, addresses only) and the engine, each in a network namespace that
the test makes inside the private namespace of run_isolated.sh and removes again.

  server namespace: up0 10.98.0.1/24 (the "Wi-Fi", to the uplink namespace),
                    bench0 10.97.0.1/24 (the bench network); the engine runs here
  bench namespace:  bridge br0 10.97.0.2/24 with bench1 and the VM's tap0; dnsmasq on br0
  uplink namespace: up1 10.98.0.2/24, a socket on port 68 counting the replies that reach it

Debian's ipxe.efi stands in for the signed boot program at the place the engine serves it from.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import harness

SERVER_BENCH_IP = "10.97.0.1"
ROUTER_IP = "10.97.0.2"
SERVER_UPLINK_IP = "10.98.0.1"
UPLINK_PEER_IP = "10.98.0.2"
BOOT_FILE = "ipxeboot/x86_64-sb/ipxe-shim.efi"
IPXE_EFI = "/usr/lib/ipxe/ipxe.efi"
OVMF_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"
TOOL_ID = "memtest"
ARTIFACTS = os.environ.get("TARNBECK_ARTIFACTS") or os.path.join(tempfile.gettempdir(), "tarnbeck-e2e-artifacts")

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


def run(*command, timeout=20):
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed: {result.stderr.strip()}")
    return result.stdout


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
    """The three namespaces, the engine, the DHCP router and the uplink watcher."""

    def __init__(self, test, default_route_on_uplink):
        self.test = test
        self.scratch = tempfile.mkdtemp(prefix="tarnbeck-firmware-")
        test.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.server = self._namespace()
        self.bench = self._namespace()
        self.uplink = self._namespace()
        self._wire(default_route_on_uplink)
        self.uplink_log = os.path.join(self.scratch, "uplink.log")
        self._start(self.uplink.command(sys.executable, "-c", UPLINK_WATCHER, self.uplink_log, str(NAMESPACE_LIFETIME)),
                    "uplink-watcher.log")
        test.assertTrue(wait_until(lambda: "ready" in self._read(self.uplink_log), 10), "uplink watcher")
        self._start_router()
        self.root = self._engine_root()
        self._start(self.server.command(self.root.engine, "--skip-download"), "engine-console.log", cwd=self.root.path)
        test.assertTrue(self.root.wait_for_log("BINL/ProxyDHCP listening on udp://0.0.0.0:4011", 15),
                        self.root.log_text())

    def _namespace(self):
        namespace = Namespace()
        self.test.addCleanup(namespace.close)
        return namespace

    def _start(self, command, log_name, cwd=None):
        process = Process(command, os.path.join(self.scratch, log_name), cwd)
        self.test.addCleanup(process.close)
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
        self.test.assertTrue(wait_until(lambda: "DHCP, IP range" in self.router.output(), 10), self.router.output())

    def _engine_root(self):
        root = harness.InstallRoot({
            "server_ip": SERVER_BENCH_IP,
            "proxy_dhcp_port": 67,
            "proxy_dhcp_binl_port": 4011,
            "tftp_port": 69,
        })
        self.test.addCleanup(root.close)
        with open(IPXE_EFI, "rb") as f:
            root.write(f"data/tftp/{BOOT_FILE}", f.read())
        root.write(f"data/http/images/{TOOL_ID}/image.json",
                   json.dumps({"type": "efi_tool", "name": "Bench memory test"}))
        root.write(f"data/http/images/{TOOL_ID}/tool.efi", b"MZ" + bytes(64 * 1024))
        return root

    def uplink_replies(self):
        return [line for line in self._read(self.uplink_log).splitlines() if line.startswith("reply")]

    def start_vm(self, name, option_rom):
        """Boots the VM from the network. With the option ROM, Debian's iPXE ROM drives the NIC
        and boots itself; without it, OVMF's own NIC driver and PXE client boot."""
        variables = os.path.join(self.scratch, "OVMF_VARS.fd")
        shutil.copyfile(OVMF_VARS, variables)
        monitor_path = os.path.join(self.scratch, "monitor.sock")
        accelerator = "kvm:tcg" if os.access("/dev/kvm", os.W_OK) else "tcg"
        self.vm = self._start(
            self.bench.command("qemu-system-x86_64", "-machine", f"q35,accel={accelerator}", "-m", "256", "-smp", "1",
                               "-nodefaults", "-vga", "std", "-display", "none", "-serial", "none", "-no-reboot",
                               "-drive", f"if=pflash,format=raw,readonly=on,file={OVMF_CODE}", "-drive",
                               f"if=pflash,format=raw,file={variables}", "-netdev",
                               "tap,id=bench,ifname=tap0,script=no,downscript=no", "-device",
                               "virtio-net-pci,netdev=bench,mac=52:54:00:12:34:56,bootindex=1"
                               + ("" if option_rom else ",romfile="), "-monitor",
                               f"unix:{monitor_path},server=on,wait=off"), f"qemu-{name}.log")
        self.monitor = Monitor(monitor_path)
        self.test.assertTrue(wait_until(lambda: os.path.exists(monitor_path), 10), self.vm.output())
        self.test.addCleanup(self._quit_vm)

    def _quit_vm(self):
        if self.vm.process.poll() is None:
            try:
                self.monitor.command("quit")
            except OSError:
                pass
            try:
                self.vm.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass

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

    def details(self):
        """What the failure message shows: the engine log and the router's."""
        return f"\n--- engine log ---\n{self.log()}\n--- dnsmasq ---\n{self.router.output()[-3000:]}"


def access_lines(log_text, path):
    return [line for line in log_text.splitlines() if f'"GET {path} ' in line and '" 200 -' in line]


@unittest.skipUnless(harness.in_private_namespace(), "needs the private network namespace of run_isolated.sh")
class FirmwareBoot(unittest.TestCase):
    def test_firmware_pxe_and_ipxe_menu_without_a_default_route(self):
        lab = FirmwareLab(self, default_route_on_uplink=False)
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

    def test_offer_leaves_only_through_the_interface_of_the_client(self):
        # Case C: the uplink holds the default route, as Wi-Fi does on a workshop PC. The client
        # is iPXE in the NIC's option ROM (Debian's ipxe-qemu): it must get the OFFER on the bench
        # and go straight to the menu, and the uplink must see no reply.
        lab = FirmwareLab(self, default_route_on_uplink=True)
        lab.start_vm("uplink", option_rom=True)
        menu_url = f"http://{SERVER_BENCH_IP}:{lab.root.config['http_port']}/boot/menu.ipxe"
        self.assertTrue(lab.wait_for_log(f"boot {menu_url})", FIRMWARE_WAIT), lab.details())
        self.assertTrue(wait_until(lambda: access_lines(lab.log(), "/boot/menu.ipxe"), MENU_WAIT), lab.details())
        self.assertNotIn("TFTP", lab.log().split("TFTP listening", 1)[1], "the ROM's iPXE loaded a boot program")
        self.assertEqual(lab.uplink_replies(), [])


if __name__ == "__main__":
    unittest.main()
