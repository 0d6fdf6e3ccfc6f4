"""The server run tells a service manager when it is ready and when it stops, through the
datagram socket that NOTIFY_SOCKET names, as systemd's Type=notify expects."""

import os
import signal
import socket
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

    def start(self):
        return self.root.start("--skip-download", env={"NOTIFY_SOCKET": self.notify.path})

    def assert_udp_port_taken(self, address, port):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            with self.assertRaises(OSError, msg=f"UDP {address}:{port} is free"):
                probe.bind((address, port))

    def test_ready_once_every_port_is_bound_and_stopping_on_sigterm(self):
        process = self.start()
        self.assertEqual(self.notify.receive(timeout=30), "READY=1")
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
        self.assertIsNone(self.notify.receive(timeout=0.5))


if __name__ == "__main__":
    unittest.main()
