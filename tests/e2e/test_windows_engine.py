"""The Windows engine under Wine: help, malformed command lines, configuration errors, the error
capture and the log format, checked on the real .exe."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import InstallRoot, SERVER_IP, VERSION

PREFIX = None


def setUpModule():
    # A Wine prefix of our own gets a wineserver started inside this test's network namespace;
    # a shared one may have been started outside it, where the test addresses do not exist.
    global PREFIX
    PREFIX = tempfile.mkdtemp(prefix="tarnbeck-wine-")
    os.environ["WINEPREFIX"] = PREFIX
    subprocess.run(["wineboot", "--init"], capture_output=True, timeout=300)


def tearDownModule():
    subprocess.run(["wineserver", "-k"], capture_output=True, timeout=60)
    shutil.rmtree(PREFIX, ignore_errors=True)

RECORD = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[(INFO|WARNING|ERROR)\] ")


class WindowsEngineTest(unittest.TestCase):
    def setUp(self):
        self.root = InstallRoot()
        self.addCleanup(self.root.close)

    def test_help_exits_0(self):
        result = self.root.run("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn("Tarnbeck Secure Boot PXE and Windows deployment server", result.stdout)
        self.assertIn("--import-windows [PATH]", result.stdout)

    def test_malformed_command_line_exits_2(self):
        result = self.root.run("--edition", "two")
        self.assertEqual(result.returncode, 2)
        self.assertIn("tarnbeck: error: argument --edition: invalid int value: 'two'", result.stderr)

    def test_configuration_error_is_captured_and_logged(self):
        self.root.write("config.json", "[]")
        result = self.root.run("--install-boot-files")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.rstrip("\r\n").endswith("ERROR: config.json must contain a JSON object"),
                        result.stdout)
        lines = self.root.log_text().splitlines()
        self.assertTrue(lines)
        self.assertRegex(lines[0], RECORD)
        self.assertIn("[ERROR] Tarnbeck failed: config.json must contain a JSON object", lines[0])

    def test_media_commands_run_on_windows(self):
        result = self.root.run("--refresh-media")
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)
        self.root.write("pe/Rescue/boot.wim", b"MZ boot image")
        result = self.root.run("--import-wim", "pe\\Rescue\\boot.wim", input_text="\n")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertTrue(result.stdout.endswith("Imported as 'rescue'. Restart is not required; refresh the PXE menu.\n"),
                        result.stdout)
        self.assertEqual(self.root.read("data/http/images/rescue/boot.wim"), b"MZ boot image")
        result = self.root.run("--import-windows", "isos\\missing.iso")
        self.assertEqual(result.returncode, 1)
        self.assertIn("ERROR: Windows media folder was not found: ", result.stdout)

    def test_driver_and_diagnostic_commands_run_on_windows(self):
        self.root.write("drivers/only-zip/drivers.zip", b"PK")
        self.root.write("drivers/only-zip/sub/setup.exe", b"MZ")
        result = self.root.run("--import-drivers", "drivers\\only-zip")
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertTrue(result.stdout.rstrip("\r\n").endswith("ERROR: No .inf driver files were found in that folder"),
                        result.stdout)
        self.assertFalse(os.path.exists(self.root.file("data", "drivers")) and
                         os.listdir(self.root.file("data", "drivers")))
        self.root.write("kit/Mem_Test.efi", b"MZ efi")
        result = self.root.run("--import-diagnostic", "kit\\Mem_Test.efi", input_text="\n")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertTrue(result.stdout.rstrip("\r\n").endswith("Imported 'Mem Test' as 'mem-test'."), result.stdout)
        self.assertEqual(self.root.read("data/http/images/mem-test/tool.efi"), b"MZ efi")
        self.assertEqual(json.loads(self.root.read("data/http/images/mem-test/image.json"))["type"], "efi_tool")


class WindowsServerRunTest(unittest.TestCase):
    def setUp(self):
        self.root = InstallRoot(config={"enable_proxy_dhcp": False})
        self.addCleanup(self.root.close)

    def test_serves_http_and_tftp_and_stops_on_ctrl_c(self):
        process = self.root.start("--skip-download")
        self.assertTrue(self.root.wait_for_log("TFTP listening on udp://", timeout=60), self.root.log_text())
        status = subprocess.run(["curl", "-sS", "--max-time", "10", "-D", "-", "-o", "/dev/null",
                                 "http://%s:%d/api/status" % (SERVER_IP, self.root.config["http_port"])],
                                capture_output=True, text=True, timeout=30)
        self.assertTrue(status.stdout.startswith("HTTP/1.0 200 OK\nServer: Tarnbeck/" + VERSION + "\n"), status.stdout)
        script = subprocess.run(["curl", "-sS", "--max-time", "10",
                                 "tftp://%s:%d/ipxeboot/x86_64-sb/autoexec.ipxe" % (SERVER_IP,
                                                                                     self.root.config["tftp_port"])],
                                capture_output=True, text=True, timeout=30)
        # iPXE fills in its own platform and architecture, so the menu fits the PC.
        self.assertIn("chain http://%s:%d/boot/menu.ipxe?platform=${platform}&arch=${buildarch} || goto failed\n"
                      % (SERVER_IP, self.root.config["http_port"]), script.stdout)
        self.assertTrue(process.wait_for_output("Tarnbeck is running"), process.output())
        process.send_signal(signal.SIGINT)
        out, _ = process.communicate(timeout=30)
        self.assertEqual(process.returncode, 0, out)
        self.assertIn("Stopping Tarnbeck...", out)
        self.assertFalse(os.path.exists(self.root.file("tarnbeck.pid")))


class WindowsServedFilesTest(unittest.TestCase):
    NAME = 'Smith & Sons (100%) <x> ^ "q" | y'

    def setUp(self):
        self.root = InstallRoot(config={"enable_proxy_dhcp": False, "enable_tftp": False})
        self.addCleanup(self.root.close)
        self.root.write("data/http/images/smith/boot.wim", b"B")
        self.root.write("data/http/images/smith/image.json", json.dumps(
            {"name": self.NAME, "type": "windows_media", "media_id": "smith"}))
        self.root.write("data/http/assets/info.json", b"{}")
        self.root.write("data/http/assets/tool.efi", b"MZ")
        self.root.write("data/http/boot/wimboot", b"W")
        self.process = self.root.start("--skip-download")
        self.port = self.root.config["http_port"]
        self.assertTrue(self.root.wait_for_log("Dashboard and HTTP boot server:", timeout=60), self.root.log_text())

    def tearDown(self):
        code, out, _ = self.root.interrupt(self.process, timeout=30)
        self.assertEqual(code, 0, out)

    def get(self, path):
        result = subprocess.run(["curl", "-sS", "--max-time", "10", "-D", "-", "-o", "-",
                                 "http://%s:%d%s" % (SERVER_IP, self.port, path)], capture_output=True, timeout=30)
        head, _, body = result.stdout.partition(b"\r\n\r\n")
        headers = dict(line.split(": ", 1) for line in head.decode("latin-1").split("\r\n")[1:])
        return headers, body

    def test_static_file_types_for_the_boot_files_and_common_names(self):
        for path, content_type in [("/assets/info.json", "application/json"), ("/assets/tool.efi",
                                   "application/octet-stream"), ("/boot/wimboot", "application/octet-stream"),
                                   ("/images/smith/boot.wim", "application/octet-stream")]:
            with self.subTest(path=path):
                self.assertEqual(self.get(path)[0]["Content-Type"], content_type)

    def test_the_command_processor_shows_the_setup_script_names_as_written(self):
        _, script = self.get("/boot/inject/smith/tarnbeck-setup.cmd")
        heading = [line for line in script.decode("ascii").split("\r\n")
                   if line.startswith(("echo Installer: ", "echo Selection: "))]
        self.assertEqual(len(heading), 2, script)
        self.root.write("heading.cmd", "\r\n".join(["@echo off", *heading, "echo done", ""]))
        result = subprocess.run(["wine", "cmd", "/c", "heading.cmd"], cwd=self.root.path, capture_output=True,
                                timeout=120)
        self.assertEqual(result.stdout.decode("ascii", "replace").splitlines(),
                         ["Installer: " + self.NAME, "Selection: Interactive setup", "done"])
        self.assertFalse(os.path.exists(self.root.file("x")))  # nothing was redirected


if __name__ == "__main__":
    unittest.main()
