"""The dashboard as a person sees it: rendered by headless Chromium at desktop and phone widths,
for an empty server and a full one, with the screenshots kept as test artefacts."""

import json
import os
import subprocess
import unittest

from harness import InstallRoot, SERVER_IP

RENDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dashboard", "render.mjs")
ARTIFACTS = os.environ.get("TARNBECK_ARTIFACTS") or os.path.join(os.path.dirname(RENDER), "..", "..", "build",
                                                                   "e2e-artifacts")


def fill_catalog(root):
    for n in range(40):
        image = "image-%02d" % n
        root.write("data/http/images/%s/boot.wim" % image, b"W" * (n + 1))
        record = {"name": "Windows 11 Pro for Workstations 24H2 build %d" % n, "type": "windows_media",
                  "media_id": image, "media_bytes": 5_000_000_000 + n,
                  "editions": [{"index": i, "name": "Edition %d" % i} for i in range(1, 12)]}
        root.write("data/http/images/%s/image.json" % image, json.dumps(record))
    for n in range(20):
        report = {"server_received_utc": "2026-03-02T14:%02d:00Z" % n, "job_reference": "REPAIR-%05d" % n,
                  "computer_name": "WORKSHOP-BENCH-COMPUTER-WITH-A-LONG-NAME-%d" % n, "manufacturer": "Dell Inc.",
                  "model": "OptiPlex 7010 Micro Form Factor", "windows_caption": "Microsoft Windows 11 Pro",
                  "missing_drivers": ["PCI\\VEN_8086&DEV_%04d" % n]}
        root.write("data/deployments/report-%02d.json" % n, json.dumps(report))


class DashboardRenderingTest(unittest.TestCase):
    def render(self, name, fill):
        root = InstallRoot(config={"enable_proxy_dhcp": False, "enable_tftp": False})
        self.addCleanup(root.close)
        if fill:
            fill_catalog(root)
        process = root.start("--skip-download")
        self.addCleanup(root.interrupt, process)
        self.assertTrue(root.wait_for_log("Dashboard and HTTP boot server"), root.log_text())
        os.makedirs(ARTIFACTS, exist_ok=True)
        results = {}
        for width in (1280, 390):
            shot = os.path.join(ARTIFACTS, "dashboard-%s-%d.png" % (name, width))
            result = subprocess.run(["node", RENDER, "http://%s:%d/" % (SERVER_IP, root.config["http_port"]),
                                     str(width), shot], capture_output=True, text=True, timeout=90)
            self.assertEqual(result.returncode, 0, result.stderr)
            facts = json.loads(result.stdout.strip().splitlines()[-1])
            self.assertEqual(facts["status"], 200)
            self.assertLessEqual(facts["scrollWidth"], facts["clientWidth"], facts)
            self.assertEqual(facts["wider"], [], facts)
            self.assertEqual(facts["sections"], ["dashboard", "boot-library", "deployments", "tools"])
            self.assertEqual(facts["cards"], 8)
            self.assertTrue(os.path.getsize(shot) > 0)
            results[width] = facts
        return results

    def test_an_empty_server(self):
        for facts in self.render("empty", False).values():
            self.assertEqual((facts["libraryRows"], facts["reportRows"]), (1, 1))

    def test_a_full_server(self):
        for facts in self.render("full", True).values():
            self.assertEqual((facts["libraryRows"], facts["reportRows"]), (40, 10))


if __name__ == "__main__":
    unittest.main()
