#!/usr/bin/env python3
"""Sessions kept across a restart, against the real orvaneserver.exe under Wine.

    scripts/winerun.sh --native python3 tests/network/kept_sessions_tests.py \\
        build/win32/server/window/orvaneserver.exe [unittest options]

Eight workstations (127.0.0.2 to 127.0.0.9 of the run's own network namespace) log in and
call the box; the server's Windows process is killed (SIGKILL of the process that runs
orvaneserver.exe, as TerminateProcess would end it, the prefix and its wineserver left alone)
and started again from the same folder, with ORVANESESSIONS.DAT beside it.
"""
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import shutil
import threading
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import network_fault_tests as net  # noqa: E402  (clients, records and log reading)

raw_record = net.raw_record
KEPT_FILE = "ORVANESESSIONS.DAT"
WEB_PORT = 8080
# The file's layout (server/core/session_store.h): header, then two copies per index.
HEADER = 64
COPY = 4 + 4 + 4 + 16 + 21 + 16 + 16 + 4 + 4 + 4
LAST_ACCESS = 4 + 4 + 4 + 16 + 21 + 16
FILE_SIZE = HEADER + 65536 * 2 * COPY
WORKSTATIONS = [(f"127.0.0.{i + 2}", f"WS{i + 1}", f"user{i + 1}") for i in range(8)]
IDENTIFY = (4, 0, 0, 0, 0)  # box function 4: its identity, the same answer every time


def call_record(index, computer, user):
    return raw_record.build("call", index, IDENTIFY, 0, computer, user)


class KeptServer:
    """orvaneserver.exe in a folder of its own, started, killed and started again there."""

    def __init__(self, ini_text, files=None):
        self.prefix = os.environ["WINEPREFIX"]
        self.folder = tempfile.mkdtemp(prefix="orvane-kept-")
        self.exe = os.path.join(self.folder, "orvaneserver.exe")
        shutil.copy(net.SERVER_EXE, self.exe)
        for name, data in (files or {}).items():
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(data)
        ini = os.path.join(self.prefix, "drive_c", "windows", net.SETTINGS_FILE)
        with open(ini, "w", newline="") as f:
            f.write(ini_text.replace("\n", "\r\n"))
        self.process = None
        self.start()

    def log(self):
        return net.Server.log(self)

    def run_log(self):
        """The messages of the latest run: from its start line on."""
        log = self.log()
        starts = [i for i, m in enumerate(log) if m == "ORVANE-SERVER START"]
        return log[starts[-1]:] if starts else []

    def start(self):
        before = self.log().count("ORVANE-SERVER START")
        self.process = subprocess.Popen(["wine", self.exe], cwd=self.folder,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not net.wait_until(lambda: self.log().count("ORVANE-SERVER START") > before, 60):
            raise AssertionError("the server did not start")
        # Serving: the message loop runs once the start is logged; a probe proves it.
        assert net.wait_until(lambda: self.served(), 10), "the server does not answer"

    def served(self):
        try:
            return net.result_of(net.Client().exchange(net.probe_record(), 2)) is not None
        except OSError:
            return False

    def kill(self):
        """Ends the Windows process at once, as TerminateProcess does: no stop, no line."""
        os.kill(self.process.pid, signal.SIGKILL)
        self.process.wait(timeout=30)
        # The listening socket goes with the process (wineserver closes it).
        assert net.wait_until(lambda: not self.served(), 10), "still served after the kill"

    def path(self, name):
        return os.path.join(self.folder, name)

    def stop(self):
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], stderr=subprocess.DEVNULL)
        if self.process:
            self.process.wait(timeout=30)
        shutil.rmtree(self.folder, ignore_errors=True)


class Caller:
    """One workstation's host: device calls one after the other on its index, each on a
    connection of its own, until stopped; what each answered and whether one went unanswered."""

    def __init__(self, source, index, computer, user):
        self.source, self.index, self.computer, self.user = source, index, computer, user
        self.results = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def call(self):
        try:
            fields = net.Client(self.source).exchange(
                call_record(self.index, self.computer, self.user), 5)
        except OSError:
            return None
        return None if fields is None else (fields[11], fields[7])

    def _run(self):
        while not self._stop.is_set():
            self.results.append(self.call())
            time.sleep(0.02)

    def stop(self):
        self._stop.set()
        self._thread.join(10)


def status():
    with socket.create_connection(("127.0.0.1", WEB_PORT), timeout=10) as s:
        s.sendall(f"GET /status.json HTTP/1.1\r\nHost: 127.0.0.1:{WEB_PORT}\r\n"
                  "Connection: close\r\n\r\n".encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return json.loads(data.partition(b"\r\n\r\n")[2].decode("utf-8"))


def copies(data, index):
    """The offsets of the two copies of an index's slot."""
    slot = HEADER + index * 2 * COPY
    return slot, slot + COPY


def set_last_access_year(data, index, year):
    """Rewrites both copies of a slot with another year of last access and a valid check."""
    for at in copies(data, index):
        copy = bytearray(data[at:at + COPY])
        struct.pack_into("<H", copy, LAST_ACCESS, year)
        struct.pack_into("<I", copy, COPY - 4, zlib.crc32(bytes(copy[:COPY - 4])))
        data[at:at + COPY] = copy


class KeptSessions(unittest.TestCase):
    def start(self, network="", files=None):
        server = KeptServer("[Network]\nSessionTimeout=0\n" + network +
                            f"[Web]\nPort={WEB_PORT}\n", files)
        self.addCleanup(server.stop)
        return server

    def login_all(self):
        """index of each workstation, logged in from its own address."""
        indexes = []
        for source, computer, user in WORKSTATIONS:
            fields = net.Client(source).exchange(net.login_record(1, computer, user))
            self.assertEqual(net.result_of(fields), 0, computer)
            indexes.append(fields[7])
        return indexes

    def call(self, n, index):
        source, computer, user = WORKSTATIONS[n]
        fields = net.Client(source).exchange(call_record(index, computer, user))
        return None if fields is None else (fields[11], fields[7])

    def test_a_killed_server_answers_every_kept_session_as_before(self):
        server = self.start()
        indexes = self.login_all()
        before = [self.call(n, i) for n, i in enumerate(indexes)]
        self.assertTrue(all(b is not None and b[0] == 0 for b in before), before)
        # Two workstations log out; the other six keep calling through the kill.
        for n in (6, 7):
            source, computer, user = WORKSTATIONS[n]
            fields = net.Client(source).exchange(
                raw_record.build("logout", indexes[n], (0,) * 5, 0, computer, user))
            self.assertEqual(net.result_of(fields), 0)
        callers = [Caller(WORKSTATIONS[n][0], indexes[n], *WORKSTATIONS[n][1:]) for n in range(6)]
        self.addCleanup(lambda: [c.stop() for c in callers])
        self.assertTrue(net.wait_until(lambda: all(len(c.results) >= 3 for c in callers), 10))
        server.kill()
        kept = os.path.getsize(server.path(KEPT_FILE))
        self.assertEqual(kept, FILE_SIZE)
        server.start()
        for c in callers:
            answered = len(c.results)
            self.assertTrue(net.wait_until(lambda: len(c.results) > answered + 1, 10))
        for c in callers:
            c.stop()
        for n, c in enumerate(callers):
            self.assertEqual(c.results[-1], before[n], WORKSTATIONS[n][1])
        for n in (6, 7):
            self.assertEqual(self.call(n, indexes[n])[0], net.RESULT_NO_CLIENT)

        log = server.run_log()
        for n in range(8):
            line = f"\\\\WS{n + 1}\\user{n + 1} restored from the last run"
            self.assertEqual(log.count(line), 1 if n < 6 else 0, (line, log))
        self.assertEqual(log.count("6 sessions restored"), 1, log)
        users = {(u["computer"], u["user"], u["address"]) for u in status()["users"]}
        self.assertEqual(users, {(c, u, s) for s, c, u in WORKSTATIONS[:6]})

        # Killed again at once: the same six, each once, under the same indexes.
        server.kill()
        server.start()
        log = server.run_log()
        self.assertEqual(log.count("6 sessions restored"), 1, log)
        self.assertEqual(sum(1 for m in log if m.endswith("restored from the last run")), 6)
        for n in range(6):
            self.assertEqual(self.call(n, indexes[n]), before[n])
        # A new login takes the lowest index free: one of the two logged out.
        fields = net.Client("127.0.0.20").exchange(net.login_record(1, "WS20", "new"))
        self.assertEqual(fields[7], min(indexes[6], indexes[7]))

    def test_keep_sessions_0_keeps_none_and_writes_no_file(self):
        server = self.start("KeepSessions=0\n")
        indexes = self.login_all()
        server.kill()
        server.start()
        self.assertEqual(self.call(0, indexes[0])[0], net.RESULT_NO_CLIENT)
        self.assertFalse(os.path.exists(server.path(KEPT_FILE)))
        self.assertFalse(any("restored" in m for m in server.run_log()), server.run_log())

    def test_a_damaged_and_an_expired_session_are_left_out_the_others_restored(self):
        server = self.start()
        indexes = self.login_all()
        server.kill()
        with open(server.path(KEPT_FILE), "r+b") as f:
            data = bytearray(f.read())
            for at in copies(data, indexes[1]):
                data[at + 20:at + 30] = b"\xAA" * 10
            set_last_access_year(data, indexes[2], 2001)
            f.seek(0)
            f.write(data)
        server.start()
        log = server.run_log()
        self.assertIn(f"The kept session of index {indexes[1]} is damaged: dropped", log)
        self.assertIn("1 kept sessions older than KeepSessions=60 minutes: not restored", log)
        self.assertIn("6 sessions restored", log)
        self.assertEqual(self.call(1, indexes[1])[0], net.RESULT_NO_CLIENT)
        self.assertEqual(self.call(2, indexes[2])[0], net.RESULT_NO_CLIENT)
        for n in (0, 3, 4, 5, 6, 7):
            self.assertEqual(self.call(n, indexes[n])[0], 0, WORKSTATIONS[n][1])

    def test_junk_or_a_cut_file_costs_its_line_and_nothing_else(self):
        for name, data in (("junk", bytes(range(256)) * 64),
                           ("cut", None)):
            with self.subTest(name):
                files = {KEPT_FILE: data} if data is not None else None
                server = self.start(files=files)
                if data is None:  # a file of ours, cut short after a run
                    indexes = self.login_all()
                    server.kill()
                    with open(server.path(KEPT_FILE), "r+b") as f:
                        f.truncate(FILE_SIZE // 2)
                    server.start()
                    self.assertEqual(self.call(0, indexes[0])[0], net.RESULT_NO_CLIENT)
                log = server.run_log()
                self.assertIn(f"{KEPT_FILE} is of another version or layout: kept beside as "
                              f"{KEPT_FILE}.old, its sessions not restored", log)
                self.assertTrue(os.path.exists(server.path(KEPT_FILE + ".old")))
                # Served and kept from then on.
                indexes = self.login_all()
                server.kill()
                server.start()
                self.assertIn("8 sessions restored", server.run_log())
                self.assertEqual(self.call(0, indexes[0])[0], 0)
                server.stop()


if __name__ == "__main__":
    net.SERVER_EXE = sys.argv.pop(1)
    unittest.main()
