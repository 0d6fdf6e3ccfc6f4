"""The dashboard as a person sees it: rendered by headless Chromium at desktop and phone widths,
for an empty server and a full one, with the screenshots kept as test artefacts."""

import json
import os
import socket
import struct
import subprocess
import time
import unittest
import urllib.request

from harness import InstallRoot, SERVER_IP, make_signed_files

RENDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dashboard", "render.mjs")
ARTIFACTS = os.environ.get("TARNBECK_ARTIFACTS") or os.path.join(os.path.dirname(RENDER), "..", "..", "build",
                                                                   "e2e-artifacts")


def boot_manager_record(authority):
    """A Secure Boot check as the engine records it in image.json: the network boot manager of the
    image's boot.wim, signed under the named authority."""
    return {"checked": "2026-12-01T10:00:00", "files": [{
        "file": "boot.wim: Windows/Boot/EFI/bootmgfw.efi", "role": "network boot manager",
        "judged_as": "Windows boot manager", "state": "signed",
        "signatures": [{"signer": "Microsoft Windows", "issuers": [authority], "nested": False}]}]}


def fill_catalog(root, signed):
    # Boot programs of two architectures: the dual-signed shim, a 2011-only one, and iPXE.
    for relative, name in (("x86_64-sb/ipxe-shim.efi", "shim-dual.efi"), ("x86_64-sb/ipxe.efi", "ipxe-snakeoil.efi"),
                           ("arm64-sb/ipxe-shim.efi", "shim-2011.efi")):
        with open(os.path.join(signed, name), "rb") as f:
            root.write("data/tftp/ipxeboot/" + relative, f.read())
    for n in range(40):
        image = "image-%02d" % n
        root.write("data/http/images/%s/boot.wim" % image, b"W" * (n + 1))
        record = {"name": "Windows 11 Pro for Workstations 24H2 build %d" % n, "type": "windows_media",
                  "media_id": image, "media_bytes": 5_000_000_000 + n,
                  "editions": [{"index": i, "name": "Edition %d" % i} for i in range(1, 12)],
                  "secure_boot": boot_manager_record("Microsoft Windows Production PCA 2011" if n % 4 == 0
                                                     else "Windows UEFI CA 2023")}
        root.write("data/http/images/%s/image.json" % image, json.dumps(record))
    for n in range(20):
        report = {"server_received_utc": "2026-03-02T14:%02d:00Z" % n, "job_reference": "REPAIR-%05d" % n,
                  "computer_name": "WORKSHOP-BENCH-COMPUTER-WITH-A-LONG-NAME-%d" % n, "manufacturer": "Dell Inc.",
                  "model": "OptiPlex 7010 Micro Form Factor", "windows_caption": "Microsoft Windows 11 Pro",
                  "missing_drivers": ["PCI\\VEN_8086&DEV_%04d" % n]}
        root.write("data/deployments/report-%02d.json" % n, json.dumps(report))


class DashboardRenderingTest(unittest.TestCase):
    def render(self, name, fill):
        root = InstallRoot(config={"enable_proxy_dhcp": False, "enable_tftp": False})
        self.addCleanup(root.close)
        if fill:
            fill_catalog(root, make_signed_files(root.file("signed")))
        process = root.start("--skip-download")
        self.addCleanup(root.interrupt, process)
        self.assertTrue(root.wait_for_log("Dashboard and HTTP boot server"), root.log_text())
        os.makedirs(ARTIFACTS, exist_ok=True)
        results = {}
        for width in (1280, 390):
            shot = os.path.join(ARTIFACTS, "dashboard-%s-%d.png" % (name, width))
            result = subprocess.run(["node", RENDER, "http://%s:%d/" % (SERVER_IP, root.config["http_port"]),
                                     str(width), shot], capture_output=True, text=True, timeout=90)
            self.assertEqual(result.returncode, 0, result.stderr)
            facts = json.loads(result.stdout.strip().splitlines()[-1])
            self.assertEqual(facts["status"], 200)
            self.assertLessEqual(facts["scrollWidth"], facts["clientWidth"], facts)
            self.assertEqual(facts["wider"], [], facts)
            self.assertEqual(facts["sections"], ["dashboard", "boot-library", "deployments", "tools"])
            self.assertEqual(facts["cards"], 8)
            self.assertTrue(os.path.getsize(shot) > 0)
            results[width] = facts
        return results

    def test_an_empty_server(self):
        for facts in self.render("empty", False).values():
            self.assertEqual((facts["libraryRows"], facts["reportRows"]), (1, 1))
            self.assertEqual((facts["secureBootItems"], facts["secureBootAttention"]), (0, 0))

    def test_a_full_server(self):
        for facts in self.render("full", True).values():
            self.assertEqual((facts["libraryRows"], facts["reportRows"]), (40, 10))
            # Three boot programs and forty boot managers; the 2011-only shim and every fourth
            # media's 2011 boot manager are marked.
            self.assertEqual((facts["secureBootItems"], facts["secureBootAttention"]), (43, 11))


STAGES = ["dhcp", "boot-program", "ipxe", "menu", "image", "winpe", "setup", "reported"]
SHIM = "ipxeboot/x86_64-sb/ipxe-shim.efi"
BIG = 32 * 1024 * 1024
# What the first stages may say once they have waited past their 30 s while the others were brought.
EARLY_DIAGNOSES = {
    "dhcp": "the client did not fetch the boot program: another PXE server may have answered, or a firewall on this "
            "computer blocks UDP 69",
    "boot-program": "the firmware refused the boot program ipxe-shim.efi (Secure Boot). The usual causes: ",
}
LONG_WORD = "W" * 120


def dhcp_request(mac, address, ipxe):
    """A DHCPREQUEST of UEFI x64 PXE firmware (or of iPXE, by its user class) that names its address."""
    header = bytearray(240)
    header[0:4] = bytes([1, 1, 6, 0])
    header[4:8] = os.urandom(4)
    header[12:16] = socket.inet_aton(address)
    header[28:34] = mac
    header[236:240] = bytes([99, 130, 83, 99])
    options = bytes([53, 1, 3, 93, 2, 0, 7]) + bytes([60, 32]) + b"PXEClient:Arch:00007:UNDI:003016"
    if ipxe:
        options += bytes([77, 4]) + b"iPXE"
    return bytes(header) + options + b"\xff"


class ClientsPageTest(unittest.TestCase):
    """Fifty clients, from loopback addresses of their own, each brought to one stage of the way by
    the requests a real client makes: a DHCP request to port 4011, TFTP and HTTP with curl, a report."""

    def setUp(self):
        self.root = InstallRoot()
        self.addCleanup(self.root.close)
        self.root.write("data/tftp/" + SHIM, b"S" * 3000)
        self.root.write("data/http/boot/wimboot", b"W" * 5000)
        self.root.write("data/http/packages/tools/setup.exe", b"E" * 7000)
        os.makedirs(self.root.file("data", "http", "images", "win11"))
        with open(self.root.file("data", "http", "images", "win11", "boot.wim"), "wb") as wim:
            wim.truncate(BIG)
        self.process = self.root.start("--skip-download")
        self.addCleanup(self.root.interrupt, self.process)
        self.assertTrue(self.root.wait_for_log("BINL/ProxyDHCP listening"), self.root.log_text())
        self.base = "http://%s:%d" % (SERVER_IP, self.root.config["http_port"])

    def curl(self, address, url, *extra):
        return subprocess.run(["curl", "-s", "-o", "/dev/null", "--max-time", "20", "--interface", address, *extra,
                               url], capture_output=True, timeout=30).returncode

    def dhcp(self, address, mac, ipxe):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            sock.bind((address, 0))
            sock.settimeout(3)
            sock.sendto(dhcp_request(mac, address, ipxe), (SERVER_IP, self.root.config["proxy_dhcp_binl_port"]))
            sock.recvfrom(4096)  # the reply: the engine has seen the request

    def stop_reading(self, address, path):
        """A client that loses the network in the middle of a download."""
        with socket.create_connection((SERVER_IP, self.root.config["http_port"]), timeout=10,
                                      source_address=(address, 0)) as sock:
            sock.sendall(("GET %s HTTP/1.0\r\n\r\n" % path).encode())
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))  # reset on close
            sock.recv(65536)

    def bring(self, n, stage, computer_name=None):
        address = "127.0.1.%d" % (10 + n)
        mac = bytes([0x02, 0, 0, 0, 0, n])
        token = json.loads(self.root.read("config.json"))["report_token"]
        at = STAGES.index(stage)
        tftp = "tftp://%s:%d/" % (SERVER_IP, self.root.config["tftp_port"])
        self.dhcp(address, mac, False)
        if at >= 1:
            self.assertEqual(self.curl(address, tftp + SHIM), 0)
        if at >= 2:
            self.dhcp(address, mac, True)
        if at >= 3:
            self.assertEqual(self.curl(address, self.base + "/boot/menu.ipxe"), 0)
        if at >= 4:
            self.assertEqual(self.curl(address, self.base + "/boot/wimboot"), 0)
        if at >= 5:
            self.assertEqual(self.curl(address, self.base + "/images/win11/boot.wim"), 0)
        if at >= 6:
            self.assertEqual(self.curl(address, self.base + "/packages/tools/setup.exe"), 0)
        if at >= 7:
            report = json.dumps({"computer_name": computer_name or "BENCH-%02d" % n, "status": "completed"})
            self.assertEqual(self.curl(address, self.base + "/api/deployments/report", "-H",
                                       "X-Tarnbeck-Token: " + token, "-H", "Content-Type: application/json",
                                       "--data-binary", report), 0)
        return address

    def clients(self):
        with urllib.request.urlopen(self.base + "/api/clients", timeout=10) as answer:
            self.assertEqual(answer.headers["Content-Type"], "application/json; charset=utf-8")
            return json.load(answer)["clients"]

    def test_fifty_clients_in_every_stage(self):
        addresses = {}
        started = time.monotonic()
        for n in range(48):
            addresses[self.bring(n, STAGES[n % 8])] = STAGES[n % 8]
        # One whose boot program is missing, one whose download stopped half-way.
        missing = "127.0.1.200"
        self.dhcp(missing, bytes([0x02, 0, 0, 0, 0, 200]), False)
        self.assertNotEqual(self.curl(missing, "tftp://%s:%d/ipxeboot/x86_64-sb/ipxe.efi"
                                      % (SERVER_IP, self.root.config["tftp_port"])), 0)
        stopped = "127.0.1.201"
        self.dhcp(stopped, bytes([0x02, 0, 0, 0, 0, 201]), True)
        self.stop_reading(stopped, "/images/win11/boot.wim")
        # A stray request for a file no boot program needs, and a PC whose name and last file are
        # one long word.
        stray = self.bring(52, "menu")
        self.assertNotEqual(self.curl(stray, "tftp://%s:%d/pxelinux.cfg/default"
                                      % (SERVER_IP, self.root.config["tftp_port"])), 0)
        wordy = self.bring(53, "reported", computer_name=LONG_WORD)
        self.assertNotEqual(self.curl(wordy, "tftp://%s:%d/%s" % (SERVER_IP, self.root.config["tftp_port"], LONG_WORD)),
                            0)

        deadline = time.monotonic() + 20
        while True:
            clients = {client["ip"]: client for client in self.clients()}
            if "stopped" in clients[stopped]["steps"][-1]["text"] or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual(len(clients), 52)
        print("52 clients brought to their stages in %.1f s" % (time.monotonic() - started))
        for address, stage in addresses.items():
            client = clients[address]
            self.assertEqual(client["stage"], stage, client)
            early = {**EARLY_DIAGNOSES, "ipxe": "iPXE could not reach the HTTP service: check the router's DHCP and "
                                                "this computer's firewall (TCP %d)" % self.root.config["http_port"]}
            if client["diagnosis"]:
                self.assertTrue(client["diagnosis"].startswith(early.get(stage, "\0")), client)
            self.assertRegex(client["mac"], r"^02:00:00:00:00:[0-9A-F]{2}$")
            self.assertEqual((client["architecture"], client["architecture_name"]), (7, "x64 UEFI"))
        reported = clients["127.0.1.17"]
        self.assertEqual(reported["computer_name"], "BENCH-07")
        self.assertEqual(reported["client"], "ipxe")
        self.assertEqual([step["text"] for step in reported["steps"]], [
            "ProxyDHCP reply: " + SHIM, "TFTP ipxe-shim.efi 2.9 KB sent",
            "ProxyDHCP reply to iPXE: %s/boot/menu.ipxe?platform=efi&arch=x86_64" % self.base, "menu", "wimboot 4.9 KB sent",
            "boot.wim 32.0 MB sent", "setup.exe 6.8 KB sent", "report: BENCH-07, completed"])
        self.assertEqual((reported["steps"][5]["bytes"], reported["steps"][5]["size"]), (BIG, BIG))
        self.assertEqual(clients[missing]["diagnosis"],
                         "the boot files are missing: run sudo tarnbeck --install-boot-files")
        self.assertEqual(clients[stray]["diagnosis"], "", "a file no boot program needs is no diagnosis")
        self.assertEqual(clients[wordy]["computer_name"], LONG_WORD)
        last = clients[stopped]["steps"][-1]
        self.assertLess(last["bytes"], BIG, last)
        self.assertRegex(last["text"], r"^boot\.wim .* of 32\.0 MB, stopped$")

        os.makedirs(ARTIFACTS, exist_ok=True)
        for width in (1280, 390):
            shot = os.path.join(ARTIFACTS, "clients-%d.png" % width)
            result = subprocess.run(["node", RENDER, self.base + "/clients", str(width), shot], capture_output=True,
                                    text=True, timeout=90)
            self.assertEqual(result.returncode, 0, result.stderr)
            facts = json.loads(result.stdout.strip().splitlines()[-1])
            self.assertEqual(facts["status"], 200)
            self.assertEqual(facts["clientRows"], 52)
            self.assertEqual(facts["clippedCells"], 0, facts)
            stuck = facts["stuckRows"]
            self.assertIn(True, stuck)
            self.assertEqual(stuck, sorted(stuck, reverse=True), "stuck clients come first")
            self.assertEqual(sorted(facts["stages"]), sorted(STAGES))
            self.assertLessEqual(facts["scrollWidth"], facts["clientWidth"], facts)
            self.assertEqual(facts["wider"], [], facts)
            self.assertEqual(facts["scrollingTables"], 0, facts)
            self.assertEqual((facts["refresh"], facts["scripts"]), ("5", 0))

    def fill_store(self):
        """256 clients from addresses of their own, each with far more steps than are kept: TFTP
        requests for long file names that are not here, one at a time, each from a port of its own
        as a real client's."""
        target = (SERVER_IP, self.root.config["tftp_port"])
        for n in range(256):
            address = "127.0.%d.%d" % (2 + n // 250, 1 + n % 250)
            for step in range(60):
                request = b"\0\1" + ("%s-%03d-%02d.efi" % ("F" * 100, n, step)).encode() + b"\0octet\0"
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
                    sock.bind((address, 0))
                    sock.settimeout(2)
                    # Like a real client, it sends again when no answer comes (a port reused while
                    # the server still ends the earlier transfer from it reads as a resend).
                    for attempt in range(3):
                        sock.sendto(request, target)
                        try:
                            sock.recvfrom(4096)  # File not found
                            break
                        except socket.timeout:
                            if attempt == 2:
                                raise

    def rss_kib(self):
        with open("/proc/%d/status" % self.process.pid) as status:
            return int(next(line for line in status if line.startswith("VmRSS:")).split()[1])

    def test_a_full_store_is_cheap_to_read(self):
        self.fill_store()
        with urllib.request.urlopen(self.base + "/clients", timeout=10) as answer:
            self.assertLessEqual(len(answer.read()), 512 * 1024)
        first = json.loads(urllib.request.urlopen(self.base + "/api/clients", timeout=10).read())
        self.assertEqual(len(first["clients"]), 256)
        before = self.rss_kib()

        def read(n):
            """One read from one of 20 addresses; the body and its size."""
            with socket.create_connection((SERVER_IP, self.root.config["http_port"]), timeout=30,
                                          source_address=("127.0.4.%d" % (1 + n % 20), 0)) as sock:
                sock.sendall(b"GET /api/clients HTTP/1.0\r\n\r\n")
                data = b""
                while chunk := sock.recv(1 << 16):
                    data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            return head.split(b"\r\n")[0], body

        import concurrent.futures
        with concurrent.futures.ThreadPoolExecutor(max_workers=100) as pool:
            answers = list(pool.map(read, range(100)))
        for status, body in answers:
            self.assertEqual(status, b"HTTP/1.0 200 OK")
            self.assertLessEqual(len(body), 1024 * 1024)
            self.assertEqual(len(json.loads(body)["clients"]), 256)
        time.sleep(1)
        after = self.rss_kib()
        print("engine resident memory: %d KiB before the reads, %d KiB after" % (before, after))
        self.assertLessEqual(after - before, 10 * 1024)


if __name__ == "__main__":
    unittest.main()
