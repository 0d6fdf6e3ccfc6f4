"""The HTTP service through real clients: status lines, exact headers, routes, static files and
traversal attempts."""

import json
import os
import re
import socket
import subprocess
import time
import unittest

from harness import InstallRoot, RUNNER, SERVER_IP, VERSION

SUCCESS_HEADERS = ["Server", "Date", "Content-Type", "Content-Length", "Cache-Control"]
ERROR_HEADERS = ["Server", "Date", "Connection", "Content-Type", "Content-Length"]


def raw_request(port, request_bytes, timeout=10):
    """Sends bytes as they are and returns (status line, [(name, value)], body)."""
    with socket.create_connection((SERVER_IP, port), timeout=timeout) as connection:
        connection.sendall(request_bytes)
        data = b""
        while True:
            piece = connection.recv(65536)
            if not piece:
                break
            data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = [tuple(line.split(": ", 1)) for line in lines[1:]]
    return lines[0], headers, body


class HttpServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = InstallRoot(config={"enable_proxy_dhcp": False, "enable_tftp": False, "name": "Shop Server"})
        root = cls.root
        root.write("data/http/boot/wimboot", b"W" * 3000)
        root.write("data/http/assets/info.json", b'{"a": 1}')
        root.write("data/http/assets/disk.iso", b"ISO")
        root.write("data/http/assets/answer.xml", b"<a/>")
        root.write("data/http/assets/tool.efi", b"MZ")
        root.write("data/http/boot/menu.ipxe", b"#!ipxe\necho stale file\n")
        root.write("data/http/images/win11/boot.wim", b"B" * 100)
        root.write("data/http/images/win11/image.json", json.dumps(
            {"name": "Windows 11", "type": "windows_media", "media_id": "win11",
             "editions": [{"index": 6, "name": "Windows 11 Pro"}]}))
        root.write("data/http/images/tools/boot.wim", b"T" * 10)
        root.write("data/http/images/tools/image.json", json.dumps({"type": "diagnostic_wim", "media_bytes": -5}))
        root.write("data/http/images/off/boot.wim", b"O")
        root.write("data/http/images/off/image.json", json.dumps({"enabled": False, "type": "windows_media",
                                                                  "media_id": "off"}))
        root.write("data/http/images/tools/startnet.cmd", b"wpeinit")
        root.write("data/http/images/tools/BCD", b"bcd")
        root.write("data/profiles/shop-pc/profile.json", json.dumps(
            {"name": "Shop PC", "media_id": "win11", "edition_index": 6, "mode": "clean_disk0", "wipe_disk0": True,
             "job_reference": "T-100"}))
        root.write("data/profiles/shop-pc/autounattend.xml", "<unattend/>")
        root.write("data/profiles/other/profile.json", json.dumps({"name": "Other", "media_id": "win10"}))
        root.write("data/profiles/other/autounattend.xml", "<unattend/>")
        root.write("data/windows/win11/setup.exe", b"MZ")
        root.write("data/http/images/nomedia/boot.wim", b"N")
        root.write("data/http/images/nomedia/image.json", json.dumps({"type": "windows_media"}))
        root.write("secret.txt", b"outside the HTTP root")
        os.symlink(root.file("secret.txt"), root.file("data", "http", "assets", "leak.txt"))
        cls.port = root.config["http_port"]
        cls.process = root.start("--skip-download")
        if not root.wait_for_log("Dashboard and HTTP boot server: http://%s:%d/" % (SERVER_IP, cls.port)):
            cls.root.close()
            raise AssertionError("the HTTP service did not start: " + root.log_text())

    @classmethod
    def tearDownClass(cls):
        code, out, _ = cls.root.interrupt(cls.process)
        cls.root.close()
        assert code == 0, out

    def url(self, path):
        return "http://%s:%d%s" % (SERVER_IP, self.port, path)

    def curl(self, path, *options):
        result = subprocess.run(["curl", "-sS", "--max-time", "20", "-D", "-", "-o", "-", *options, self.url(path)],
                                capture_output=True, timeout=30)
        head, _, body = result.stdout.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        return lines[0], dict(line.split(": ", 1) for line in lines[1:]), body

    def assert_success(self, status, headers, body, content_type, head=False):
        self.assertEqual(status, "HTTP/1.0 200 OK")
        self.assertEqual([name for name, _ in headers], SUCCESS_HEADERS)
        values = dict(headers)
        self.assertEqual(values["Server"], "Tarnbeck/" + VERSION)
        self.assertRegex(values["Date"], r"^\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT$")
        self.assertEqual(values["Content-Type"], content_type)
        self.assertEqual(values["Cache-Control"], "no-store")
        if head:
            self.assertEqual(body, b"")
        else:
            self.assertEqual(int(values["Content-Length"]), len(body))

    def test_generated_and_static_answers_carry_exactly_the_expected_headers(self):
        cases = [
            ("/api/status", "application/json; charset=utf-8"),
            ("/boot/menu.ipxe", "text/plain; charset=utf-8"),
            ("/boot/wimboot", "application/octet-stream"),
            ("/assets/info.json", "application/json"),
            # The system's table of media types (/etc/mime.types), but bytes for every boot file.
            ("/assets/disk.iso", "application/x-iso9660-image"),
            ("/assets/answer.xml", "application/xml"),
            ("/assets/tool.efi", "application/octet-stream"),
            ("/images/tools/BCD", "application/octet-stream"),
            ("/images/win11/boot.wim", "application/octet-stream"),
            ("/boot/inject/win11/winpeshl.ini", "text/plain; charset=us-ascii"),
        ]
        for path, content_type in cases:
            for method in ("GET", "HEAD"):
                with self.subTest(path=path, method=method):
                    status, headers, body = raw_request(
                        self.port, ("%s %s HTTP/1.1\r\nHost: x\r\n\r\n" % (method, path)).encode())
                    self.assert_success(status, headers, body, content_type, head=method == "HEAD")

    def test_the_dashboard_is_the_root_page(self):
        status, headers, body = self.curl("/")
        self.assertEqual(status, "HTTP/1.0 200 OK")
        self.assertEqual(headers["Content-Type"], "text/html; charset=utf-8")
        page = body.decode("utf-8")
        self.assertIn("<title>Tarnbeck | Halcrest Suite</title>", page)
        self.assertIn("<td>Windows 11</td>", page)

    def test_status_document(self):
        status, headers, body = self.curl("/api/status")
        document = json.loads(body)
        self.assertEqual(list(document)[:4], ["name", "suite_name", "version", "server_ip"])
        self.assertEqual(document["name"], "Shop Server")
        self.assertEqual(document["version"], VERSION)
        self.assertEqual(document["http_url"], "http://%s:%d/" % (SERVER_IP, self.port))
        self.assertIs(document["wimboot_present"], True)
        self.assertIs(document["signed_ipxe_present"], False)
        self.assertEqual(document["share_unc"], "\\\\%s\\Tarnbeck$" % SERVER_IP)
        self.assertEqual([image["id"] for image in document["images"]], ["nomedia", "off", "tools", "win11"])
        win11 = document["images"][3]
        self.assertEqual(win11, {"id": "win11", "name": "Windows 11", "description": "Windows PE / Windows installer image",
                                 "type": "Complete Windows installer", "size": 100, "editions": 1,
                                 "driver_packs": 0, "profiles": 1})
        self.assertEqual(document["images"][2]["type"], "Diagnostic WinPE")
        self.assertEqual(document["images"][2]["size"], -5)  # a hand-edited size keeps its sign
        self.assertEqual(document["profile_count"], 2)
        self.assertIsInstance(document["uptime_seconds"], int)
        self.assertTrue(body.startswith(b'{\n  "name": "Shop Server",\n'))

    def test_lookups_answer_404_with_their_messages(self):
        cases = [
            ("/boot/media/tools.ipxe", "Windows media not found"),
            ("/boot/media/off.ipxe", "Windows media not found"),
            ("/boot/media/nothing.ipxe", "Windows media not found"),
            ("/boot/image/off.ipxe", "Boot image not found"),
            ("/boot/image/WIN11.ipxe", "Boot image not found"),
            ("/boot/image/win11/profile/none.ipxe", "Installation profile not found"),
            ("/boot/image/win11/profile/other.ipxe", "Installation profile not found"),
            ("/boot/image/tools/profile/shop-pc.ipxe", "Installation profile not found"),
            ("/boot/inject/tools/winpeshl.ini", "Windows installer injection file not found"),
            ("/images/../config.json", "File not found"),
            ("/images/%2e%2e/config.json", "File not found"),
            ("/images\\..\\config.json", "File not found"),
            ("/assets/leak.txt", "File not found"),
            ("/assets", "File not found"),
            ("//", "File not found"),
            ("/missing.txt", "File not found"),
        ]
        for path, message in cases:
            with self.subTest(path=path):
                status, headers, body = raw_request(self.port, ("GET %s HTTP/1.0\r\n\r\n" % path).encode())
                self.assertEqual(status, "HTTP/1.0 404 " + message)
                self.assertEqual([name for name, _ in headers], ERROR_HEADERS)
                values = dict(headers)
                self.assertEqual(values["Connection"], "close")
                self.assertEqual(values["Content-Type"], "text/html;charset=utf-8")
                self.assertEqual(int(values["Content-Length"]), len(body))
                self.assertIn(b"404", body)
                self.assertIn(message.encode(), body)

    def test_head_of_an_error_has_no_body(self):
        status, headers, body = raw_request(self.port, b"HEAD /missing HTTP/1.0\r\n\r\n")
        self.assertEqual(status, "HTTP/1.0 404 File not found")
        self.assertGreater(int(dict(headers)["Content-Length"]), 0)
        self.assertEqual(body, b"")

    def test_boot_scripts_follow_the_catalog(self):
        base = "http://%s:%d" % (SERVER_IP, self.port)
        _, _, menu = self.curl("/boot/menu.ipxe")
        menu = menu.decode()
        self.assertIn("\nitem --key w media-win11  Install Windows 11 (1 editions)\n", menu)
        self.assertIn("\nitem img-tools  Tools  -  Windows PE / Windows installer image\n", menu)
        self.assertNotIn("off", menu)
        _, _, submenu = self.curl("/boot/media/win11.ipxe")
        self.assertIn("\nitem profile-shop-pc ERASE DISK 0 - Shop PC [T-100]\n", submenu.decode())
        self.assertNotIn("Other", submenu.decode())
        _, _, utility = self.curl("/boot/image/tools.ipxe")
        self.assertEqual(
            [line for line in utility.decode().splitlines() if line.startswith("initrd")],
            ["initrd --name startnet.cmd %s/images/tools/startnet.cmd startnet.cmd" % base,
             "initrd --name BCD %s/images/tools/BCD BCD" % base,
             "initrd --name boot.wim %s/images/tools/boot.wim boot.wim" % base])
        cases = [
            ("/boot/image/win11.ipxe", "tarnbeck-setup.cmd tarnbeck-setup.cmd", "interactive"),
            ("/boot/image/win11/edition/0.ipxe", "tarnbeck-setup.cmd tarnbeck-setup.cmd", "interactive"),
            ("/boot/image/win11/edition/6.ipxe", "tarnbeck-setup.cmd?edition=6 tarnbeck-setup.cmd", "edition 6"),
            ("/boot/image/win11/edition/000.ipxe", "tarnbeck-setup.cmd tarnbeck-setup.cmd", "interactive"),
            ("/boot/image/win11/edition/0007.ipxe", "tarnbeck-setup.cmd?edition=7 tarnbeck-setup.cmd", "edition 7"),
            # Indexes of any length are carried as their digits, never turned into another one.
            ("/boot/image/win11/edition/1234567890.ipxe", "tarnbeck-setup.cmd?edition=1234567890 tarnbeck-setup.cmd",
             "edition 1234567890"),
            ("/boot/image/win11/edition/18446744073709551622.ipxe",
             "tarnbeck-setup.cmd?edition=18446744073709551622 tarnbeck-setup.cmd", "edition 18446744073709551622"),
            ("/boot/image/win11/profile/shop-pc.ipxe", "tarnbeck-setup.cmd?profile=shop-pc tarnbeck-setup.cmd",
             "Shop PC"),
        ]
        for path, setup_line, selection in cases:
            with self.subTest(path=path):
                _, _, script = self.curl(path)
                self.assertIn("\ninitrd %s/boot/inject/win11/%s\n" % (base, setup_line), script.decode())
                self.assertTrue(self.root.wait_for_log("Client %s selected Windows 11 / %s\n" % (SERVER_IP, selection)))

    def test_setup_script_reads_the_query_and_a_fresh_configuration(self):
        _, headers, script = self.curl("/boot/inject/win11/tarnbeck-setup.cmd?edition=abc&profile=shop-pc")
        text = script.decode("ascii")
        self.assertEqual(headers["Content-Type"], "text/plain; charset=us-ascii")
        self.assertIn("\r\necho Selection: Shop PC\r\n", text)
        self.assertIn("setup.exe /ImageIndex 6 /unattend:\"X:\\Windows\\System32\\autounattend.xml\"", text)
        _, _, script = self.curl("/boot/inject/win11/tarnbeck-setup.cmd?job=unknown-job&profile=shop-pc")
        self.assertIn("\r\necho Selection: Interactive setup\r\n", script.decode("ascii"))
        _, _, script = self.curl("/boot/inject/win11/tarnbeck-setup.cmd?edition=18446744073709551622")
        self.assertIn("\r\necho Selection: Edition index 18446744073709551622\r\n", script.decode("ascii"))
        self.assertIn("\r\n  setup.exe /ImageIndex 18446744073709551622\r\n", script.decode("ascii"))
        _, _, script = self.curl("/boot/inject/win11/tarnbeck-setup.cmd?edition=6")
        self.assertIn("\r\necho Selection: Windows 11 Pro\r\n", script.decode("ascii"))
        password = json.loads(self.root.read("config.json"))["smb_password"]
        self.assertEqual(len(password), 24)
        self.assertIn('set "TARNBECK_PASSWORD=%s"' % password, script.decode("ascii"))
        config = json.loads(self.root.read("config.json"))
        # Restored even when an assertion fails, as the other tests read the same configuration.
        self.addCleanup(self.root.write_config, dict(config, smb_share_name="Tarnbeck$", smb_drive_letter="Z"))
        config.update({"smb_share_name": "Media\u00e9$", "smb_drive_letter": "q:"})
        self.root.write_config(config)
        _, _, script = self.curl("/boot/inject/win11/tarnbeck-setup.cmd")
        self.assertIn('\r\nset "TARNBECK_SHARE=Media?$"\r\nset ', script.decode("ascii"))
        self.assertIn('\r\nset "TARNBECK_DRIVE=Q:"\r\n', script.decode("ascii"))

    def test_a_fault_while_building_a_body_closes_the_connection_without_an_answer(self):
        result = subprocess.run(["curl", "-sS", "--max-time", "10", self.url("/boot/inject/nomedia/tarnbeck-setup.cmd")],
                                capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 52, result.stderr)  # empty reply from server
        self.assertTrue(self.root.wait_for_log("This boot entry is not linked to complete Windows media"))
        status, _, _ = self.curl("/boot/menu.ipxe")
        self.assertEqual(status, "HTTP/1.0 200 OK")

    def test_the_menu_is_always_generated(self):
        _, _, body = self.curl("/boot/menu.ipxe")
        self.assertTrue(body.startswith(b"#!ipxe\n"))
        self.assertNotIn(b"stale file", body)

    def test_static_file_bytes_and_other_methods(self):
        _, _, body = self.curl("/boot/wimboot")
        self.assertEqual(body, b"W" * 3000)
        status, _, _ = raw_request(self.port, b"PUT /boot/wimboot HTTP/1.0\r\nContent-Length: 0\r\n\r\n")
        self.assertEqual(status, "HTTP/1.0 501 Unsupported method ('PUT')")
        status, _, _ = raw_request(self.port, b"GARBAGE\r\n\r\n")
        self.assertTrue(status.startswith("HTTP/1.0 400 "), status)

    def test_static_files_around_the_block_size_arrive_whole(self):
        block = 1 << 20
        for size in (0, 1, block - 1, block, block + 1, 2 * block + block // 2 + 7):
            with self.subTest(size=size):
                data = os.urandom(size)
                self.root.write("data/http/blocks/file-%d.bin" % size, data)
                status, headers, body = self.curl("/blocks/file-%d.bin" % size)
                self.assertEqual(status, "HTTP/1.0 200 OK")
                self.assertEqual(int(headers["Content-Length"]), size)
                self.assertEqual(body, data)

    def test_an_oversized_request_head_is_refused(self):
        status, _, _ = raw_request(self.port, b"GET / HTTP/1.0\r\nX-Big: " + b"a" * 40000 + b"\r\n\r\n")
        self.assertEqual(status, "HTTP/1.0 431 Request header fields too large")

    def test_access_log_lines_and_token_mask(self):
        self.curl("/missing.txt?token=secret-value&x=1")
        self.assertTrue(self.root.wait_for_log('"GET /missing.txt?token=***&x=1 HTTP/1.1" 404 -'))
        log = self.root.log_text()
        self.assertNotIn("secret-value", log)
        self.assertRegex(log, r"\[INFO\] HTTP %s - code 404, message File not found\n.*\[INFO\] HTTP %s - "
                              r"\"GET /missing.txt\?token=\*\*\*&x=1 HTTP/1.1\" 404 -" % (re.escape(SERVER_IP),
                                                                                         re.escape(SERVER_IP)))

    def test_connections_that_say_nothing_hold_none_of_the_engines_and_are_served_once_they_ask(self):
        # More than this address's 16 connections: the engine takes a connection once its request
        # comes, so a client that asks is served while the silent ones wait.
        silent = [socket.create_connection((SERVER_IP, self.port), timeout=10) for _ in range(20)]
        try:
            time.sleep(0.5)
            status, _, body = raw_request(self.port, b"GET /boot/wimboot HTTP/1.0\r\n\r\n")
            self.assertEqual(status, "HTTP/1.0 200 OK")
            self.assertEqual(body, b"W" * 3000)
            late = silent.pop()
            late.sendall(b"GET /boot/wimboot HTTP/1.0\r\n\r\n")
            data = b""
            for _ in range(100):
                piece = late.recv(65536)
                if not piece:
                    break
                data += piece
            late.close()
            self.assertTrue(data.startswith(b"HTTP/1.0 200 OK\r\n"), data[:80])
        finally:
            for connection in silent:
                connection.close()

    def test_a_silent_client_holds_only_its_own_connection(self):
        with socket.create_connection((SERVER_IP, self.port), timeout=10) as idle:
            idle.sendall(b"GET /boot/wimboot HTTP/1.0\r\n")
            started = time.monotonic()
            status, _, _ = self.curl("/api/status")
            self.assertEqual(status, "HTTP/1.0 200 OK")
            self.assertLess(time.monotonic() - started, 5)


class RouteFaultTest(unittest.TestCase):
    """A route that fails while building its body: no answer, the trace on standard error."""

    def setUp(self):
        self.root = InstallRoot(config={"enable_proxy_dhcp": False, "enable_tftp": False})
        self.addCleanup(self.root.close)
        self.root.write("data/http/images/nomedia/boot.wim", b"N")
        self.root.write("data/http/images/nomedia/image.json", json.dumps({"type": "windows_media"}))

    def error_output(self):
        with open(self.root.file("stderr.txt"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def test_the_trace_goes_to_standard_error_and_the_log_keeps_the_message(self):
        port = self.root.config["http_port"]
        with open(self.root.file("stderr.txt"), "w") as errors, open(self.root.file("stdout.txt"), "w") as output:
            process = subprocess.Popen([*RUNNER, self.root.engine, "--skip-download"], cwd=self.root.path,
                                       stdin=subprocess.DEVNULL, stdout=output, stderr=errors)
        self.root.processes.append(process)
        self.assertTrue(self.root.wait_for_log("Dashboard and HTTP boot server: http://%s:%d/" % (SERVER_IP, port)),
                        self.root.log_text())
        result = subprocess.run(["curl", "-sS", "--max-time", "10",
                                 "http://%s:%d/boot/inject/nomedia/tarnbeck-setup.cmd" % (SERVER_IP, port)],
                                capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 52, result.stderr)  # empty reply from server
        trace = "\nTraceback: std::runtime_error: This boot entry is not linked to complete Windows media\n"
        deadline = time.monotonic() + 10
        while trace not in self.error_output() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn(trace, self.error_output())
        self.assertIn('[ERROR] HTTP request failed: "GET /boot/inject/nomedia/tarnbeck-setup.cmd HTTP/1.1"',
                      self.error_output())
        self.assertIn("[ERROR] HTTP request failed: ", self.root.log_text())
        self.assertNotIn("Traceback", self.root.log_text())
        deadline = time.monotonic() + 30
        while "Tarnbeck is running" not in self.root.read("stdout.txt").decode() and time.monotonic() < deadline:
            time.sleep(0.05)
        code, _, _ = self.root.interrupt(process, ready=None)
        self.assertEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
