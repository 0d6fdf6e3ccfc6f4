"""Real x64 UEFI firmware against the real engine on the bench of firmware_lab: OVMF in QEMU
(TCG) with its own network stack (no option ROM on the NIC) booting over UEFI HTTP Boot, and a PC
recorded for the firmware's own network driver booting snponly over PXE.

Debian's ipxe.efi and snponly.efi stand in for the iPXE project's programs at the places the
engine serves them from. Under Secure Boot, Debian's Microsoft-signed shim and its signed network
GRUB (unpacked by scripts/fetch-signed-boot.sh) stand in for the iPXE project's shim and the
ipxe.efi it loads.
"""

import re
import unittest
from contextlib import contextmanager

import harness
from firmware_lab import (FIRMWARE_WAIT, MENU_WAIT, MICROSOFT_FIRMWARE, PLAIN_FIRMWARE, STEP_WAIT, FirmwareLab,
                          access_lines, find_signed, wait_until)

FOLDER = "ipxeboot/x86_64-sb"
SHIM = f"{FOLDER}/ipxe-shim.efi"
IPXE = f"{FOLDER}/ipxe.efi"
SNPONLY_SHIM = f"{FOLDER}/snponly-shim.efi"
SNPONLY = f"{FOLDER}/snponly.efi"
IPXE_EFI = "/usr/lib/ipxe/ipxe.efi"
SNPONLY_EFI = "/usr/lib/ipxe/snponly.efi"
# Debian's shim loads this name from its own folder; the iPXE project's loads ipxe.efi there.
SHIM_SECOND_STAGE = "grubx64.efi"
X64_MENU = "/boot/menu.ipxe?platform=efi&arch=x86_64"
# OVMF tries PXE over IPv4, then over IPv6, before HTTP Boot: about two minutes of time-outs
# under TCG when nobody answers them.
HTTP_BOOT_FALLBACK_WAIT = 240
# PXE for x64 UEFI (7, 9) goes unanswered, so these PCs reach the engine only over HTTP Boot.
WITHOUT_X64_PXE = [0, 11]
# Each PC has a network card of its own, so one's boot record does not touch another's.
HTTP_BOOT_PC = "52:54:00:00:01:01"
SECURE_HTTP_BOOT_PC = "52:54:00:00:01:02"
SNPONLY_PC = "52:54:00:00:01:03"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def step_texts(client):
    return [step["text"] for step in client["steps"]]


@unittest.skipUnless(harness.in_private_namespace(), "needs the private network namespace of run_isolated.sh")
class HttpBoot(unittest.TestCase):
    """OVMF whose PXE requests go unanswered falls through to HTTP Boot and loads the boot program
    from the engine's HTTP service. One engine serves both cases; each boots a PC of its own."""

    @classmethod
    def setUpClass(cls):
        cls.lab = FirmwareLab(cls.addClassCleanup, default_route_on_uplink=False,
                              config={"supported_architectures": WITHOUT_X64_PXE})

    @contextmanager
    def boot(self, name, firmware, files, mac):
        self.lab.serve(files)
        with self.lab.booted(name, firmware, option_rom=False, add_cleanup=self.addCleanup, mac=mac) as log:
            yield log

    def test_firmware_http_boot_starts_ipxe_which_reaches_the_menu(self):
        lab = self.lab
        ipxe = read(IPXE_EFI)
        boot_url = f"{lab.http_base}/{SHIM}"
        with self.boot("http-boot", PLAIN_FIRMWARE, {SHIM: ipxe, IPXE: ipxe}, HTTP_BOOT_PC) as log:
            # PXE first: the firmware asks and is not answered.
            self.assertTrue(wait_until(lambda: f"PXE request ignored from {HTTP_BOOT_PC}: unsupported architecture 7"
                                       in log(), FIRMWARE_WAIT), lab.details())
            http_reply = f"HTTP Boot reply to {HTTP_BOOT_PC} (architecture 16, boot {boot_url})"
            self.assertTrue(wait_until(lambda: http_reply in log(), HTTP_BOOT_FALLBACK_WAIT), lab.details())
            # The firmware loads the program over HTTP, not TFTP, and starts it.
            self.assertTrue(wait_until(lambda: access_lines(log(), f"/{SHIM}"), STEP_WAIT), lab.details())
            self.assertNotIn("TFTP completed", log())
            self.assertTrue(wait_until(lambda: access_lines(log(), X64_MENU), MENU_WAIT), lab.details())
            self.assertTrue(lab.wait_for_serial("Bench memory test", STEP_WAIT), lab.details())
            lab.screendump("firmware-http-boot-menu")
            # iPXE asks as x64 UEFI, which PXE does not answer here, and is sent to the menu all
            # the same.
            self.assertIn(f"PXE reply to {HTTP_BOOT_PC} (architecture 7, boot {lab.http_base}{X64_MENU})", log())
            # The session: unanswered PXE, the HTTP form of the reply, the program over HTTP, iPXE.
            client = lab.client(HTTP_BOOT_PC)
            texts = step_texts(client)
            self.assertEqual((client["stage"], client["client"], client["diagnosis"]), ("menu", "ipxe", ""), client)
            self.assertEqual(client["boot_program"], SHIM, client)
            # iPXE asked with the PXE code; the PC is still named for how its firmware started it.
            self.assertEqual((client["architecture"], client["architecture_name"], client["http_boot"]),
                             (7, "x64 UEFI HTTP Boot", True), client)
            self.assertEqual(texts[0], "ProxyDHCP ignored: x64 UEFI (architecture 7) is not answered", client)
            reply = texts.index(f"ProxyDHCP reply: {boot_url}")
            self.assertRegex(texts[reply + 1], r"^HTTP ipxe-shim\.efi .* sent$")
            self.assertIn(f"ProxyDHCP reply to iPXE: {lab.http_base}{X64_MENU}", texts[reply + 2:])

    def test_secure_boot_shim_loads_its_second_stage_over_http(self):
        lab = self.lab
        grub = find_signed("grubnetx64.efi.signed")
        files = {SHIM: find_signed("shimx64.efi.signed"), f"{FOLDER}/{SHIM_SECOND_STAGE}": grub}
        boot_url = f"{lab.http_base}/{SHIM}"
        with self.boot("http-boot-shim", MICROSOFT_FIRMWARE, files, SECURE_HTTP_BOOT_PC) as log:
            http_reply = f"HTTP Boot reply to {SECURE_HTTP_BOOT_PC} (architecture 16, boot {boot_url})"
            self.assertTrue(wait_until(lambda: http_reply in log(), FIRMWARE_WAIT + HTTP_BOOT_FALLBACK_WAIT),
                            lab.details())
            self.assertTrue(wait_until(lambda: access_lines(log(), f"/{SHIM}"), STEP_WAIT), lab.details())
            # The shim, verified and started by the firmware, fetches its second stage over HTTP
            # from beside its own address (Debian's shim puts a second slash before the name).
            second_stage = re.compile(rf'"GET /{FOLDER}/+{re.escape(SHIM_SECOND_STAGE)} HTTP/1\.1" 200 -')
            self.assertTrue(wait_until(lambda: second_stage.search(log()), STEP_WAIT), lab.details())
            self.assertTrue(lab.wait_for_serial("Welcome to GRUB!", STEP_WAIT), lab.details())
            self.assertNotIn("TFTP completed", log())
            # Nothing asked as iPXE: the session stays the firmware's HTTP Boot.
            client = lab.client(SECURE_HTTP_BOOT_PC)
            self.assertEqual((client["architecture"], client["architecture_name"], client["client"]),
                             (16, "x64 UEFI HTTP Boot", "firmware"), client)
            self.assertIn(f"ProxyDHCP reply: {boot_url}", step_texts(client), client)


@unittest.skipUnless(harness.in_private_namespace(), "needs the private network namespace of run_isolated.sh")
class FirmwareDriver(unittest.TestCase):
    """A PC recorded for the firmware's own network driver, before the engine starts."""

    @classmethod
    def setUpClass(cls):
        def record(root):
            result = root.run("--client-boot", SNPONLY_PC, "snponly")
            if result.returncode != 0:
                raise AssertionError(result.stdout + result.stderr)

        cls.lab = FirmwareLab(cls.addClassCleanup, default_route_on_uplink=False, prepare=record)

    def test_pc_recorded_for_the_firmwares_driver_boots_snponly_to_the_menu(self):
        lab = self.lab
        ipxe, snponly = read(IPXE_EFI), read(SNPONLY_EFI)
        lab.serve({SHIM: ipxe, IPXE: ipxe, SNPONLY_SHIM: snponly, SNPONLY: snponly})
        with lab.booted("snponly", PLAIN_FIRMWARE, False, self.addCleanup, SNPONLY_PC) as log:
            self.assertTrue(wait_until(lambda: f"PXE reply to {SNPONLY_PC} (architecture 7, boot {SNPONLY_SHIM})"
                                       in log(), FIRMWARE_WAIT), lab.details())
            self.assertTrue(wait_until(lambda: f"TFTP completed {SNPONLY_SHIM} to " in log(), STEP_WAIT),
                            lab.details())
            self.assertRegex(log(), rf"TFTP 10\.97\.0\.\d+:\d+ requested {re.escape(SNPONLY_SHIM)} "
                                    rf"\({len(snponly)} bytes\)")
            menu_url = f"{lab.http_base}{X64_MENU}"
            self.assertTrue(wait_until(lambda: f"boot {menu_url})" in log(), MENU_WAIT), lab.details())
            self.assertTrue(wait_until(lambda: access_lines(log(), X64_MENU), MENU_WAIT), lab.details())
            self.assertTrue(lab.wait_for_serial("Bench memory test", STEP_WAIT), lab.details())
            lab.screendump("firmware-snponly-menu")
            self.assertNotIn(f"requested {SHIM}", log())
            client = lab.client(SNPONLY_PC)
            self.assertEqual((client["boot_program"], client["boot_program_reason"], client["client"]),
                             (SNPONLY_SHIM, "set with tarnbeck --client-boot snponly", "ipxe"), client)


if __name__ == "__main__":
    unittest.main()
