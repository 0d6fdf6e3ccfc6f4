"""ProxyDHCP and BINL listeners of the real engine, with PXE clients on the test's own veth pair."""

import os
import socket
import struct
import subprocess
import time
import unittest

import harness

IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)  # Linux value; older Pythons lack the name
COOKIE = bytes([99, 130, 83, 99])
CHADDR = bytes([0x52, 0x54, 0x00, 0xAA, 0xBB, 0x0C])
CLIENT_ID = "52:54:00:AA:BB:0C"
BOOT_FILE = b"ipxeboot/x86_64-sb/ipxe-shim.efi"
UEFI_CLASS = b"PXEClient:Arch:00007:UNDI:003016"
BIOS_CLASS = b"PXEClient:Arch:00000:UNDI:002001"
ENGINE_CONFIG = {"proxy_dhcp_port": 67, "proxy_dhcp_binl_port": 4011, "enable_http": False, "enable_tftp": False}
SHORT_WAIT = 1.5


def option(code, value):
    return bytes([code, len(value)]) + value


def pxe_request(message_type=1, architecture=7, vendor_class=UEFI_CLASS, flags=0x8000, giaddr="0.0.0.0"):
    """A BOOTREQUEST as PXE firmware sends it; returns (xid, bytes)."""
    xid = os.urandom(4)
    header = bytearray(240)
    header[0:4] = bytes([1, 1, 6, 0])
    header[4:8] = xid
    header[10:12] = struct.pack("!H", flags)
    header[24:28] = socket.inet_aton(giaddr)
    header[28:28 + len(CHADDR)] = CHADDR
    header[236:240] = COOKIE
    options = (option(53, bytes([message_type])) + option(57, b"\x05\xc0") + option(93, struct.pack("!H", architecture))
               + option(60, vendor_class) + b"\xff")
    return xid, bytes(header) + options


def parse_options(message):
    options, at = {}, 240
    while at < len(message) and message[at] != 255:
        if message[at] == 0:
            at += 1
            continue
        code, length = message[at], message[at + 1]
        options[code] = message[at + 2:at + 2 + length]
        at += 2 + length
    return options


def client_socket(address, port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sock.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    sock.bind((address, port))
    return sock


def receive_reply(sock, xid, timeout):
    """The reply with this transaction id as (bytes, source, destination address), or None."""
    deadline = time.monotonic() + timeout
    while (left := deadline - time.monotonic()) > 0:
        sock.settimeout(left)
        try:
            data, ancillary, _, source = sock.recvmsg(4096, socket.CMSG_SPACE(12))
        except socket.timeout:
            return None
        if len(data) >= 240 and data[0] == 2 and data[4:8] == xid:
            destination = next(socket.inet_ntoa(value[8:12]) for level, kind, value in ancillary
                               if level == socket.IPPROTO_IP and kind == IP_PKTINFO)
            return data, source, destination
    return None


def error_lines(log_text):
    return [line.split("[ERROR] ", 1)[1] for line in log_text.splitlines() if "[ERROR] " in line]


@unittest.skipUnless(harness.in_private_namespace(), "needs the private network namespace of run_isolated.sh")
class ProxyDhcpService(unittest.TestCase):
    def setUp(self):
        self.root = harness.InstallRoot(ENGINE_CONFIG)
        self.addCleanup(self.root.close)
        self.engine = self.root.start("--skip-download")
        # The two listeners start side by side and log in either order.
        self.assertTrue(self.root.wait_for_log("BINL/ProxyDHCP listening on udp://0.0.0.0:4011"), self.root.log_text())
        self.assertTrue(self.root.wait_for_log("] ProxyDHCP listening on udp://0.0.0.0:67"), self.root.log_text())
        self.port68 = client_socket("0.0.0.0", 68)
        self.addCleanup(self.port68.close)

    def tearDown(self):
        code, out, err = self.root.interrupt(self.engine)
        self.assertEqual(code, 0, out + err)

    def assert_pxe_reply(self, reply, message_type, architecture=7):
        self.assertEqual(len(reply), 275 + len(harness.SERVER_IP) + len(BOOT_FILE))
        self.assertEqual(reply[16:20], bytes(4), "a ProxyDHCP reply offers no address")
        self.assertEqual(reply[20:24], socket.inet_aton(harness.SERVER_IP))
        self.assertEqual(reply[28:34], CHADDR)
        self.assertEqual(reply[108:236].rstrip(b"\0"), BOOT_FILE)
        options = parse_options(reply)
        self.assertEqual(list(options), [53, 54, 60, 66, 67, 93, 43])
        self.assertEqual(options[53], bytes([message_type]))
        self.assertEqual(options[54], socket.inet_aton(harness.SERVER_IP))
        self.assertEqual(options[60], b"PXEClient")
        self.assertEqual(options[66], harness.SERVER_IP.encode())
        self.assertEqual(options[67], BOOT_FILE)
        self.assertEqual(options[93], struct.pack("!H", architecture))
        self.assertEqual(options[43], bytes([6, 1, 8, 255]))

    def test_uefi_discover_gets_offer_broadcast_to_port_68(self):
        cases = [
            ("to the server", harness.SERVER_IP, 0x8000, "0.0.0.0"),
            ("broadcast", "255.255.255.255", 0x8000, "0.0.0.0"),
            ("unicast flag and relay address", harness.SERVER_IP, 0, harness.CLIENT_IP),
        ]
        for name, target, flags, giaddr in cases:
            with self.subTest(name):
                xid, request = pxe_request(flags=flags, giaddr=giaddr)
                self.port68.sendto(request, (target, 67))
                received = receive_reply(self.port68, xid, 5)
                self.assertIsNotNone(received)
                reply, source, destination = received
                self.assertEqual(destination, "255.255.255.255")
                self.assertEqual(source[1], 67)
                self.assert_pxe_reply(reply, 2)
        self.assertIn(f"PXE reply to {CLIENT_ID} (architecture 7, boot {BOOT_FILE.decode()})", self.root.log_text())

    def test_bios_discover_is_answered_once_its_boot_program_is_installed(self):
        xid, request = pxe_request(architecture=0, vendor_class=BIOS_CLASS)
        self.port68.sendto(request, (harness.SERVER_IP, 67))
        self.assertIsNone(receive_reply(self.port68, xid, SHORT_WAIT))
        self.assertIn(f"PXE request ignored from {CLIENT_ID}: the BIOS boot files are not installed",
                      self.root.log_text())
        # Installed while the server runs, it is served from the next request on.
        self.root.write("data/tftp/ipxeboot/bios/undionly.kpxe", b"BIOS PXE program")
        xid, request = pxe_request(architecture=0, vendor_class=BIOS_CLASS)
        self.port68.sendto(request, (harness.SERVER_IP, 67))
        received = receive_reply(self.port68, xid, 5)
        self.assertIsNotNone(received)
        self.assertIn(b"ipxeboot/bios/undionly.kpxe\0", received[0][108:236])
        self.assertIn(f"PXE reply to {CLIENT_ID} (architecture 0, boot ipxeboot/bios/undionly.kpxe)",
                      self.root.log_text())

    def test_request_gets_ack(self):
        xid, request = pxe_request(message_type=3, architecture=9)
        self.port68.sendto(request, (harness.SERVER_IP, 67))
        received = receive_reply(self.port68, xid, 5)
        self.assertIsNotNone(received)
        self.assert_pxe_reply(received[0], 5, architecture=9)

    def test_binl_request_is_answered_to_the_sender(self):
        # The engine holds port 4011 exclusively, so a client on the same host sends from another
        # port; the reply goes to that port.
        with client_socket(harness.CLIENT_IP, 0) as client:
            xid, request = pxe_request(message_type=3)
            client.sendto(request, (harness.SERVER_IP, 4011))
            received = receive_reply(client, xid, 5)
            self.assertIsNotNone(received)
            reply, source, destination = received
            # Both veth ends live in this namespace, so the kernel may pick either of its
            # addresses as the source of a reply from the 0.0.0.0 socket; the port tells.
            self.assertEqual(source[1], 4011)
            self.assertEqual(destination, harness.CLIENT_IP)
            self.assert_pxe_reply(reply, 5)
            self.assertIsNone(receive_reply(self.port68, xid, SHORT_WAIT), "BINL reply was broadcast")

    def test_send_failure_is_logged_as_such_and_the_listener_goes_on(self):
        # The namespace's own packet filter refuses the engine's replies, so its send fails.
        refuse_replies = "table ip refuse {\n chain out {\n  type filter hook output priority 0;\n  udp sport 67 drop\n }\n}\n"
        subprocess.run(["nft", "-f", "-"], input=refuse_replies, text=True, check=True, timeout=10)
        refusing = True
        try:
            xid, request = pxe_request()
            self.port68.sendto(request, (harness.SERVER_IP, 67))
            # Both veth ends are in this namespace, so the request's source is either address.
            self.assertTrue(self.root.wait_for_log(":68): Operation not permitted", 5), self.root.log_text())
            self.assertIn(f"[WARNING] ProxyDHCP could not send the reply to {CLIENT_ID} (request from 10.99.0.",
                          self.root.log_text())
            self.assertNotIn("malformed", self.root.log_text())
            self.assertIsNone(receive_reply(self.port68, xid, SHORT_WAIT))
            subprocess.run(["nft", "delete", "table", "ip", "refuse"], check=True, timeout=10)
            refusing = False
        finally:
            if refusing:
                subprocess.run(["nft", "delete", "table", "ip", "refuse"], timeout=10)
        xid, request = pxe_request()
        self.port68.sendto(request, (harness.SERVER_IP, 67))
        self.assertIsNotNone(receive_reply(self.port68, xid, 5))

    def test_garbage_does_not_end_the_listener(self):
        self.port68.sendto(b"garbage", (harness.SERVER_IP, 67))
        self.port68.sendto(bytes(300), (harness.SERVER_IP, 67))
        xid, request = pxe_request()
        self.port68.sendto(request, (harness.SERVER_IP, 67))
        self.assertIsNotNone(receive_reply(self.port68, xid, 5))


@unittest.skipUnless(harness.in_private_namespace(), "needs the private network namespace of run_isolated.sh")
class PortConflicts(unittest.TestCase):
    def make_root(self):
        root = harness.InstallRoot(ENGINE_CONFIG)
        self.addCleanup(root.close)
        return root

    def test_port_held_without_address_reuse_fails_the_start(self):
        for port, label in [(67, "ProxyDHCP"), (4011, "PXE/BINL")]:
            with self.subTest(label), socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as holder:
                holder.bind(("0.0.0.0", port))
                root = self.make_root()
                result = root.run("--skip-download", timeout=30)
                self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
                errors = error_lines(root.log_text())
                self.assertEqual(len(errors), 2, errors)
                self.assertTrue(errors[0].startswith(f"Could not start Tarnbeck: {label} could not bind UDP port {port}: "),
                                errors)
                self.assertEqual(errors[1], "Stop the other PXE or TFTP server and start Tarnbeck as root "
                                            "(sudo systemctl start tarnbeck).")


if __name__ == "__main__":
    unittest.main()
