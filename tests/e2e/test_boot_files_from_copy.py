"""--install-boot-files --from PATH: the signed iPXE package and wimboot taken from a copy (a
folder or the two files) instead of the network, checked and installed as a download is."""

import os
import tempfile
import unittest

from harness import InstallRoot, SERVER_IP, free_port
from test_boot_files import PACKAGE_FILES, package

# wimboot is an EFI program, which starts with "MZ".
WIMBOOT = b"MZ wimboot program"


class BootFilesFromCopyTest(unittest.TestCase):
    def setUp(self):
        # Any download would fail: nothing listens at these addresses.
        unused = f"https://127.0.0.1:{free_port()}/latest"
        self.root = InstallRoot(config={"boot_package_url": unused + "/ipxeboot.tar.gz",
                                        "wimboot_url": unused + "/wimboot"})
        self.addCleanup(self.root.close)
        self.copy = tempfile.TemporaryDirectory(prefix="tarnbeck-copy-")
        self.addCleanup(self.copy.cleanup)

    def place(self, name, data):
        path = os.path.join(self.copy.name, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def assert_installed(self, result):
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Boot files updated successfully.", result.stdout)
        for name, content in PACKAGE_FILES.items():
            self.assertEqual(self.root.read(f"data/tftp/ipxeboot/x86_64-sb/{name}"), content)
        self.assertFalse(os.path.exists(self.root.file("data/tftp/ipxeboot/arm64-sb")))
        self.assertEqual(self.root.read("data/http/boot/wimboot"), WIMBOOT)
        self.assertIn(f"chain http://{SERVER_IP}:{self.root.config['http_port']}/boot/menu.ipxe",
                      self.root.read("data/tftp/ipxeboot/x86_64-sb/autoexec.ipxe").decode())
        self.assertNotIn("Downloading", self.root.log_text())

    def test_a_folder_as_downloaded_installs_both(self):
        self.place("usb/ipxeboot.tar.gz", package())
        self.place("usb/wimboot", WIMBOOT)
        folder = os.path.join(self.copy.name, "usb")
        result = self.root.run("--install-boot-files", "--from", folder)
        self.assert_installed(result)
        self.assertIn(f"[INFO] Copying {folder}/ipxeboot.tar.gz\n", self.root.log_text())
        self.assertIn("[INFO] Installed the official signed iPXE x86_64 Secure Boot files\n", self.root.log_text())

    def test_the_two_files_under_any_names_install_by_their_content(self):
        wimboot = self.place("wimboot-2.9.efi", WIMBOOT)
        archive = self.place("ipxe-latest.tgz", package(top="ipxe-1.21"))
        self.assert_installed(self.root.run("--install-boot-files", "--from", wimboot, "--from", archive))

    def test_anything_else_is_refused_and_the_installed_files_stay(self):
        self.root.write("data/tftp/ipxeboot/x86_64-sb/ipxe-shim.efi", b"old shim")
        self.root.write("data/http/boot/wimboot", b"old wimboot")
        text = self.place("notes.txt", b"not a boot file")
        archive = self.place("ipxeboot.tar.gz", package())
        self.place("only-archive/ipxeboot.tar.gz", package())
        self.place("fake/ipxeboot.tar.gz", b"MZ not an archive")
        self.place("fake/wimboot", WIMBOOT)
        wimboot = self.place("wimboot", WIMBOOT)
        evil = self.place("evil/ipxeboot.tar.gz", package(extra=[("ipxeboot/../../escape.efi", b"x")]))
        self.place("evil/wimboot", WIMBOOT)
        copy = self.copy.name
        cases = [
            ([text, wimboot], f"{text} is neither the signed iPXE package archive (ipxeboot.tar.gz) nor wimboot."),
            ([archive], "The copy lacks wimboot: give the folder that holds ipxeboot.tar.gz and wimboot, "
                        "or both files."),
            ([f"{copy}/only-archive"], f"{copy}/only-archive holds no wimboot."),
            ([f"{copy}/fake"], f"{copy}/fake/ipxeboot.tar.gz is neither the signed iPXE package archive "
                               "(ipxeboot.tar.gz) nor wimboot."),
            ([archive, archive], f"Both {archive} and {archive} are iPXE package archives; give one of each."),
            ([f"{copy}/missing"], f"{copy}/missing is not a file or folder."),
        ]
        for sources, message in cases:
            with self.subTest(sources=sources):
                args = [word for source in sources for word in ("--from", source)]
                result = self.root.run("--install-boot-files", *args)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn("\nERROR: " + message + "\n", result.stdout)
                self.assertEqual(self.root.read("data/tftp/ipxeboot/x86_64-sb/ipxe-shim.efi"), b"old shim")
                self.assertEqual(self.root.read("data/http/boot/wimboot"), b"old wimboot")

        # An archive that the extraction refuses, as a downloaded one would be: nothing installed.
        result = self.root.run("--install-boot-files", "--from", f"{copy}/evil")
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn('\nERROR: The archive member "ipxeboot/../../escape.efi" would leave the extraction folder',
                      result.stdout)
        self.assertEqual([f for _, _, files in os.walk(self.root.path) for f in files if f == "escape.efi"], [])
        self.assertEqual(self.root.read("data/tftp/ipxeboot/x86_64-sb/ipxe-shim.efi"), b"old shim")

    def test_from_belongs_to_install_boot_files(self):
        result = self.root.run("--from", self.copy.name)
        self.assertEqual(result.returncode, 2)
        self.assertIn("argument --from: only with --install-boot-files", result.stderr)


if __name__ == "__main__":
    unittest.main()
