"""Real x64 UEFI firmware against the real engine on the bench of firmware_lab: OVMF in QEMU
(TCG), with Debian's iPXE option ROMs or with OVMF's own PXE client.

Debian's ipxe.efi stands in for the signed boot program at the place the engine serves it from.
Under Secure Boot, Debian's Microsoft-signed shim and its signed network GRUB (unpacked by
scripts/fetch-signed-boot.sh) stand in for the iPXE project's shim and the ipxe.efi it loads, and
Debian's ipxe.efi signed by the test with OVMF's snakeoil key runs on the firmware that trusts it.
"""

import os
import re
import time
import unittest
from contextlib import contextmanager

import harness
from firmware_lab import (FIRMWARE_WAIT, MENU_WAIT, MICROSOFT_FIRMWARE, SNAKEOIL_FIRMWARE, STEP_WAIT, TOOL_ID,
                          FirmwareLab, access_lines, find_signed, run, wait_until)

BOOT_FILE = "ipxeboot/x86_64-sb/ipxe-shim.efi"
# Debian's shim loads this name from its own folder; the iPXE project's loads ipxe.efi there.
SHIM_SECOND_STAGE = "ipxeboot/x86_64-sb/grubx64.efi"
IPXE_EFI = "/usr/lib/ipxe/ipxe.efi"
# Where the engine sends a running x64 UEFI iPXE: the menu for its platform and architecture.
X64_MENU = "/boot/menu.ipxe?platform=efi&arch=x86_64"
SNAKEOIL_KEY = "/usr/share/ovmf/PkKek-1-snakeoil.key"
SNAKEOIL_CERT = "/usr/share/ovmf/PkKek-1-snakeoil.pem"
REFUSAL_WAIT = 10
# OVMF tries PXE over IPv6 before it falls back to HTTP Boot.
HTTP_BOOT_FALLBACK_WAIT = 180


@unittest.skipUnless(harness.in_private_namespace(), "needs the private network namespace of run_isolated.sh")
class FirmwareBoot(unittest.TestCase):
    def test_firmware_pxe_and_ipxe_menu_without_a_default_route(self):
        lab = FirmwareLab(self.addCleanup, default_route_on_uplink=False)
        with open(IPXE_EFI, "rb") as f:
            lab.serve({BOOT_FILE: f.read()})
        lab.start_vm("menu", option_rom=False)

        # Case A: the firmware's own PXE client gets the OFFER and loads the boot program.
        self.assertTrue(lab.wait_for_log("(architecture 7, boot ipxeboot/x86_64-sb/ipxe-shim.efi)", FIRMWARE_WAIT),
                        lab.details())
        self.assertTrue(lab.wait_for_log(f"TFTP completed {BOOT_FILE} to ", FIRMWARE_WAIT), lab.details())
        self.assertNotIn("could not send", lab.log())

        # Case B: the iPXE that was loaded asks again as iPXE and is sent to the menu.
        menu_url = f"{lab.http_base}{X64_MENU}"
        self.assertTrue(lab.wait_for_log(f"boot {menu_url})", MENU_WAIT), lab.details())
        self.assertTrue(wait_until(lambda: access_lines(lab.log(), X64_MENU), MENU_WAIT), lab.details())
        # The menu draws after its console set-up; the first item is the empty Windows section,
        # the utility is one line below.
        time.sleep(4)
        screenshot = lab.screendump("firmware-boot-menu")
        self.assertGreater(os.path.getsize(screenshot), 0)
        for key in ["down", "ret"]:
            lab.monitor.command(f"sendkey {key}")
            time.sleep(0.5)
        self.assertTrue(wait_until(lambda: access_lines(lab.log(), f"/boot/image/{TOOL_ID}.ipxe"), STEP_WAIT),
                        lab.details())
        self.assertTrue(wait_until(lambda: access_lines(lab.log(), f"/images/{TOOL_ID}/tool.efi"), STEP_WAIT),
                        lab.details())
        self.assertIn("selected Bench memory test / interactive", lab.log())
        self.assertEqual(lab.uplink_replies(), [])

        # The client's session: from the firmware's request to the chosen image, nothing to explain.
        client = lab.clients()[0]
        texts = [step["text"] for step in client["steps"]]
        self.assertEqual((client["stage"], client["client"], client["architecture"], client["diagnosis"]),
                         ("image", "ipxe", 7, ""), client)
        self.assertRegex(client["mac"], r"^([0-9A-F]{2}:){5}[0-9A-F]{2}$")
        self.assertEqual(texts[0], f"ProxyDHCP reply: {BOOT_FILE}", client)
        self.assertIn(f"ProxyDHCP reply to iPXE: {menu_url}", texts)
        self.assertLess(texts.index("menu"), texts.index(f"image {TOOL_ID}"), client)
        self.assertRegex(texts[-1], r"^tool\.efi .* sent$")

    def test_offer_leaves_only_through_the_interface_of_the_client(self):
        # Case C: the uplink holds the default route, as Wi-Fi does on a workshop PC. The client
        # is iPXE in the NIC's option ROM (Debian's ipxe-qemu): it must get the OFFER on the bench
        # and go straight to the menu, and the uplink must see no reply.
        lab = FirmwareLab(self.addCleanup, default_route_on_uplink=True)
        lab.start_vm("uplink", option_rom=True)
        menu_url = f"{lab.http_base}{X64_MENU}"
        self.assertTrue(lab.wait_for_log(f"boot {menu_url})", FIRMWARE_WAIT), lab.details())
        self.assertTrue(wait_until(lambda: access_lines(lab.log(), X64_MENU), MENU_WAIT), lab.details())
        self.assertNotIn("TFTP", lab.log().split("TFTP listening", 1)[1], "the ROM's iPXE loaded a boot program")
        self.assertEqual(lab.uplink_replies(), [])


def sign_with_snakeoil(source, folder):
    """The program signed with the test key that the snakeoil firmware trusts."""
    key = os.path.join(folder, "snakeoil.key")
    signed = os.path.join(folder, "signed.efi")
    run("openssl", "pkey", "-in", SNAKEOIL_KEY, "-passin", "pass:snakeoil", "-out", key)
    run("sbsign", "--key", key, "--cert", SNAKEOIL_CERT, "--output", signed, source)
    with open(signed, "rb") as f:
        return f.read()


def served_lines(log_text):
    """Log lines of files the engine served or was asked for: TFTP requests and HTTP accesses."""
    return [line for line in log_text.splitlines() if " requested " in line or '"GET ' in line]


@unittest.skipUnless(harness.in_private_namespace(), "needs the private network namespace of run_isolated.sh")
class SecureBoot(unittest.TestCase):
    """Firmware with Secure Boot on. One engine and one set of namespaces serve every case: each
    case puts its boot programs in place, boots a VM of its own and reads the log from its start."""

    @classmethod
    def setUpClass(cls):
        cls.lab = FirmwareLab(cls.addClassCleanup, default_route_on_uplink=False)
        cls.menu_url = f"{cls.lab.http_base}{X64_MENU}"

    @contextmanager
    def boot(self, name, firmware, files):
        """Serves the files and boots a VM from the network until the block ends; gives a
        function returning the engine log since the VM started."""
        self.lab.serve(files)
        with self.lab.booted(name, firmware, option_rom=False, add_cleanup=self.addCleanup) as log:
            yield log

    def test_microsoft_signed_shim_loads_its_second_stage_from_the_engine(self):
        lab = self.lab
        grub = find_signed("grubnetx64.efi.signed")
        files = {BOOT_FILE: find_signed("shimx64.efi.signed"), SHIM_SECOND_STAGE: grub}
        with self.boot("shim", MICROSOFT_FIRMWARE, files) as log:
            self.assertTrue(wait_until(lambda: f"TFTP completed {BOOT_FILE} to " in log(), FIRMWARE_WAIT),
                            lab.details())
            # The shim, verified and started by the firmware, asks the server named in the cached
            # PXE replies for its second stage beside its own path.
            self.assertTrue(wait_until(lambda: f"TFTP completed {SHIM_SECOND_STAGE} to " in log(), STEP_WAIT),
                            lab.details())
            self.assertRegex(log(), rf"TFTP 10\.97\.0\.\d+:\d+ requested {re.escape(SHIM_SECOND_STAGE)} "
                                    rf"\({len(grub)} bytes\)")
            self.assertTrue(lab.wait_for_serial("Welcome to GRUB!", STEP_WAIT), lab.details())

    def test_unsigned_boot_program_is_refused(self):
        # On the snakeoil firmware too, so that iPXE starting there shows its signature counted.
        lab = self.lab
        with open(IPXE_EFI, "rb") as f:
            unsigned = f.read()
        for name, firmware in [("unsigned-microsoft", MICROSOFT_FIRMWARE), ("unsigned-snakeoil", SNAKEOIL_FIRMWARE)]:
            with self.subTest(firmware=name), self.boot(name, firmware, {BOOT_FILE: unsigned}) as log:
                self.assertTrue(wait_until(lambda: f"TFTP completed {BOOT_FILE} to " in log(), FIRMWARE_WAIT),
                                lab.details())
                self.assertTrue(lab.wait_for_serial("Access Denied", STEP_WAIT), lab.details())
                # A started iPXE would ask for its menu within seconds.
                time.sleep(REFUSAL_WAIT)
                after = log().split(f"TFTP completed {BOOT_FILE} to ", 1)[1]
                self.assertEqual(served_lines(after), [], lab.details())
                self.assertNotIn("boot http", after)
                # Once the client has stood still for the rule's 30 s, its session says why.
                refused = f"the firmware refused the boot program {os.path.basename(BOOT_FILE)} (Secure Boot)"
                self.assertTrue(wait_until(lambda: lab.clients()[0]["diagnosis"].startswith(refused), 40, 1),
                                lab.clients()[0])
                self.assertIn("Allow Microsoft 3rd Party UEFI CA", lab.clients()[0]["diagnosis"])
                if name != "unsigned-microsoft":
                    continue
                # The firmware then falls back to HTTP Boot, gets the same boot program's address
                # and refuses that copy too; the attempt keeps its first cause.
                http_reply = f"(architecture 16, boot {lab.http_base}/{BOOT_FILE})"
                self.assertTrue(wait_until(lambda: http_reply in log(), HTTP_BOOT_FALLBACK_WAIT), lab.details())
                self.assertTrue(wait_until(lambda: access_lines(log(), f"/{BOOT_FILE}"), STEP_WAIT), lab.details())
                self.assertTrue(wait_until(lambda: lab.serial().count("Access Denied") == 2, STEP_WAIT),
                                lab.details())
                time.sleep(REFUSAL_WAIT)
                self.assertEqual([line for line in served_lines(log()) if "/boot/" in line], [], lab.details())
                diagnosis = lab.clients()[0]["diagnosis"]
                self.assertTrue(diagnosis.startswith(refused), diagnosis)
                self.assertNotIn("BIOS", diagnosis)

    def test_ipxe_signed_with_an_enrolled_key_reaches_the_menu(self):
        lab = self.lab
        signed = sign_with_snakeoil(IPXE_EFI, lab.scratch)
        with self.boot("snakeoil", SNAKEOIL_FIRMWARE, {BOOT_FILE: signed}) as log:
            self.assertTrue(wait_until(lambda: f"TFTP completed {BOOT_FILE} to " in log(), FIRMWARE_WAIT),
                            lab.details())
            self.assertTrue(wait_until(lambda: f"boot {self.menu_url})" in log(), MENU_WAIT), lab.details())
            self.assertTrue(wait_until(lambda: access_lines(log(), X64_MENU), MENU_WAIT), lab.details())

if __name__ == "__main__":
    unittest.main()
