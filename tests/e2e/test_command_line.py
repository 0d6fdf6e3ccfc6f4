"""The engine's command line, exit codes, console messages and log format, run as a real program."""

import errno
import json
import os
import re
import select
import signal
import socket
import subprocess
import time
import unittest

from harness import InstallRoot, SERVER_IP

RECORD = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[(INFO|WARNING|ERROR)\] ")


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.root = InstallRoot()
        self.addCleanup(self.root.close)

    def test_help_lists_every_option_and_exits_0(self):
        result = self.root.run("--help")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.startswith("usage: tarnbeck [--help] [--configure]"))
        self.assertIn("\nTarnbeck Secure Boot PXE and Windows deployment server\n", result.stdout)
        for text in ["configure the LAN address and ISO watcher", "download/update signed iPXE and wimboot",
                     "import a boot.wim", "import a complete Windows ISO or media folder",
                     "import every new ISO in a folder", "import a diagnostic WIM or signed EFI utility",
                     "create a guided or unattended Windows deployment profile",
                     "create a silent post-install application bundle", "inject an extracted driver pack",
                     "refresh edition metadata for existing Windows media",
                     "show the local Halcrest integration URL and token",
                     "create or repair the read-only Windows media share", "menu or profile name",
                     "media ID for profile or driver operations", "Windows image index for profile creation",
                     "installation profile mode", "also inject drivers into install.wim",
                     "start without checking boot files"]:
            self.assertIn(text, result.stdout)

    def test_malformed_command_lines_exit_2_before_the_configuration_is_read(self):
        self.root.write("config.json", "[not, valid")
        cases = [
            (["--edition", "two"], "tarnbeck: error: argument --edition: invalid int value: 'two'"),
            (["--mode", "fast"], "tarnbeck: error: argument --mode: invalid choice: 'fast'"),
            (["--bogus"], "tarnbeck: error: unrecognized arguments: --bogus"),
            (["stray"], "tarnbeck: error: unrecognized arguments: stray"),
            (["--im"], "tarnbeck: error: ambiguous option: --im could match"),
            (["--conf"], "tarnbeck: error: ambiguous option: --conf could match --configure, --configure-share"),
            (["--name"], "tarnbeck: error: argument --name: expected one argument"),
            (["--configure=yes"], "tarnbeck: error: argument --configure: ignored explicit argument 'yes'"),
            (["--client-boot", "AA:BB:CC:DD:EE"], "tarnbeck: error: argument --client-boot: expected two arguments"),
            (["--client-boot", "AA:BB:CC:DD:EE", "snponly"],
             "tarnbeck: error: argument --client-boot: invalid hardware address: 'AA:BB:CC:DD:EE'"),
            (["--client-boot", "AA:BB:CC:DD:EE:FF", "turbo"],
             "tarnbeck: error: argument --client-boot: invalid choice: 'turbo' (choose from 'ipxe', 'snponly', 'auto')"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.root.run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertTrue(result.stderr.startswith("usage: tarnbeck "), result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")
        self.assertNotIn("Tarnbeck failed", self.root.log_text())

    def test_configuration_errors_end_every_command_with_code_1(self):
        for content, message in [("[1]", "config.json must contain a JSON object"),
                                 ("\ufeff{}", "byte-order mark"), ("{", "not valid JSON")]:
            with self.subTest(content=content):
                self.root.write("config.json", content)
                result = self.root.run("--configure", input_text="")
                self.assertEqual(result.returncode, 1)
                self.assertIn("\nERROR: ", result.stdout)
                self.assertIn(message, result.stdout.split("ERROR: ")[1])
                self.assertIn("[ERROR] Tarnbeck failed: ", self.root.log_text())

    def test_error_capture_writes_record_trace_blank_line_and_error_line(self):
        result = self.root.run("--import-wim", "x.wim")
        self.assertEqual(result.returncode, 1)
        lines = result.stdout.splitlines()
        failed = [i for i, line in enumerate(lines) if "[ERROR] Tarnbeck failed: " in line]
        self.assertEqual(len(failed), 1)
        self.assertRegex(lines[failed[0]], RECORD)
        self.assertTrue(lines[failed[0] + 1].startswith("Traceback: "))
        self.assertEqual(lines[-2], "")
        self.assertEqual(lines[-1], "ERROR: boot.wim was not found: " + self.root.file("x.wim"))
        log_lines = self.root.log_text().splitlines()
        self.assertTrue(any("Tarnbeck failed" in line for line in log_lines))

    def test_client_boot_sets_and_clears_a_pcs_boot_program(self):
        result = self.root.run("--client-boot", "aa-bb-cc-dd-ee-ff", "snponly")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout,
                         "AA:BB:CC:DD:EE:FF boots with the firmware's network driver (snponly) from its next request.\n")
        stored = json.loads(self.root.read("data/client-boot.json"))["clients"]["AA:BB:CC:DD:EE:FF"]
        self.assertEqual((stored["program"], stored["reason"], stored["set_by"]),
                         ("snponly", "set with tarnbeck --client-boot snponly", "technician"))
        self.assertRegex(stored["time_utc"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(self.root.run("--client-boot", "AA:BB:CC:DD:EE:FF", "ipxe").returncode, 0)
        self.assertEqual(json.loads(self.root.read("data/client-boot.json"))["clients"]["AA:BB:CC:DD:EE:FF"]["program"],
                         "ipxe")
        result = self.root.run("--client-boot", "AA:BB:CC:DD:EE:FF", "auto")
        self.assertEqual(result.returncode, 0)
        self.assertIn("boots as the engine decides", result.stdout)
        self.assertEqual(json.loads(self.root.read("data/client-boot.json"))["clients"], {})

    def test_prefixes_and_first_applicable_command_wins(self):
        # --configure comes first in the dispatch order, so the import is ignored.
        result = self.root.run("--import-windows", "x.iso", "--configure", input_text="\n\n\n\n")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("Tarnbeck 0.4 configuration", result.stdout)
        # "--create-p" is --create-profile, whose media picker finds no installer in an empty root.
        result = self.root.run("--create-p", "--name=Shop PC")
        self.assertEqual(result.returncode, 1)
        self.assertIn("ERROR: No complete Windows installers have been imported", result.stdout)


class ConfigureTest(unittest.TestCase):
    def setUp(self):
        self.root = InstallRoot(config={"server_ip": "auto", "unknown_key": [1, 2]})
        self.addCleanup(self.root.close)

    def saved(self):
        return json.loads(self.root.read("config.json"))

    def test_accepting_the_defaults_replaces_auto_by_the_detected_address(self):
        result = self.root.run("--configure", input_text="\n\n\n\n")
        self.assertEqual(result.returncode, 0, result.stdout)
        expected = ("\nTarnbeck 0.4 configuration\n\nDetected LAN IPv4 address: {ip}\n"
                    "Server IPv4 address [{ip}]: HTTP port [{port}]: Enable built-in ProxyDHCP? [Y/n]: "
                    "Watch the ISO inbox and import new ISOs automatically? [Y/n]: \nSaved {path}\n").format(
            ip=SERVER_IP, port=self.root.config["http_port"], path=self.root.file("config.json"))
        self.assertEqual(result.stdout, expected)
        saved = self.saved()
        self.assertEqual(saved["server_ip"], SERVER_IP)
        self.assertEqual(saved["unknown_key"], [1, 2])
        self.assertIs(saved["enable_proxy_dhcp"], True)
        self.assertEqual(list(saved)[0], "name")

    def test_answers_are_stored(self):
        result = self.root.run("--configure", input_text=" 192.168.5.5 \n 9090 \n No\nmaybe\n")
        self.assertEqual(result.returncode, 0, result.stdout)
        saved = self.saved()
        self.assertEqual(saved["server_ip"], "192.168.5.5")
        self.assertEqual(saved["http_port"], 9090)
        self.assertIs(saved["enable_proxy_dhcp"], False)
        self.assertIs(saved["auto_import_isos"], True)

    def test_a_port_that_is_no_number_or_the_end_of_input_saves_nothing(self):
        before = self.root.read("config.json")
        for answers in ["\nabc\n\n\n", "\n"]:
            with self.subTest(answers=answers):
                result = self.root.run("--configure", input_text=answers)
                self.assertEqual(result.returncode, 1)
                self.assertIn("\nERROR: ", result.stdout)
                self.assertEqual(self.root.read("config.json"), before)

    def test_ctrl_c_at_a_prompt_exits_130_without_further_output(self):
        prompt = b"Server IPv4 address [%s]: " % SERVER_IP.encode()
        process = subprocess.Popen([self.root.engine, "--configure"], cwd=self.root.path, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # Ctrl+C once the prompt waits for an answer, however long a busy machine takes to show it.
            shown = b""
            deadline = time.monotonic() + 30
            while not shown.endswith(prompt) and time.monotonic() < deadline and process.poll() is None:
                if select.select([process.stdout], [], [], 0.5)[0]:
                    shown += os.read(process.stdout.fileno(), 4096)
            process.send_signal(signal.SIGINT)
            out, err = process.communicate(timeout=10)
        finally:
            if process.poll() is None:
                process.kill()
        self.assertEqual(process.returncode, 130)
        self.assertTrue(shown.endswith(prompt), shown)
        self.assertEqual(out, b"")
        self.assertEqual(err, b"")


class ServerRunTest(unittest.TestCase):
    def setUp(self):
        self.root = InstallRoot(config={"enable_proxy_dhcp": False, "enable_tftp": False, "enable_http": False})
        self.addCleanup(self.root.close)

    def start_and_wait(self):
        process = self.root.start("--skip-download")
        self.assertTrue(process.wait_for_output("Tarnbeck is running"), process.output())
        return process

    def test_interrupt_stops_in_order_and_removes_the_pid_file(self):
        for stop_signal in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=stop_signal):
                process = self.start_and_wait()
                with open(self.root.file("tarnbeck.pid")) as f:
                    self.assertEqual(f.read(), str(process.pid))
                process.send_signal(stop_signal)
                out, _ = process.communicate(timeout=15)
                self.assertEqual(process.returncode, 0)
                self.assertIn("\nTarnbeck is running. Press Ctrl+C to stop.\n\n", out)
                self.assertTrue(out.endswith("\nStopping Tarnbeck...\n"), out)
                self.assertFalse(os.path.exists(self.root.file("tarnbeck.pid")))
        for line in self.root.log_text().splitlines():
            self.assertRegex(line, RECORD)

    def test_a_killed_server_leaves_its_pid_file(self):
        process = self.start_and_wait()
        process.kill()
        process.communicate(timeout=10)
        self.assertTrue(os.path.exists(self.root.file("tarnbeck.pid")))

    def test_the_report_token_is_saved_before_services_start(self):
        process = self.start_and_wait()
        saved = json.loads(self.root.read("config.json"))
        self.assertEqual(len(saved["report_token"]), 43)
        self.root.interrupt(process)

    def test_address_errors_end_the_run_with_code_1(self):
        for value, message in [("127.0.0.1", "ERROR: server_ip must be a non-loopback IPv4 address"),
                               ("::1", "ERROR: server_ip must be a non-loopback IPv4 address"),
                               ("pxe.local", "ERROR: 'pxe.local' does not appear to be an IPv4 or IPv6 address")]:
            with self.subTest(value=value):
                self.root.config["server_ip"] = value
                self.root.write_config()
                result = self.root.run("--skip-download")
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stdout.endswith(message + "\n"), result.stdout)

    def test_a_port_held_by_another_program_ends_the_run_with_code_3(self):
        self.root.config.update({"enable_tftp": True, "enable_http": True})
        self.root.write_config()
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as holder:
            holder.bind((SERVER_IP, self.root.config["tftp_port"]))
            result = self.root.run("--skip-download")
        self.assertEqual(result.returncode, 3, result.stdout)
        lines = [line for line in result.stdout.splitlines() if "[ERROR]" in line]
        self.assertEqual(len(lines), 2, result.stdout)
        self.assertRegex(lines[0], r"\[ERROR\] Could not start Tarnbeck: TFTP could not bind UDP port %d: \S"
                         % self.root.config["tftp_port"])
        self.assertTrue(lines[1].endswith("[ERROR] Stop the other PXE or TFTP server and start Tarnbeck as root "
                                          "(sudo systemctl start tarnbeck)."))
        self.assertIn("Dashboard and HTTP boot server: http://%s:%d/" % (SERVER_IP, self.root.config["http_port"]),
                      result.stdout)
        self.assertFalse(os.path.exists(self.root.file("tarnbeck.pid")))

    def test_a_file_that_cannot_be_written_at_start_ends_the_run_with_code_3_and_the_reason(self):
        config = self.root.file("config.json")
        pid_file = self.root.file("tarnbeck.pid")
        # config.json on a read-only bind mount of a private mount namespace: the report token
        # cannot be saved (the new file cannot take the place of a mount point). A folder in place
        # of the PID file cannot be written either.
        read_only_config = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                            'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && exec "$@"',
                            "sh", config]
        cases = [
            ("read-only config.json", read_only_config, None, config, os.strerror(errno.EBUSY)),
            ("folder in place of the PID file", [], pid_file, pid_file, "Is a directory"),
        ]
        for name, wrapper, folder, path, reason in cases:
            with self.subTest(case=name):
                if folder:
                    os.mkdir(folder)
                    self.addCleanup(os.rmdir, folder)
                result = subprocess.run([*wrapper, self.root.engine, "--skip-download"], cwd=self.root.path,
                                        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
                lines = [line for line in result.stdout.splitlines() if "[ERROR]" in line]
                self.assertEqual(len(lines), 2, result.stdout)
                self.assertTrue(lines[0].endswith("[ERROR] Could not start Tarnbeck: Could not write %s: %s"
                                                  % (path, reason)), lines[0])
                self.assertTrue(lines[1].endswith("[ERROR] Stop the other PXE or TFTP server and start Tarnbeck as "
                                                  "root (sudo systemctl start tarnbeck)."))
                self.assertNotIn("Tarnbeck failed", result.stdout)

    def test_a_non_numeric_port_ends_the_run_with_code_1(self):
        self.root.config.update({"enable_tftp": True, "tftp_port": "sixty-nine"})
        self.root.write_config()
        result = self.root.run("--skip-download")
        self.assertEqual(result.returncode, 1)
        self.assertIn("ERROR: tftp_port must be a whole number", result.stdout)


if __name__ == "__main__":
    unittest.main()
