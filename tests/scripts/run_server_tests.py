#!/usr/bin/env python3
"""scripts/run-server.sh from nothing, as a new user runs it: an empty build folder, no prefix,
this test's own network namespace and display (scripts/winerun.sh --native gives both).

  - the first run builds the server, creates the prefix inside the build folder and answers a
    login over TCP port 7109;
  - a second run beside it says in one line that a server already runs, exits nonzero at once,
    and leaves the first serving;
  - Ctrl+C (SIGINT) on the first ends its server; a run after it starts again (the lock of the
    ended run is no obstacle) and shows a Japanese name sent by tools/raw_record.py in the
    code page it encodes for, on the status page.

    run_server_tests.py SOURCE_DIR
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = os.path.abspath(sys.argv.pop(1))
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import raw_record  # noqa: E402

RUN_SERVER = os.path.join(SOURCE, "scripts", "run-server.sh")
WEB_PORT = 8080
JAPANESE_USER = "田中太郎"
JAPANESE_COMPUTER = "経理端末"


def login(program, computer="WS1", user="alice"):
    """The result of one login record, or None where nothing answers on port 7109."""
    record = raw_record.build("login", program, [0] * 5, 0, computer, user)
    try:
        return raw_record.exchange("127.0.0.1", record)[-1]
    except OSError:
        return None


def http_get(path):
    with socket.create_connection(("127.0.0.1", WEB_PORT), timeout=10) as s:
        s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: localhost\r\n\r\n")
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    return data.split(b"\r\n\r\n", 1)[1]


class RunServer(unittest.TestCase):
    def setUp(self):
        self.build = tempfile.mkdtemp(prefix="orvane-runserver-")
        self.env = dict(os.environ, ORVANE_BUILD_DIR=self.build)
        self.env.pop("WINEPREFIX", None)  # the prefix the run command makes itself
        self.runs = []

    def tearDown(self):
        for run in self.runs:
            if run.poll() is None:
                run.send_signal(signal.SIGINT)
                try:
                    run.wait(30)
                except subprocess.TimeoutExpired:
                    os.killpg(run.pid, signal.SIGKILL)
                    run.wait()
        subprocess.run(["wineserver", "-w"], env=dict(self.env, WINEPREFIX=self.prefix()),
                       timeout=60, check=False)
        for run in self.runs:
            run.out.close()
        shutil.rmtree(self.build, ignore_errors=True)

    def prefix(self):
        return os.path.join(self.build, "wineprefix" if os.environ.get("ORVANE_WIN32_RUNS") == "1"
                            else "wineprefix64")

    def start(self, name):
        out = open(os.path.join(self.build, name + ".out"), "w+")
        run = subprocess.Popen([RUN_SERVER], env=self.env, stdout=out, stderr=subprocess.STDOUT,
                               cwd="/", start_new_session=True)
        run.out = out
        self.runs.append(run)
        return run

    @staticmethod
    def output(run):
        run.out.seek(0)
        return run.out.read()

    def wait_for_login(self, run, program, timeout, **names):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if run.poll() is not None:
                self.fail("run-server.sh ended with %d:\n%s" % (run.returncode, self.output(run)))
            result = login(program, **names)
            if result is not None:
                return result
            time.sleep(0.5)
        self.fail("no answer on port 7109 after %d s:\n%s" % (timeout, self.output(run)))

    def test_from_nothing_beside_a_running_server_and_after_ctrl_c(self):
        began = time.monotonic()
        first = self.start("first")
        self.assertEqual(self.wait_for_login(first, 5, timeout=400), 0)
        print("first login answered after %.1f s" % (time.monotonic() - began))

        began = time.monotonic()
        second = self.start("second")
        second.wait(60)
        took = time.monotonic() - began
        lines = self.output(second).splitlines()
        self.assertNotEqual(second.returncode, 0)
        self.assertIn("run-server: a server already runs in the prefix " + self.prefix(), lines[-1])
        self.assertIn("TCP port 7109", lines[-1])
        self.assertLess(took, 15, "the second run took %.1f s to give up" % took)
        # The second run ended nothing of the first: it is still there and serves.
        self.assertIsNone(first.poll())
        self.assertEqual(login(6), 0)

        first.send_signal(signal.SIGINT)
        self.assertEqual(first.wait(30), 130)
        self.assertIsNone(login(7), "the server still answers after Ctrl+C on its run")

        # The prefix exists now: the status page on, then a Japanese name through raw_record.py.
        with open(os.path.join(self.prefix(), "drive_c", "windows", "ORVANESRV.INI"), "w") as ini:
            ini.write("[Web]\r\nPort=%d\r\n" % WEB_PORT)
        third = self.start("third")
        self.assertEqual(self.wait_for_login(third, 8, timeout=120, computer=JAPANESE_COMPUTER,
                                             user=JAPANESE_USER), 0)
        users = json.loads(http_get("/status.json"))["users"]
        self.assertIn((JAPANESE_COMPUTER, JAPANESE_USER), {(u["computer"], u["user"]) for u in users})


if __name__ == "__main__":
    unittest.main(verbosity=2)
