"""UEFI HTTP Boot and the firmware's own network driver, through the real engine: HTTP Boot's
DISCOVER gets the boot program's address and the program is served over HTTP; a PC that was sent
ipxe.efi and showed no sign of iPXE gets snponly at its next request, and keeps it across a
restart."""

import json
import os
import socket
import struct
import subprocess
import time
import unittest
import urllib.error
import urllib.request

import harness
from test_proxy_dhcp import client_socket, option, parse_options, receive_reply

SHIM = "ipxeboot/x86_64-sb/ipxe-shim.efi"
SNPONLY_SHIM = "ipxeboot/x86_64-sb/snponly-shim.efi"
CHADDR = bytes([0x52, 0x54, 0x00, 0x0D, 0x0C, 0x0B])
MAC = "52:54:00:0D:0C:0B"
PC_ADDRESS = "127.0.1.40"
# The engine's wait for iPXE to show up, and a little more.
IPXE_START_WAIT = 45 + 4


def dhcp_request(architecture, vendor_class, message_type=1, address="0.0.0.0"):
    """A BOOTREQUEST of UEFI firmware; returns (xid, bytes)."""
    xid = os.urandom(4)
    header = bytearray(240)
    header[0:4] = bytes([1, 1, 6, 0])
    header[4:8] = xid
    header[10:12] = struct.pack("!H", 0x8000)
    header[12:16] = socket.inet_aton(address)
    header[28:28 + len(CHADDR)] = CHADDR
    header[236:240] = bytes([99, 130, 83, 99])
    options = option(53, bytes([message_type])) + option(93, struct.pack("!H", architecture)) + option(60, vendor_class)
    return xid, bytes(header) + options + b"\xff"


class BootDriversTest(unittest.TestCase):
    def setUp(self):
        self.root = harness.InstallRoot({"proxy_dhcp_port": 67, "proxy_dhcp_binl_port": 4011})
        self.addCleanup(self.root.close)
        for name, content in [("ipxe-shim.efi", b"shim " * 100), ("ipxe.efi", b"ipxe " * 200),
                              ("snponly-shim.efi", b"snponly shim"), ("snponly.efi", b"snponly")]:
            self.root.write("data/tftp/ipxeboot/x86_64-sb/" + name, content)
        self.root.write("data/tftp/outside.efi", b"not a boot program")
        self.start()
        self.base = "http://%s:%d" % (harness.SERVER_IP, self.root.config["http_port"])

    def start(self):
        self.engine = self.root.start("--skip-download")
        # The log keeps an earlier run's lines: this run is ready once it says so itself.
        self.assertTrue(self.engine.wait_for_output("Tarnbeck is running"), self.root.log_text())

    def stop(self):
        code, out, err = self.root.interrupt(self.engine)
        self.assertEqual(code, 0, out + err)

    def boot_file_for(self):
        """What a firmware PXE request from the PC is told to load (over BINL, from its address)."""
        xid, request = dhcp_request(7, b"PXEClient:Arch:00007:UNDI:003016", 3, PC_ADDRESS)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            sock.bind((PC_ADDRESS, 0))
            sock.settimeout(5)
            sock.sendto(request, (harness.SERVER_IP, self.root.config["proxy_dhcp_binl_port"]))
            reply, _ = sock.recvfrom(4096)
        return parse_options(reply)[67].decode()

    def tftp(self, name):
        return subprocess.run(["curl", "-s", "-o", "/dev/null", "--max-time", "20", "--interface", PC_ADDRESS,
                               "tftp://%s:%d/%s" % (harness.SERVER_IP, self.root.config["tftp_port"], name)],
                              timeout=30).returncode

    def client(self):
        with urllib.request.urlopen(self.base + "/api/clients", timeout=10) as answer:
            return next(client for client in json.load(answer)["clients"] if client["mac"] == MAC)

    def test_http_boot_gets_the_boot_programs_address_and_the_program_over_http(self):
        port68 = client_socket("0.0.0.0", 68)
        self.addCleanup(port68.close)
        xid, request = dhcp_request(16, b"HTTPClient:Arch:00016:UNDI:003001")
        port68.sendto(request, ("255.255.255.255", 67))
        received = receive_reply(port68, xid, 5)
        self.assertIsNotNone(received, self.root.log_text())
        reply, _, destination = received
        url = "%s/%s" % (self.base, SHIM)
        self.assertEqual(destination, "255.255.255.255")
        self.assertEqual(reply[16:20], bytes(4), "no address")
        self.assertEqual(reply[108:236].rstrip(b"\0").decode(), url)
        options = parse_options(reply)
        self.assertEqual(list(options), [53, 54, 60, 67])
        self.assertEqual((options[53], options[60], options[67].decode()), (b"\x02", b"HTTPClient", url))

        # The same files as TFTP, whole, and nothing else of the TFTP root.
        with urllib.request.urlopen(url, timeout=10) as answer:
            self.assertEqual(answer.read(), b"shim " * 100)
        head = urllib.request.Request(url, method="HEAD")
        with urllib.request.urlopen(head, timeout=10) as answer:
            self.assertEqual(answer.headers["Content-Length"], str(len(b"shim " * 100)))
        for path in ["/ipxeboot/../outside.efi", "/ipxeboot/%2e%2e/outside.efi", "/outside.efi", "/ipxeboot/"]:
            with self.subTest(path=path), self.assertRaises(urllib.error.HTTPError) as refused:
                urllib.request.urlopen(self.base + path, timeout=10)
            self.assertEqual(refused.exception.code, 404)

        status = json.loads(urllib.request.urlopen(self.base + "/api/status", timeout=10).read())
        self.assertEqual([(entry["code"], entry["url"], entry["ready"]) for entry in status["http_boot"]],
                         [(16, url, True), (19, "%s/ipxeboot/arm64-sb/ipxe-shim.efi" % self.base, False)])
        self.stop()

    def test_a_pc_where_ipxe_does_not_start_gets_the_firmwares_driver_next_time(self):
        self.assertEqual(self.boot_file_for(), SHIM)
        self.assertEqual(self.tftp(SHIM), 0)
        self.assertEqual(self.tftp("ipxeboot/x86_64-sb/ipxe.efi"), 0)
        # iPXE hangs on this card: nothing more comes from the PC.
        time.sleep(IPXE_START_WAIT)
        self.assertEqual(self.boot_file_for(), SNPONLY_SHIM)
        client = self.client()
        self.assertEqual(client["boot_program"], SNPONLY_SHIM)
        self.assertEqual(client["boot_program_reason"],
                         "iPXE did not start on this network card; the next boot uses the firmware's network driver")
        status = json.loads(urllib.request.urlopen(self.base + "/api/status", timeout=10).read())
        self.assertEqual(status["firmware_driver_clients"], 1)
        self.stop()

        # The choice is kept across a restart, and the technician can take it back.
        self.start()
        self.assertEqual(self.boot_file_for(), SNPONLY_SHIM)
        self.assertEqual(self.root.run("--client-boot", MAC, "auto").returncode, 0)
        self.assertEqual(self.boot_file_for(), SHIM, "a running server reads the command's change")
        self.stop()


if __name__ == "__main__":
    unittest.main()
