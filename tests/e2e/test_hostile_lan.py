"""The engine under a hostile host on its LAN: floods, stalled and trickling connections, forged
log lines and a second engine on the same ports. Every flood has a fixed count and every wait a
fixed time limit."""

import os
import re
import resource
import select
import socket
import struct
import subprocess
import tempfile
import time
import unittest

from harness import CLIENT_IP, SERVER_IP, InstallRoot, in_private_namespace

SHIM = "ipxeboot/x86_64-sb/ipxe-shim.efi"
# Extra addresses of the test client's veth end, one per hostile host, so that the
# well-behaved client (CLIENT_IP) is a different host from each of them.
FLOODER = "10.99.0.3"
TRICKLER = "10.99.0.4"
SPOOFER = "10.99.0.5"
HOSTILE = (FLOODER, TRICKLER, SPOOFER)
DESCRIPTOR_LIMIT = 1024
HEAD_DEADLINE = 10


def setUpModule():
    if not in_private_namespace():
        return
    for address in HOSTILE:
        subprocess.run(["ip", "addr", "add", address + "/24", "dev", "v1"], check=True, capture_output=True)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))


def tearDownModule():
    if not in_private_namespace():
        return
    for address in HOSTILE:
        subprocess.run(["ip", "addr", "del", address + "/24", "dev", "v1"], capture_output=True)


def udp_socket(address):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, 0))
    return sock


def rrq(name, *options):
    return b"\0\1" + name + b"\0octet\0" + b"".join(o + b"\0" for o in options)


def readable(sock, timeout):
    """Whether the socket has something to read within the time (poll: descriptors may pass 1024)."""
    poller = select.poll()
    poller.register(sock, select.POLLIN)
    return bool(poller.poll(timeout * 1000))


def receive(sock, timeout):
    """The next datagram, or None within the time."""
    return sock.recvfrom(65535)[0] if readable(sock, timeout) else None


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


@unittest.skipUnless(in_private_namespace(), "runs only inside the test network namespace")
class HostileLan(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = InstallRoot({"enable_proxy_dhcp": False})
        cls.shim = os.urandom(200 * 1024 + 17)
        cls.root.write(f"data/tftp/{SHIM}", cls.shim)
        # The engine with the descriptor limit common on Linux hosts, which it cannot raise.
        cls.process = subprocess.Popen(
            ["prlimit", f"--nofile={DESCRIPTOR_LIMIT}:{DESCRIPTOR_LIMIT}", cls.root.engine, "--skip-download"],
            cwd=cls.root.path, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.root.processes.append(cls.process)
        if not cls.root.wait_for_log("TFTP listening on"):
            cls.root.close()
            raise AssertionError("the engine did not start:\n" + cls.root.log_text())

    @classmethod
    def tearDownClass(cls):
        cls.root.close()

    def tftp_port(self):
        return self.root.config["tftp_port"]

    def menu_status(self, timeout=5):
        """Status code of GET /boot/menu.ipxe from the well-behaved client, and the seconds it took."""
        started = time.monotonic()
        result = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--interface", CLIENT_IP,
                                 "--max-time", str(timeout),
                                 f"http://{SERVER_IP}:{self.root.config['http_port']}/boot/menu.ipxe"],
                                capture_output=True, text=True, timeout=timeout + 5)
        return result.stdout, time.monotonic() - started

    def tftp_download(self, timeout=5):
        """The shim as the well-behaved client downloads it with curl, and the seconds it took."""
        with tempfile.TemporaryDirectory() as folder:
            target = os.path.join(folder, "shim")
            started = time.monotonic()
            subprocess.run(["curl", "-s", "--interface", CLIENT_IP, "--max-time", str(timeout), "--tftp-blksize",
                            "1468", "-o", target, f"tftp://{SERVER_IP}:{self.tftp_port()}/{SHIM}"],
                           capture_output=True, timeout=timeout + 5)
            took = time.monotonic() - started
            with open(target, "rb") if os.path.exists(target) else open(os.devnull, "rb") as f:
                return f.read(), took

    def test_an_error_packet_on_port_69_gets_no_answer_and_other_strays_one_per_second(self):
        with udp_socket(SPOOFER) as sock:
            target = (SERVER_IP, self.tftp_port())
            sock.sendto(b"\0\5\0\4Only read requests are supported\0", target)
            self.assertIsNone(receive(sock, 1.0), "an ERROR packet was answered")
            for _ in range(50):
                sock.sendto(b"\0\4\0\1", target)
            self.assertEqual(receive(sock, 2.0), b"\0\5\0\4Only read requests are supported\0")
            self.assertIsNone(receive(sock, 0.5), "more than one answer in a second")

    def test_floods_leave_downloads_and_the_menu_answering_and_the_engine_idle(self):
        held = []
        try:
            # 1,500 read requests, each from a port of its own and never acknowledged.
            for _ in range(1500):
                sock = udp_socket(FLOODER)
                sock.sendto(rrq(SHIM.encode()), (SERVER_IP, self.tftp_port()))
                held.append(sock)
            # 1,100 TCP connections that never send a byte.
            for _ in range(1100):
                sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                sock.bind((FLOODER, 0))
                sock.settimeout(3)
                try:
                    sock.connect((SERVER_IP, self.root.config["http_port"]))
                except OSError:
                    pass
                held.append(sock)

            content, took = self.tftp_download()
            self.assertEqual(content, self.shim, "the download failed under the flood")
            self.assertLess(took, 5)
            status, took = self.menu_status()
            self.assertEqual(status, "200")
            self.assertLess(took, 5)
            answers = [receive(s, 0) for s in held[:1500]]
            busy = answers.count(b"\0\5\0\0server busy\0")
            served = [a for a in answers if a is not None and a != b"\0\5\0\0server busy\0"]
            # A loaded machine may drop some datagrams of the flood; of those that arrived, no more
            # than the per-client limit were served and the rest were refused.
            self.assertLessEqual(len(served), 4, "requests past the per-client limit were served")
            self.assertGreater(busy, 100, "requests past the per-client limit were not refused")

            before = cpu_seconds(self.process.pid)
            time.sleep(2)
            self.assertLess(cpu_seconds(self.process.pid) - before, 0.3, "the engine is busy while nothing moves")
        finally:
            for sock in held:
                sock.close()
        flood_lines = [line for line in self.root.log_text().splitlines() if FLOODER in line]
        self.assertLess(len(flood_lines), 300, "the flood was logged line by line")
        self.assertIn("similar messages suppressed from " + FLOODER, self.root.log_text() + self.later_log())

    def later_log(self):
        """The log once the budget window of the flood has passed and another record was written."""
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and "similar messages suppressed from " + FLOODER not in self.root.log_text():
            self.menu_status()
            time.sleep(1)
        return self.root.log_text()

    def test_trickling_request_heads_are_closed_at_the_head_deadline(self):
        connections = []
        try:
            for _ in range(8):
                sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                sock.bind((TRICKLER, 0))
                sock.connect((SERVER_IP, self.root.config["http_port"]))
                sock.sendall(b"GET /boot/menu.ipxe HTTP/1.0\r\n")
                connections.append(sock)
            started = time.monotonic()
            closed_after = {}
            while len(closed_after) < len(connections) and time.monotonic() - started < HEAD_DEADLINE + 8:
                for sock in connections:
                    if sock in closed_after:
                        continue
                    try:
                        sock.sendall(b"X")
                        if readable(sock, 0) and sock.recv(4096) == b"":
                            closed_after[sock] = time.monotonic() - started
                    except OSError:
                        closed_after[sock] = time.monotonic() - started
                status, _ = self.menu_status()
                self.assertEqual(status, "200", "the menu failed while heads trickled in")
                time.sleep(1)
            self.assertEqual(len(closed_after), len(connections), "trickling connections outlived the deadline")
            for took in closed_after.values():
                self.assertGreater(took, HEAD_DEADLINE - 2)
                self.assertLess(took, HEAD_DEADLINE + 4)
        finally:
            for sock in connections:
                sock.close()

    def test_a_file_name_with_a_line_break_leaves_one_log_line(self):
        forged = b"a\r\n2026-01-01 00:00:00,000 [ERROR] forged record"
        with udp_socket(CLIENT_IP) as sock:
            sock.sendto(rrq(forged), (SERVER_IP, self.tftp_port()))
            self.assertEqual(receive(sock, 3), b"\0\5\0\1File not found\0")
        self.assertTrue(self.root.wait_for_log("forged record"))
        lines = [line for line in self.root.log_text().splitlines() if "forged record" in line]
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("[WARNING] TFTP missing file requested by", lines[0])
        self.assertIn("a\\r\\n2026-01-01", lines[0])
        self.assertFalse(any(line.startswith("2026-01-01 00:00:00,000") for line in self.root.log_text().splitlines()))


@unittest.skipUnless(in_private_namespace(), "runs only inside the test network namespace")
class SecondEngine(unittest.TestCase):
    def test_a_second_engine_on_a_taken_port_exits_3(self):
        first = InstallRoot({"proxy_dhcp_port": 67, "proxy_dhcp_binl_port": 4011})
        self.addCleanup(first.close)
        process = first.start("--skip-download")
        if not first.wait_for_log("BINL/ProxyDHCP listening on"):
            self.fail("the first engine did not start:\n" + first.log_text())
        cases = [
            ("TFTP", {"tftp_port": first.config["tftp_port"]}, "TFTP could not bind UDP port %d"
             % first.config["tftp_port"]),
            ("ProxyDHCP", {"proxy_dhcp_port": 67}, "ProxyDHCP could not bind UDP port 67"),
            ("BINL", {"proxy_dhcp_binl_port": 4011}, "PXE/BINL could not bind UDP port 4011"),
            ("HTTP", {"http_port": first.config["http_port"]}, "HTTP could not bind TCP port %d"
             % first.config["http_port"]),
        ]
        for name, shared, message in cases:
            with self.subTest(shared=name):
                second = InstallRoot(shared)
                try:
                    result = second.run("--skip-download", timeout=30)
                finally:
                    second.close()
                self.assertEqual(result.returncode, 3, result.stdout)
                self.assertIn("Could not start Tarnbeck: " + message + ": ", result.stdout)
        self.assertIsNone(process.poll(), "the first engine ended")
        code, out, err = first.interrupt(process)
        self.assertEqual(code, 0, out + err)


if __name__ == "__main__":
    unittest.main()
