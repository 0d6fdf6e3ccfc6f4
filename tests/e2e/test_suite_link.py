"""The suite link through real peers: several engines, each linked (or not) to a small suite web
service on loopback, synchronise jobs on their worker while the boot menu, the job routes and
the setup script are fetched over HTTP, and forward the reports of jobs."""

import json
import os
import subprocess
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from harness import InstallRoot, SERVER_IP, free_port

REPORT_TOKEN = "Report-Token-For-The-Suite-Link-0123"
WAITING = "Halcrest synchronisation is waiting for Suite Link. Checked: "
# The worker makes its first pass 4 s after start and then one every 10 s (the shortest interval).
SECOND_PASS = 4 + 10


class FakeSuite:
    """The suite's REST API on 127.0.0.1. Each connection token has its own behaviour: a function
    (action, request body) -> (status, content type, body bytes). Every call is recorded."""

    def __init__(self, port=0):
        self.lock = threading.Lock()
        self.calls = []
        self.behaviours = {}
        suite = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = json.loads(self.rfile.read(length))
                token = self.headers.get("X-Halcrest-Suite-Token", "")
                action = self.path.rsplit("/", 1)[-1]
                with suite.lock:
                    suite.calls.append({"token": token, "action": action, "path": self.path, "body": body,
                                        "agent": self.headers.get("User-Agent")})
                    behaviour = suite.behaviours.get(token)
                status, content_type, data = behaviour(action, body) if behaviour else (403, "text/plain", b"no")
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                try:
                    self.wfile.write(data)
                except OSError:  # a client that stops reading past its limit
                    pass

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        self.thread.start()

    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def calls_of(self, token, action):
        with self.lock:
            return [call for call in self.calls if call["token"] == token and call["action"] == action]

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=10)


def answer(value, status=200, content_type="application/json"):
    return status, content_type, value if isinstance(value, bytes) else json.dumps(value).encode()


def job(n, **members):
    return {"job_id": "job-%d" % n, "profile_id": "shop-pc", "ticket_number": "T-%d" % n, **members}


class BusySuite:
    """150 jobs, some of them invalid, and the statuses that clients reported."""

    def __init__(self):
        self.statuses = {}
        self.jobs = [job(n) for n in range(150)]
        self.jobs[1]["job_id"] = "ab"
        self.jobs[2]["profile_id"] = "has space"
        self.jobs[3]["status"] = "booting"
        self.jobs[4]["profile_id"] = "deleted-profile"
        self.jobs[5].update(wipe_disk0=True, customer_name="Ann", profile_name="Win 11", repair_id=77)

    def __call__(self, action, body):
        if action == "job-status":
            self.statuses[body["job_id"]] = body["status"]
        if action == "sync":
            return answer({"jobs": [dict(j, status=self.statuses.get(j["job_id"], j.get("status", "queued")))
                                    for j in self.jobs]})
        return answer({"ok": True})


class SuiteLinkTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.suite = FakeSuite()
        cls.late_port = free_port()  # the suite that is unreachable at first
        cls.late_suite = None
        cls.roots = {}
        cls.processes = {}
        cls.suite.behaviours.update({
            "token-busy-0123456789": BusySuite(),
            "token-error-0123456789": lambda action, body: answer(
                b"<html><head><title>500 Internal Server Error</title></head><body>" + b"x" * 500 + b"</body></html>",
                500, "text/html"),
            "token-large-0123456789": lambda action, body: answer(
                b'{"jobs": [' + b",".join([b'{"job_id": "job-1234", "profile_id": "shop-pc"}'] * 50000) + b"]}"),
            "token-empty-0123456789": lambda action, body: answer({"jobs": []}),
        })
        try:
            for name, site, token in [("busy", cls.suite.url(), "token-busy-0123456789"),
                                      ("error", cls.suite.url() + "/", "token-error-0123456789"),
                                      ("large", cls.suite.url(), "token-large-0123456789"),
                                      ("empty", cls.suite.url(), "token-empty-0123456789"),
                                      ("late", "http://127.0.0.1:%d" % cls.late_port, "token-late-0123456789"),
                                      ("unlinked", None, None)]:
                cls.start_engine(name, site, token)
            cls.started = time.monotonic()
            for name, root in cls.roots.items():
                if not root.wait_for_log("Halcrest synchronisation worker started; interval 10 seconds"):
                    raise AssertionError("%s: the sync worker did not start: %s" % (name, root.log_text()))
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start_engine(cls, name, site, token):
        root = InstallRoot(config={"enable_proxy_dhcp": False, "enable_tftp": False, "report_token": REPORT_TOKEN,
                                   "halcrest_sync_interval_seconds": 1})
        cls.roots[name] = root
        root.write("data/http/images/win11/boot.wim", b"B" * 100)
        root.write("data/http/images/win11/image.json", json.dumps(
            {"name": "Windows 11", "type": "windows_media", "media_id": "win11"}))
        root.write("data/profiles/shop-pc/profile.json", json.dumps(
            {"name": "Shop PC", "media_id": "win11", "edition_index": 6, "job_reference": "OWN-1"}))
        root.write("data/profiles/shop-pc/autounattend.xml", "<unattend/>")
        if site:
            root.write("link.json", json.dumps({"site_url": site, "installation_id": "{inst-%s}" % name,
                                                "connection_token": token, "site_name": "Main Street"}))
        environment = {"PROGRAMDATA": root.file("ProgramData"), "LOCALAPPDATA": "", "APPDATA": ""}
        cls.processes[name] = root.start("--skip-download", env=environment)

    @classmethod
    def tearDownClass(cls):
        failures = []
        for name, process in cls.processes.items():
            code, out, _ = cls.roots[name].interrupt(process)
            if code != 0:
                failures.append("%s ended with %d: %s" % (name, code, out))
        for root in cls.roots.values():
            root.close()
        for suite in (cls.suite, cls.late_suite):
            if suite:
                suite.close()
        assert not failures, failures

    def get(self, name, path, method="GET"):
        port = self.roots[name].config["http_port"]
        request = ["-I"] if method == "HEAD" else ["-X", method]
        result = subprocess.run(["curl", "-sS", "--max-time", "20", *request, "-w", "\n%{http_code}",
                                 "http://%s:%d%s" % (SERVER_IP, port, path)], capture_output=True, timeout=30)
        text, _, code = result.stdout.decode("utf-8", "replace").rpartition("\n")
        return int(code), text

    def status(self, name):
        return json.loads(self.get(name, "/api/status")[1])

    def upload(self, name, report):
        port = self.roots[name].config["http_port"]
        result = subprocess.run(["curl", "-sS", "--max-time", "20", "-X", "POST", "--data-binary", "@-",
                                 "-H", "X-Tarnbeck-Token: " + REPORT_TOKEN,
                                 "http://%s:%d/api/deployments/report" % (SERVER_IP, port)],
                                input=json.dumps(report).encode(), capture_output=True, timeout=30)
        return json.loads(result.stdout)["id"]

    def stored_report(self, name, report_id):
        return json.loads(self.roots[name].read("data/deployments/%s.json" % report_id))

    def wait_until(self, condition, timeout=20, message=""):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.1)
        self.fail(message or "condition not met in %d s" % timeout)

    def synchronised(self, name):
        root = self.roots[name]
        self.assertTrue(root.wait_for_log("Halcrest synchronisation completed", timeout=20), root.log_text())

    def test_jobs_reach_the_menu_and_the_job_routes_report_their_progress(self):
        self.synchronised("busy")
        suite, token = self.suite.behaviours["token-busy-0123456789"], "token-busy-0123456789"
        self.assertIn("Halcrest synchronisation completed: 1 profile(s), 150 queued job(s)",
                      self.roots["busy"].log_text())
        sync = self.suite.calls_of(token, "sync")[0]
        self.assertEqual(sync["path"], "/wp-json/halcrest/v1/tarnbeck/sync")
        self.assertEqual(sync["body"]["installation_id"], "inst-busy")
        self.assertEqual(sync["body"]["server_ip"], SERVER_IP)
        self.assertEqual([p["profile_id"] for p in sync["body"]["profiles"]], ["shop-pc"])
        self.assertEqual(sync["agent"], "Tarnbeck/0.8.13")
        cache = json.loads(self.roots["busy"].read("data/halcrest/jobs.json"))
        # The first 100 entries less the two with invalid IDs; the booting job is stored.
        self.assertEqual(len(cache["jobs"]), 98)

        code, menu = self.get("busy", "/boot/menu.ipxe")
        self.assertEqual(code, 200)
        lines = menu.split("\n")
        heading = lines.index("item --gap -- HALCREST DEPLOYMENT JOBS")
        self.assertEqual(lines[heading + 1], "item job-job-0  T-0 - shop-pc")
        self.assertIn("item job-job-5  ERASE DISK 0 - T-5 - Ann - Win 11", lines)
        for absent in ("job-ab", "job-job-2 ", "job-job-3 ", "job-job-4 ", "job-job-100 "):
            self.assertNotIn("item " + absent, menu)
        self.assertIn(":job-job-5\nchain ${tarnbeck-base}/boot/halcrest-job/job-5.ipxe || goto failed\n", menu)
        status = self.status("busy")
        self.assertEqual(status["halcrest_sync"]["connected"], True)
        self.assertEqual(status["halcrest_sync"]["job_count"], 150)
        self.assertEqual(status["halcrest_sync"]["site_name"], "Main Street")
        self.assertEqual(status["halcrest_job_count"], 96)

        code, script = self.get("busy", "/boot/halcrest-job/job-5.ipxe")
        self.assertEqual(code, 200, script)
        self.assertIn("/boot/inject/win11/tarnbeck-setup.cmd?job=job-5 tarnbeck-setup.cmd\n", script)
        self.assertIn("/boot/halcrest-job/job-5/autounattend.xml autounattend.xml\n", script)
        booting = self.suite.calls_of(token, "job-status")[0]["body"]
        self.assertEqual(booting, {"installation_id": "inst-busy", "job_id": "job-5", "status": "booting",
                                   "message": "PXE client %s selected this deployment." % SERVER_IP})
        self.assertNotIn("item job-job-5 ", self.get("busy", "/boot/menu.ipxe")[1])
        # HEAD takes the same route, side effects included.
        self.assertEqual(self.get("busy", "/boot/halcrest-job/job-8.ipxe", "HEAD")[0], 200)
        self.assertEqual(self.suite.calls_of(token, "job-status")[1]["body"]["job_id"], "job-8")

        interactive = self.get("busy", "/boot/inject/win11/tarnbeck-setup.cmd")[1]
        code, setup = self.get("busy", "/boot/inject/win11/tarnbeck-setup.cmd?job=job-6")
        self.assertEqual(code, 200)
        self.assertNotEqual(setup, interactive)
        self.assertEqual(self.suite.calls_of(token, "job-status")[2]["body"],
                         {"installation_id": "inst-busy", "job_id": "job-6", "status": "installing",
                          "message": "Windows Setup started from the Tarnbeck network share."})
        self.assertEqual(self.get("busy", "/boot/inject/win11/tarnbeck-setup.cmd?job=job-999")[1], interactive)
        self.assertEqual(len(self.suite.calls_of(token, "job-status")), 3)

        code, page = self.get("busy", "/boot/halcrest-job/job-999.ipxe")
        self.assertEqual(code, 404)
        self.assertIn("Halcrest deployment job not found", page)
        code, page = self.get("busy", "/boot/halcrest-job/job-4.ipxe")
        self.assertEqual(code, 404)
        self.assertIn("The deployment profile or Windows media is no longer available", page)

        code, answer_file = self.get("busy", "/boot/halcrest-job/job-5/autounattend.xml")
        self.assertEqual(code, 200, answer_file)
        self.assertIn("<unattend", answer_file)
        code, script = self.get("busy", "/boot/halcrest-job/job-5/postinstall.ps1")
        self.assertEqual(code, 200, script)
        self.assertIn("job-5", script)
        self.assertIn("77", script)
        for path in ("/boot/halcrest-job/job-999/autounattend.xml", "/boot/halcrest-job/job-4/postinstall.ps1"):
            code, page = self.get("busy", path)
            self.assertEqual(code, 404, path)
            self.assertIn("Halcrest deployment job not found", page)

        report_id = self.upload("busy", {"computer_name": "PC-7", "halcrest_job_id": "job-7"})
        self.wait_until(lambda: "halcrest_forwarded_utc" in self.stored_report("busy", report_id))
        forwarded = self.suite.calls_of(token, "report")
        self.assertEqual(len(forwarded), 1)
        self.assertEqual(forwarded[0]["body"]["job_id"], "job-7")
        self.assertEqual(forwarded[0]["body"]["report"]["report_id"], report_id)
        self.assertTrue(self.roots["busy"].wait_for_log(
            "Deployment report %s forwarded to Halcrest job job-7" % report_id))
        without_job = self.upload("busy", {"computer_name": "PC-8"})
        time.sleep(0.5)
        self.assertNotIn("halcrest_forwarded_utc", self.stored_report("busy", without_job))
        self.assertEqual(len(self.suite.calls_of(token, "report")), 1)

    def test_failed_answers_are_recorded_and_logged(self):
        cases = [("error", "Halcrest returned HTTP 500: <html><head><title>500 Internal Server Error</title>"),
                 ("large", "Halcrest returned an invalid JSON response")]
        for name, message in cases:
            with self.subTest(name=name):
                root = self.roots[name]
                self.assertTrue(root.wait_for_log("Halcrest synchronisation failed: " + message, timeout=20),
                                root.log_text())
                sync = self.status(name)["halcrest_sync"]
                self.assertEqual(sync["connected"], False)
                self.assertTrue(sync["last_error"].startswith(message), sync["last_error"])
                self.assertLessEqual(len(sync["last_error"]), 500)
                self.assertNotIn("HALCREST DEPLOYMENT JOBS", self.get(name, "/boot/menu.ipxe")[1])

    def test_an_empty_job_list_leaves_no_job_section(self):
        self.synchronised("empty")
        status = self.status("empty")
        self.assertEqual(status["halcrest_sync"]["connected"], True)
        self.assertEqual(status["halcrest_sync"]["job_count"], 0)
        self.assertEqual(status["halcrest_job_count"], 0)
        self.assertNotIn("HALCREST DEPLOYMENT JOBS", self.get("empty", "/boot/menu.ipxe")[1])

    def test_an_unreachable_suite_keeps_reports_pending_until_it_is_back(self):
        root = self.roots["late"]
        self.assertTrue(root.wait_for_log("Halcrest synchronisation failed: Halcrest connection failed: ", timeout=20),
                        root.log_text())
        self.assertTrue(self.status("late")["halcrest_sync"]["last_error"].startswith("Halcrest connection failed: "))
        report_id = self.upload("late", {"computer_name": "PC-9", "halcrest_job_id": "job-9"})
        self.wait_until(lambda: "halcrest_forward_error" in self.stored_report("late", report_id))
        self.assertTrue(self.stored_report("late", report_id)["halcrest_forward_error"].startswith(
            "Halcrest connection failed: "))
        self.assertTrue(root.wait_for_log(
            "Could not forward deployment report %s to Halcrest: Halcrest connection failed: " % report_id))

        type(self).late_suite = FakeSuite(self.late_port)
        self.late_suite.behaviours["token-late-0123456789"] = lambda action, body: answer(
            {"jobs": [job(9)]} if action == "sync" else {"ok": True})
        self.assertTrue(root.wait_for_log("Deployment report %s forwarded to Halcrest job job-9" % report_id,
                                          timeout=25), root.log_text())
        stored = self.stored_report("late", report_id)
        self.assertNotIn("halcrest_forward_error", stored)
        self.assertRegex(stored["halcrest_forwarded_utc"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(self.status("late")["halcrest_sync"]["connected"], True)
        self.assertEqual(json.loads(root.read("data/halcrest/jobs.json"))["jobs"][0]["status"], "completed")
        self.assertEqual(len(self.late_suite.calls_of("token-late-0123456789", "report")), 1)

    def test_without_a_link_the_wait_is_logged_once(self):
        root = self.roots["unlinked"]
        self.assertTrue(root.wait_for_log(WAITING, timeout=20), root.log_text())
        remaining = self.started + SECOND_PASS + 2 - time.monotonic()
        if remaining > 0:
            time.sleep(remaining)
        self.assertEqual(root.log_text().count(WAITING), 1)
        self.assertIn(WAITING + "/etc/tarnbeck/link.json, " + root.file("link.json") + ", ", root.log_text())
        self.assertNotIn("ProgramData", root.log_text())
        sync = self.status("unlinked")["halcrest_sync"]
        self.assertEqual(sync["last_error"], "Suite Link connection file was not found or could not be read")
        self.assertEqual(json.loads(root.read("data/halcrest/jobs.json"))["jobs"], [])


if __name__ == "__main__":
    unittest.main()
