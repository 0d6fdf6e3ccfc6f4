"""Legacy BIOS and ARM64 UEFI firmware against the real engine on the bench of firmware_lab: one
engine serves both kinds of PC, as it does a workshop's mixed cart.

BIOS: SeaBIOS (QEMU's default BIOS) with Debian's iPXE option ROM on the NIC, which is itself
iPXE and goes straight to the menu. Debian's undionly.kpxe stands in for the iPXE project's BIOS
program at the place the engine serves it from; the test starts it from the shell of the menu
by typing on the VM's keyboard, since the ROM draws on the VGA screen only.

ARM64: AAVMF (EDK2 for QEMU's virt machine) with Secure Boot on and Microsoft's keys. Debian's
Microsoft-signed shimaa64 and its signed network GRUB (unpacked by scripts/fetch-signed-boot.sh)
stand in for the iPXE project's ARM64 shim and the ipxe.efi it loads.
"""

import re
import socket
import unittest

import harness
from firmware_lab import (ARM64_MICROSOFT_FIRMWARE, BIOS_FIRMWARE, FIRMWARE_WAIT, MENU_WAIT, SERVER_BENCH_IP,
                          STEP_WAIT, FirmwareLab, access_lines, find_signed, wait_until)
from test_proxy_dhcp import BIOS_CLASS, CLIENT_ID, parse_options, pxe_request

BIOS_BOOT_FILE = "ipxeboot/bios/undionly.kpxe"
UNDIONLY = "/usr/lib/ipxe/undionly.kpxe"
BIOS_MENU = "/boot/menu.ipxe?platform=pcbios&arch=i386"
ARM64_BOOT_FILE = "ipxeboot/arm64-sb/ipxe-shim.efi"
# Debian's ARM64 shim loads this name from its own folder.
ARM64_SECOND_STAGE = "ipxeboot/arm64-sb/grubaa64.efi"
# AAVMF under TCG reaches its PXE client within seconds here; a busy CI machine may take longer.
ARM64_FIRMWARE_WAIT = 120
# Each PC of the cart has a network card of its own.
BIOS_PC = "52:54:00:00:00:01"
ARM64_PC = "52:54:00:00:00:02"


@unittest.skipUnless(harness.in_private_namespace(), "needs the private network namespace of run_isolated.sh")
class MixedCart(unittest.TestCase):
    """One engine with the BIOS program and the ARM64 boot programs installed; each case boots a
    client of its own and reads the engine log from its start."""

    @classmethod
    def setUpClass(cls):
        cls.lab = FirmwareLab(cls.addClassCleanup, default_route_on_uplink=False)
        with open(UNDIONLY, "rb") as f:
            cls.undionly = f.read()
        cls.grub = find_signed("grubnetaa64.efi.signed")
        cls.shim = find_signed("shimaa64.efi.signed")
        cls.files = {BIOS_BOOT_FILE: cls.undionly, ARM64_BOOT_FILE: cls.shim, ARM64_SECOND_STAGE: cls.grub}
        cls.lab.serve(cls.files)

    def test_stock_bios_rom_request_gets_the_bios_program(self):
        # As an Intel PXE ROM in a BIOS PC asks: architecture 0, no iPXE user class.
        lab = self.lab
        xid, request = pxe_request(architecture=0, vendor_class=BIOS_CLASS)
        replies = [reply for source, reply in lab.bench_request(request)
                   if source == SERVER_BENCH_IP and reply[4:8] == xid]
        self.assertEqual(len(replies), 1, lab.details())
        reply = replies[0]
        options = parse_options(reply)
        self.assertEqual(options[67], BIOS_BOOT_FILE.encode())
        self.assertEqual(reply[108:236].rstrip(b"\0"), BIOS_BOOT_FILE.encode())
        self.assertEqual(reply[20:24], socket.inet_aton(SERVER_BENCH_IP))
        self.assertEqual((options[53], options[60], options[93]), (b"\x02", b"PXEClient", b"\x00\x00"))
        self.assertIn(f"PXE reply to {CLIENT_ID} (architecture 0, boot {BIOS_BOOT_FILE})", lab.log())

    def test_bios_ipxe_rom_reaches_the_menu_and_the_served_bios_program_runs(self):
        lab = self.lab
        menu_reply = f"(architecture 0, boot {lab.http_base}{BIOS_MENU})"
        # The NIC keeps QEMU's own ROM, Debian's ipxe-qemu efi-virtio.rom: iPXE's BIOS image
        # beside its UEFI driver, and SeaBIOS runs the BIOS one. QEMU fits the PCI IDs in the
        # ROM to the NIC only for its own ROM: named explicitly, that ROM or the BIOS-only
        # pxe-virtio.rom does not start, and the PC boots from its disks.
        with lab.booted("bios", BIOS_FIRMWARE, True, self.addCleanup, BIOS_PC) as log:
            # The ROM's iPXE asks as iPXE and is sent to the menu for BIOS clients.
            self.assertTrue(wait_until(lambda: f"PXE reply to {BIOS_PC} {menu_reply}" in log(), FIRMWARE_WAIT),
                            self.details())
            self.assertTrue(wait_until(lambda: access_lines(log(), BIOS_MENU), MENU_WAIT), self.details())
            self.assertTrue(lab.wait_for_screen("Advanced iPXE command shell", STEP_WAIT), self.details())
            # A BIOS PC cannot start a UEFI program.
            self.assertNotIn("Bench memory test", lab.screen_text())
            lab.screendump("firmware-bios-menu")

            # The menu's shell item, then the BIOS program from the engine's TFTP root.
            lab.type_keys("s")
            self.assertTrue(lab.wait_for_screen(r"(?m)^iPXE>$", STEP_WAIT), self.details())
            lab.type_keys(f"chain tftp://{SERVER_BENCH_IP}/{BIOS_BOOT_FILE}\n")
            completed = f"TFTP completed {BIOS_BOOT_FILE} to "
            self.assertTrue(wait_until(lambda: completed in log(), STEP_WAIT), self.details())
            self.assertRegex(log(), rf"TFTP 10\.97\.0\.\d+:\d+ requested {re.escape(BIOS_BOOT_FILE)} "
                                    rf"\({len(self.undionly)} bytes\)")

            # undionly.kpxe runs: the ROM's iPXE has handed over to it, so the iPXE that asks
            # again and loads the menu is the served one, on the ROM's PXE stack.
            def after_program():
                return log().split(completed, 1)[1]
            self.assertTrue(wait_until(lambda: menu_reply in after_program(), STEP_WAIT), self.details())
            self.assertTrue(wait_until(lambda: access_lines(after_program().split(menu_reply, 1)[1], BIOS_MENU),
                                       MENU_WAIT), self.details())
            lab.screendump("firmware-bios-undionly-menu")
            client = lab.client(BIOS_PC)
            self.assertEqual((client["architecture"], client["architecture_name"], client["client"]),
                             (0, "BIOS", "ipxe"), client)

    def test_arm64_secure_boot_starts_the_signed_shim_and_its_second_stage(self):
        lab = self.lab
        with lab.booted("arm64", ARM64_MICROSOFT_FIRMWARE, False, self.addCleanup, ARM64_PC) as log:
            self.assertTrue(wait_until(lambda: f"PXE reply to {ARM64_PC} (architecture 11, boot {ARM64_BOOT_FILE})"
                                       in log(), ARM64_FIRMWARE_WAIT), lab.details())
            self.assertTrue(wait_until(lambda: f"TFTP completed {ARM64_BOOT_FILE} to " in log(), STEP_WAIT),
                            lab.details())
            # The firmware took the boot file from the engine's reply.
            self.assertIn(f"NBP filename is {ARM64_BOOT_FILE}", lab.serial())
            # The shim, verified and started by the firmware, asks for its second stage beside
            # its own path, and that one passes the shim's check of Debian's signature.
            self.assertTrue(wait_until(lambda: f"TFTP completed {ARM64_SECOND_STAGE} to " in log(), STEP_WAIT * 2),
                            lab.details())
            self.assertRegex(log(), rf"TFTP 10\.97\.0\.\d+:\d+ requested {re.escape(ARM64_SECOND_STAGE)} "
                                    rf"\({len(self.grub)} bytes\)")
            self.assertTrue(lab.wait_for_serial("Welcome to GRUB!", STEP_WAIT * 2), lab.details())
            client = lab.client(ARM64_PC)
            self.assertEqual((client["architecture"], client["architecture_name"]), (11, "ARM64 UEFI"), client)

    def test_arm64_secure_boot_refuses_a_shim_whose_signature_does_not_match(self):
        # The same shim with one byte of its code changed: the firmware that enforces Secure
        # Boot refuses it, so the case above ran with the signature checked.
        lab = self.lab
        tampered = bytearray(self.shim)
        tampered[len(tampered) // 2] ^= 0xFF
        lab.serve({**self.files, ARM64_BOOT_FILE: bytes(tampered)})
        self.addCleanup(lab.serve, self.files)
        with lab.booted("arm64-tampered", ARM64_MICROSOFT_FIRMWARE, False, self.addCleanup, ARM64_PC) as log:
            self.assertTrue(wait_until(lambda: f"TFTP completed {ARM64_BOOT_FILE} to " in log(), ARM64_FIRMWARE_WAIT),
                            lab.details())
            self.assertTrue(lab.wait_for_serial("Access Denied", STEP_WAIT), lab.details())
            self.assertNotIn(ARM64_SECOND_STAGE, log())

    def details(self):
        """The lab's failure details with the VGA screen, where the BIOS programs write."""
        try:
            screen = self.lab.screen_text()
        except OSError:
            screen = "(the VM has ended)"
        return f"{self.lab.details()}\n--- screen ---\n{screen}"


if __name__ == "__main__":
    unittest.main()
