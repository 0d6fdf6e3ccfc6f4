"""The server run tells a service manager when it is ready and when it stops, through the
datagram socket that NOTIFY_SOCKET names, as systemd's Type=notify expects."""

import os
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from harness import InstallRoot, SERVER_IP


class NotifySocket:
    """The service manager's end: a datagram socket the engine sends its state lines to."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="tarnbeck-notify-")
        self.path = os.path.join(self.folder, "notify")
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(self.path)

    def until(self, line, timeout):
        """The lines received up to `line` (included), or all received when it never came."""
        lines, deadline = [], time.monotonic() + timeout
        while time.monotonic() < deadline:
            received = self.receive(max(0.01, deadline - time.monotonic()))
            if received is None:
                break
            lines.append(received)
            if received == line:
                break
        return lines

    def receive(self, timeout):
        self.socket.settimeout(timeout)
        try:
            return self.socket.recv(4096).decode("ascii")
        except socket.timeout:
            return None

    def close(self):
        self.socket.close()
        os.unlink(self.path)
        os.rmdir(self.folder)


class ServiceNotifyTest(unittest.TestCase):
    def setUp(self):
        self.root = InstallRoot()
        self.addCleanup(self.root.close)
        self.notify = NotifySocket()
        self.addCleanup(self.notify.close)

    def start(self, **env):
        return self.root.start("--skip-download", env={"NOTIFY_SOCKET": self.notify.path, **env})

    def ip(self, *args):
        subprocess.run(["ip", *args], check=True, capture_output=True, timeout=10)

    def assert_udp_port_taken(self, address, port):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            with self.assertRaises(OSError, msg=f"UDP {address}:{port} is free"):
                probe.bind((address, port))

    def test_ready_once_every_port_is_bound_and_stopping_on_sigterm(self):
        process = self.start()
        before = self.notify.until("READY=1", timeout=30)
        self.assertEqual(before, ["STATUS=Starting the services", "EXTEND_TIMEOUT_USEC=60000000", "READY=1"])
        self.assertEqual(self.notify.receive(timeout=5), "STATUS=Serving 0 media to PXE clients")
        config = self.root.config
        with socket.create_connection((SERVER_IP, config["http_port"]), timeout=2):
            pass
        self.assert_udp_port_taken(SERVER_IP, config["tftp_port"])
        self.assert_udp_port_taken("0.0.0.0", config["proxy_dhcp_port"])
        self.assert_udp_port_taken("0.0.0.0", config["proxy_dhcp_binl_port"])
        self.assertTrue(os.path.isfile(self.root.file("tarnbeck.pid")))

        began = time.monotonic()
        process.send_signal(signal.SIGTERM)
        self.assertEqual(self.notify.receive(timeout=10), "STOPPING=1")
        process.communicate(timeout=10)
        self.assertLess(time.monotonic() - began, 10)
        self.assertEqual(process.returncode, 0)
        self.assertFalse(os.path.exists(self.root.file("tarnbeck.pid")))

    def test_a_port_held_by_another_program_ends_with_3_and_never_ready(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as holder:
            holder.bind(("0.0.0.0", self.root.config["tftp_port"]))
            process = self.start()
            process.communicate(timeout=30)
        self.assertEqual(process.returncode, 3)
        self.assertNotIn("READY=1", self.notify.until("READY=1", timeout=0.5))

    def test_an_address_not_yet_on_an_interface_is_served_once_it_arrives(self):
        late = "10.99.0.77"
        self.root.config["server_ip"] = late
        self.root.write_config()
        process = self.start()
        self.assertEqual(self.notify.until("READY=1", timeout=30)[-1], "READY=1")
        self.assertIn(f"{late} is not an address of this computer yet; serving as soon as it is", self.root.log_text())
        self.ip("addr", "add", late + "/32", "dev", "v0")
        self.addCleanup(self.ip, "addr", "del", late + "/32", "dev", "v0")
        with socket.create_connection((late, self.root.config["http_port"]), timeout=2):
            pass
        self.assertEqual(self.root.interrupt(process)[0], 0)

    def test_auto_without_a_default_route_waits_for_one(self):
        self.root.config["server_ip"] = "auto"
        self.root.write_config()
        self.ip("route", "del", "default")
        self.addCleanup(self.ip, "route", "replace", "default", "dev", "v0")
        process = self.start()
        waiting = self.notify.until("READY=1", timeout=3)
        self.assertEqual(waiting[:2], ["STATUS=Waiting for a LAN IPv4 address", "EXTEND_TIMEOUT_USEC=60000000"])
        self.assertNotIn("READY=1", waiting)
        self.assertIsNone(process.poll())
        self.ip("route", "add", "default", "dev", "v0")
        self.assertEqual(self.notify.until("READY=1", timeout=30)[-1], "READY=1")
        self.assertIn("Waiting for this computer to get a LAN address", self.root.log_text())
        self.assertEqual(self.root.interrupt(process)[0], 0)

    def test_the_watchdog_is_fed_while_the_services_answer(self):
        for pid, fed in (("", True), ("1", False)):
            with self.subTest(watchdog_pid=pid or "unset"):
                env = {"WATCHDOG_USEC": "600000", **({"WATCHDOG_PID": pid} if pid else {})}
                process = self.start(**env)
                self.assertEqual(self.notify.until("READY=1", timeout=30)[-1], "READY=1")
                later = self.notify.until("WATCHDOG=1", timeout=2)
                self.assertEqual(later.count("WATCHDOG=1"), 1 if fed else 0, later)
                self.assertEqual(self.root.interrupt(process)[0], 0)
                self.notify.until("", timeout=0.5)


if __name__ == "__main__":
    unittest.main()
