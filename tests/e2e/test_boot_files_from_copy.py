"""--install-boot-files --from PATH: the signed iPXE package and wimboot taken from a copy (a
folder or the two files) instead of the network, checked and installed as a download is."""

import os
import tempfile
import unittest

from harness import InstallRoot, SERVER_IP, free_port
from test_boot_files import PACKAGE_FILES, package

# wimboot is an EFI program, which starts with "MZ"; the ARM64 one says so in its PE header.
WIMBOOT = b"MZ wimboot program"
WIMBOOT_ARM64 = b"MZ" + bytes(0x3A) + (0x40).to_bytes(4, "little") + b"PE\0\0" + (0xAA64).to_bytes(2, "little") + b"arm"
UNDIONLY = b"\xfa\xeb BIOS PXE program"


class BootFilesFromCopyTest(unittest.TestCase):
    def setUp(self):
        # Any download would fail: nothing listens at these addresses.
        unused = f"https://127.0.0.1:{free_port()}/latest"
        self.root = InstallRoot(config={"boot_package_url": unused + "/ipxeboot.tar.gz",
                                        "wimboot_url": unused + "/wimboot",
                                        "wimboot_arm64_url": unused + "/wimboot.arm64",
                                        "bios_boot_program_url": unused + "/undionly.kpxe"})
        self.addCleanup(self.root.close)
        self.copy = tempfile.TemporaryDirectory(prefix="tarnbeck-copy-")
        self.addCleanup(self.copy.cleanup)

    def place(self, name, data):
        path = os.path.join(self.copy.name, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def assert_installed(self, result, every_kind=False):
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Boot files updated successfully.", result.stdout)
        for name, content in PACKAGE_FILES.items():
            self.assertEqual(self.root.read(f"data/tftp/ipxeboot/x86_64-sb/{name}"), content)
        self.assertEqual(self.root.read("data/tftp/ipxeboot/arm64-sb/ipxe.efi"), b"arm")
        self.assertEqual(self.root.read("data/http/boot/wimboot"), WIMBOOT)
        if every_kind:
            self.assertEqual(self.root.read("data/http/boot/wimboot.arm64"), WIMBOOT_ARM64)
            self.assertEqual(self.root.read("data/tftp/ipxeboot/bios/undionly.kpxe"), UNDIONLY)
        else:
            # Without them the x64 files install all the same, and the log names what is missing.
            self.assertIn("[WARNING] Could not install wimboot.arm64 from ", self.root.log_text())
            self.assertIn(": the copy holds no undionly.kpxe; BIOS PCs are not answered until it is installed",
                          self.root.log_text())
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

    def test_every_kind_of_pc_from_a_folder_or_file_by_file(self):
        for name, content in [("ipxeboot.tar.gz", package()), ("wimboot", WIMBOOT), ("wimboot.arm64", WIMBOOT_ARM64),
                              ("undionly.kpxe", UNDIONLY)]:
            self.place("usb/" + name, content)
        self.assert_installed(self.root.run("--install-boot-files", "--from", os.path.join(self.copy.name, "usb")),
                              every_kind=True)
        # One by one: wimboot for ARM64 is told by its PE machine, the BIOS program by its name.
        sources = [self.place("one/a.tgz", package()), self.place("one/wimboot-x64.efi", WIMBOOT),
                   self.place("one/wimboot-arm.efi", WIMBOOT_ARM64), self.place("one/undionly.kpxe", UNDIONLY)]
        args = [word for source in sources for word in ("--from", source)]
        self.assert_installed(self.root.run("--install-boot-files", *args), every_kind=True)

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
            ([text, wimboot], f"{text} is neither the signed iPXE package archive (ipxeboot.tar.gz), wimboot for x64 "
                              "or ARM64, nor the BIOS program undionly.kpxe."),
            ([archive], "The copy lacks wimboot: give the folder that holds ipxeboot.tar.gz and wimboot, "
                        "or both files."),
            ([f"{copy}/only-archive"], f"{copy}/only-archive holds no wimboot."),
            ([f"{copy}/fake"], f"{copy}/fake/ipxeboot.tar.gz is neither the signed iPXE package archive "
                               "(ipxeboot.tar.gz), wimboot for x64 or ARM64, nor the BIOS program undionly.kpxe."),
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
