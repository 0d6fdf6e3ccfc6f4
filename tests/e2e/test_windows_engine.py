"""The Windows engine under Wine: help, malformed command lines, configuration errors, the error
capture and the log format, checked on the real .exe."""

import re
import unittest

from harness import InstallRoot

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

    def test_an_operation_of_a_later_version_says_so(self):
        result = self.root.run("--refresh-media")
        self.assertEqual(result.returncode, 1)
        self.assertIn("ERROR: The --refresh-media operation is not available yet", result.stdout)


if __name__ == "__main__":
    unittest.main()
