"""Deployment reports through real clients: the upload with its checks, the token-protected feed,
the stored files and the integration details."""

import concurrent.futures
import json
import os
import re
import socket
import subprocess
import time
import unittest

from harness import InstallRoot, SERVER_IP, in_private_namespace
from test_http import raw_request

TOKEN = "Report-Token-For-The-Feed-0123456789"


class DeploymentReportsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = InstallRoot(config={"enable_proxy_dhcp": False, "enable_tftp": False, "report_token": TOKEN})
        cls.port = cls.root.config["http_port"]
        cls.process = cls.root.start("--skip-download")
        if not cls.root.wait_for_log("Dashboard and HTTP boot server"):
            cls.root.close()
            raise AssertionError("the HTTP service did not start: " + cls.root.log_text())

    @classmethod
    def tearDownClass(cls):
        code, out, _ = cls.root.interrupt(cls.process)
        cls.root.close()
        assert code == 0, out

    def url(self, path):
        return "http://%s:%d%s" % (SERVER_IP, self.port, path)

    def upload(self, body, *headers):
        result = subprocess.run(["curl", "-sS", "--max-time", "20", "-w", "\n%{http_code}", "-X", "POST",
                                 "--data-binary", "@-", *[a for h in headers for a in ("-H", h)],
                                 self.url("/api/deployments/report")],
                                input=body, capture_output=True, timeout=30)
        text, _, code = result.stdout.decode("utf-8", "replace").rpartition("\n")
        return int(code), text

    def feed(self, *options):
        result = subprocess.run(["curl", "-sS", "--max-time", "20", "-w", "\n%{http_code}", *options],
                                capture_output=True, timeout=30)
        text, _, code = result.stdout.decode().rpartition("\n")
        return int(code), text

    def test_a_report_is_stored_with_the_server_fields_and_listed_in_the_feed(self):
        report = {"computer_name": "Bench PC 7", "job_reference": "T-42", "report_id": "forged",
                  "client_ip": "203.0.113.9", "missing_drivers": []}
        code, text = self.upload(json.dumps(report).encode(), "X-Tarnbeck-Token: " + TOKEN,
                                 "Content-Type: application/json")
        self.assertEqual(code, 201, text)
        answer = json.loads(text)
        self.assertEqual(answer["accepted"], True)
        self.assertRegex(answer["id"], r"^\d{8}-\d{6}-bench-pc-7-[0-9a-f]{6}$")
        with open(self.root.file("data", "deployments", answer["id"] + ".json"), encoding="utf-8") as f:
            stored = json.load(f)
        self.assertEqual(stored["report_id"], answer["id"])
        self.assertEqual(stored["client_ip"], SERVER_IP)
        self.assertRegex(stored["server_received_utc"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertIn("Deployment report %s received from %s (Bench PC 7 / T-42)" % (answer["id"], SERVER_IP),
                      self.root.log_text())

        code, text = self.feed("-H", "X-Tarnbeck-Token: " + TOKEN, self.url("/api/deployments"))
        self.assertEqual(code, 200)
        ids = [r["report_id"] for r in json.loads(text)["reports"]]
        self.assertIn(answer["id"], ids)
        self.assertEqual(self.feed(self.url("/api/deployments?token=" + TOKEN))[0], 200)
        status = json.loads(self.feed(self.url("/api/status"))[1])
        self.assertGreaterEqual(status["report_count"], 1)
        self.assertEqual(status["recent_reports"][0]["report_file"], status["recent_reports"][0]["report_id"] + ".json")

    def test_feed_token_rules(self):
        cases = [
            ([self.url("/api/deployments")], 403),
            ([self.url("/api/deployments?token=")], 403),
            ([self.url("/api/deployments?token=" + TOKEN[:-1])], 403),
            (["-H", "X-Tarnbeck-Token: wrong-but-not-empty", self.url("/api/deployments?token=" + TOKEN)], 403),
            (["-H", "X-Tarnbeck-Token:", self.url("/api/deployments?token=" + TOKEN)], 200),
        ]
        for options, expected in cases:
            self.assertEqual(self.feed(*options)[0], expected, options)
        self.assertNotIn(TOKEN, self.root.log_text())

    def test_upload_checks_in_order(self):
        good = "X-Tarnbeck-Token: " + TOKEN
        cases = [
            (b'{"a": 1}', ["X-Tarnbeck-Token: nope"], "HTTP/1.0 403 Invalid report token"),
            (b"{", [good], "HTTP/1.0 413 Deployment report is too large"),
            (b"[]", [good], "HTTP/1.0 400 Deployment report must be a JSON object"),
            (b"{nope}", [good], "HTTP/1.0 400 Deployment report must be valid JSON"),
            (b'{"a": "\xff"}', [good], "HTTP/1.0 400 Deployment report must be valid JSON"),
            (b'{"computer_name": "X", "n": 1e999}', [good], "HTTP/1.0 400 Deployment report must be valid JSON"),
            # Nesting this deep would take the engine down when the report is written out.
            (b'{"a":' * 300000 + b"1" + b"}" * 300000, [good], "HTTP/1.0 400 Deployment report must be valid JSON"),
        ]
        for body, headers, status in cases:
            request = ("POST /api/deployments/report HTTP/1.0\r\nContent-Length: %d\r\n" % len(body)).encode()
            request += "".join(h + "\r\n" for h in headers).encode() + b"\r\n" + body
            self.assertEqual(raw_request(self.port, request)[0], status, body)
        too_large = ("POST /api/deployments/report HTTP/1.0\r\nContent-Length: 2097153\r\n%s\r\n\r\n" % good).encode()
        self.assertEqual(raw_request(self.port, too_large)[0], "HTTP/1.0 413 Deployment report is too large")
        bom = b"\xef\xbb\xbf" + json.dumps({"computer_name": "BOM PC"}).encode()
        self.assertEqual(self.upload(bom, good)[0], 201)
        self.assertEqual(raw_request(self.port, b"POST /api/other HTTP/1.0\r\nContent-Length: 0\r\n\r\n")[0],
                         "HTTP/1.0 404 Endpoint not found")

    def test_fifty_parallel_uploads_are_all_stored_whole(self):
        bodies = [json.dumps({"computer_name": "Parallel %d" % n, "job_reference": "P-%d" % n,
                              "padding": "x" * (1000 * n)}).encode() for n in range(50)]
        # All from one address: at most its 16 connections at once, or a slow machine meets the
        # per-address limit (503) while earlier uploads are still being stored.
        with concurrent.futures.ThreadPoolExecutor(max_workers=16) as pool:
            answers = list(pool.map(lambda body: self.upload(body, "X-Tarnbeck-Token: " + TOKEN), bodies))
        self.assertEqual([code for code, _ in answers], [201] * 50)
        ids = [json.loads(text)["id"] for _, text in answers]
        self.assertEqual(len(set(ids)), 50)
        for n, report_id in enumerate(ids):
            with open(self.root.file("data", "deployments", report_id + ".json"), encoding="utf-8") as f:
                stored = json.load(f)
            self.assertEqual((stored["job_reference"], len(stored["padding"])), ("P-%d" % n, 1000 * n))

    @unittest.skipUnless(in_private_namespace(), "needs the private mount namespace of run_isolated.sh")
    def test_an_unwritable_reports_folder_ends_the_upload_without_an_answer(self):
        folder = self.root.file("data", "deployments")
        before = sorted(os.listdir(folder))
        subprocess.run(["mount", "--bind", folder, folder], check=True)
        self.addCleanup(subprocess.run, ["umount", folder], check=True)
        subprocess.run(["mount", "-o", "remount,ro,bind", folder], check=True)
        body = json.dumps({"computer_name": "Read Only"}).encode()
        request = ("POST /api/deployments/report HTTP/1.0\r\nContent-Length: %d\r\nX-Tarnbeck-Token: %s\r\n\r\n"
                   % (len(body), TOKEN)).encode() + body
        status, _, _ = raw_request(self.port, request)
        self.assertEqual(status, "")  # closed without an answer
        self.assertEqual(sorted(os.listdir(folder)), before)
        self.assertEqual(self.feed("-H", "X-Tarnbeck-Token: " + TOKEN, self.url("/api/deployments"))[0], 200)

    @unittest.skipUnless(in_private_namespace(), "needs the private mount namespace of run_isolated.sh")
    def test_a_full_disk_leaves_no_partial_report(self):
        folder = self.root.file("data", "deployments")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", folder], check=True)
        self.addCleanup(subprocess.run, ["umount", folder], check=True)
        body = json.dumps({"computer_name": "Full Disk", "padding": "x" * 200_000}).encode()
        request = ("POST /api/deployments/report HTTP/1.0\r\nContent-Length: %d\r\nX-Tarnbeck-Token: %s\r\n\r\n"
                   % (len(body), TOKEN)).encode() + body
        self.assertEqual(raw_request(self.port, request)[0], "")  # closed without an answer
        self.assertEqual(os.listdir(folder), [])
        self.assertEqual(json.loads(self.feed("-H", "X-Tarnbeck-Token: " + TOKEN, self.url("/api/deployments"))[1]),
                         {"reports": []})

    @unittest.skipUnless(in_private_namespace(), "needs the private namespace of run_isolated.sh")
    def test_killing_the_engine_mid_write_never_leaves_a_broken_report(self):
        root = InstallRoot(config={"enable_proxy_dhcp": False, "enable_tftp": False, "report_token": TOKEN})
        self.addCleanup(root.close)
        body = json.dumps({"computer_name": "Killed", "padding": "y" * 1_500_000}).encode()
        request = ("POST /api/deployments/report HTTP/1.0\r\nContent-Length: %d\r\nX-Tarnbeck-Token: %s\r\n\r\n"
                   % (len(body), TOKEN)).encode() + body
        port = root.config["http_port"]
        for attempt in range(8):
            process = root.start("--skip-download")
            self.assertTrue(root.wait_for_log("Dashboard and HTTP boot server", timeout=10))
            with socket.create_connection((SERVER_IP, port), timeout=10) as connection:
                connection.sendall(request)
                time.sleep(0.002 * attempt)
                process.kill()
                process.communicate(timeout=10)
            os.remove(root.file("logs", "tarnbeck.log"))
        folder = root.file("data", "deployments")
        for name in os.listdir(folder):
            if name.endswith(".json"):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    self.assertEqual(json.load(f)["computer_name"], "Killed")

    def test_show_integration_prints_the_feed_and_token(self):
        result = self.root.run("--show-integration")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout,
                         "\nHalcrest Suite - Tarnbeck local integration\n\n"
                         "Deployment feed: http://%s:%d/api/deployments\n"
                         "Authentication header: X-Tarnbeck-Token\n"
                         "Token: %s\n\n"
                         "Keep this token private. Halcrest will use it to retrieve deployment reports.\n"
                         % (SERVER_IP, self.port, TOKEN))


if __name__ == "__main__":
    unittest.main()
