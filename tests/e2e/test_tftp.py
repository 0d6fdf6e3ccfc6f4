"""The engine's TFTP server against the curl and tftp-hpa clients."""

import os
import re
import subprocess
import tempfile
import unittest

from harness import CLIENT_IP, SERVER_IP, InstallRoot, in_private_namespace

SHIM = "ipxeboot/x86_64-sb/ipxe-shim.efi"


def read_if_present(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def curl_get(port, name, blksize=None, timeout=60):
    """Downloads one file with curl; returns (exit code, content or None)."""
    with tempfile.TemporaryDirectory() as folder:
        target = os.path.join(folder, "download")
        command = ["curl", "--silent", "--path-as-is", "--interface", CLIENT_IP, "--max-time", str(timeout),
                   "--output", target]
        if blksize:
            command += ["--tftp-blksize", str(blksize)]
        result = subprocess.run(command + [f"tftp://{SERVER_IP}:{port}/{name}"], capture_output=True,
                                timeout=timeout + 10)
        return result.returncode, read_if_present(target)


def tftp_hpa_get(port, name, timeout=60):
    """Downloads one file with the tftp-hpa client, which exits 0 even on errors; returns the content."""
    with tempfile.TemporaryDirectory() as folder:
        target = os.path.join(folder, "download")
        subprocess.run(["tftp", SERVER_IP, str(port), "-m", "binary", "-c", "get", name, target],
                       capture_output=True, timeout=timeout)
        return read_if_present(target) or b""


@unittest.skipUnless(in_private_namespace(), "runs only inside the test network namespace")
class TftpServerEndToEnd(unittest.TestCase):
    def setUp(self):
        self.root = InstallRoot({"enable_proxy_dhcp": False, "enable_http": False})
        self.addCleanup(self.root.close)
        self.port = self.root.config["tftp_port"]
        # Odd sizes so that the last block is short; the ipxe file is an exact multiple of 1468.
        self.shim = os.urandom(1024 * 1024 + 333)
        self.ipxe = os.urandom(1468 * 200)
        self.root.write(f"data/tftp/{SHIM}", self.shim)
        self.root.write("data/tftp/ipxeboot/x86_64-sb/ipxe.efi", self.ipxe)
        self.root.write("data/tftp/folder/inside.bin", b"inside")
        self.root.write("outside.bin", b"outside the TFTP root")
        os.symlink(self.root.file("outside.bin"), self.root.file("data", "tftp", "escape.bin"))
        self.process = self.root.start("--skip-download")
        listening = f"TFTP listening on udp://{SERVER_IP}:{self.port}"
        if not self.root.wait_for_log(listening):
            self.stop_engine()
            self.fail(f"no line '{listening}' in the log:\n{self.root.log_text()}")

    def tearDown(self):
        if self.process.poll() is None:
            self.stop_engine()

    def stop_engine(self):
        code, out, err = self.root.interrupt(self.process)
        self.assertEqual(code, 0, out + err)
        self.assertIn("Stopping Tarnbeck...", out)

    def log_lines(self, pattern):
        return re.findall(pattern, self.root.log_text())

    def test_curl_downloads_with_each_block_size(self):
        for blksize in (None, 512, 1468):
            for name, content in ((SHIM, self.shim), ("ipxeboot/x86_64-sb/ipxe.efi", self.ipxe)):
                with self.subTest(name=name, blksize=blksize):
                    code, received = curl_get(self.port, name, blksize)
                    self.assertEqual(code, 0)
                    self.assertEqual(received, content)
        client = re.escape(CLIENT_IP) + r":\d+"
        self.assertEqual(len(self.log_lines(rf"\[INFO\] TFTP {client} requested {SHIM} \({len(self.shim)} bytes\)")),
                         3)
        self.assertEqual(len(self.log_lines(rf"\[INFO\] TFTP completed {SHIM} to {client}")), 3)

    def test_tftp_hpa_downloads(self):
        self.assertEqual(tftp_hpa_get(self.port, SHIM), self.shim)
        self.assertEqual(tftp_hpa_get(self.port, "ipxeboot/x86_64-sb/ipxe.efi"), self.ipxe)

    def test_three_spellings_of_the_shim_name(self):
        for name in (SHIM, "/" + SHIM, SHIM.replace("/", "\\")):
            with self.subTest(name=name):
                self.assertEqual(tftp_hpa_get(self.port, name), self.shim)
                code, received = curl_get(self.port, name.replace("\\", "%5C"), 1468)
                self.assertEqual((code, received), (0, self.shim))

    def test_names_outside_the_root_and_folders_are_refused(self):
        refused = ["../config.json", "ipxeboot/../../config.json", "ipxeboot/../ipxe-shim.efi", "escape.bin",
                   "folder", "ipxeboot/x86_64-sb", "missing.efi"]
        for name in refused:
            with self.subTest(name=name):
                self.assertEqual(tftp_hpa_get(self.port, name), b"")
                code, received = curl_get(self.port, name)
                self.assertEqual(code, 68, "curl's exit code for TFTP 'File not found'")
                self.assertFalse(received)
                warnings = self.log_lines(r"\[WARNING\] TFTP missing file requested by [\d.]+:\d+: " + re.escape(name)
                                          + "\n")
                self.assertEqual(len(warnings), 2)
        self.assertNotIn("TFTP completed", self.root.log_text())


if __name__ == "__main__":
    unittest.main()
