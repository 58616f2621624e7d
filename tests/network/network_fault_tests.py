#!/usr/bin/env python3
"""Fault tests of the server's network side, against the real orvaneserver.exe under Wine.

    scripts/winerun.sh --native python3 tests/network/network_fault_tests.py \\
        build/win32/server/window/orvaneserver.exe [unittest options]

winerun.sh gives the run a private Wine prefix, network namespace (where 127.0.0.1 and
127.0.0.2 are two workstations) and display. The clients are native sockets: under Wine every
socket of the server lives in wineserver, and clients of the same prefix would take from the
descriptors that these tests limit and count. Each test starts the server with a settings
file of its own and ends that prefix's processes afterwards, so every test has a fresh
wineserver.
"""
import os
import re
import resource
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import raw_record  # noqa: E402  (the wire format, shared with the command-line tool)

SERVER_EXE = None
# The settings file's name, from the server's own definition of it.
with open(os.path.join(HERE, "..", "..", "server", "core", "server_settings.h")) as header:
    SETTINGS_FILE = re.search(r'kSettingsFile\[\] = "([^"]+)"', header.read()).group(1)
PORT = 7109
RESULT_NO_CLIENT = 8197
LOG_LINE = re.compile(r"^ \d{1,2}/\d{1,2}/\d{4} [ \d]\d:\d\d:\d\d  (.*)$")


def probe_record():
    """A device call for a client index nobody holds: answered 8197, changes nothing."""
    return raw_record.build("call", 0xFFFF, (0, 0, 0, 0, 0), 0, "PROBE", "probe")


def login_record(program, computer="WS1", user="alice"):
    return raw_record.build("login", program, (0, 0, 0, 0, 0), 0, computer, user)


def wait_until(predicate, timeout, step=0.05):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


class Client:
    """One native TCP connection to the server, from a chosen loopback address."""

    def __init__(self, source="127.0.0.1", target="127.0.0.1"):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.bind((source, 0))
        self.sock.settimeout(10)
        self.sock.connect((target, PORT))

    def send(self, data):
        self.sock.sendall(data)

    def receive(self, n=76, timeout=10):
        """n bytes, or fewer when the server closed the connection or the time ran out."""
        self.sock.settimeout(timeout)
        data = b""
        try:
            while len(data) < n:
                chunk = self.sock.recv(n - len(data))
                if not chunk:
                    break
                data += chunk
        except (socket.timeout, ConnectionResetError):
            pass
        return data

    def exchange(self, record, timeout=10):
        """The answer's fields, or None when no whole answer came."""
        self.send(record)
        answer = self.receive(76, timeout)
        return answer_fields(answer)

    def closed_by_server(self, timeout=0.0):
        """True once the server has closed its side within the timeout (nothing is read
        otherwise: the connection sends no data the server would answer)."""
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return False
        try:
            return self.sock.recv(1, socket.MSG_PEEK) == b""
        except ConnectionResetError:
            return True

    def reset(self):
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()

    def close(self):
        self.sock.close()


class Flood:
    """Connections that send request records as fast as the server answers them, a few in
    flight on each, from a thread of their own until stopped. While it runs the server's
    message queue never runs dry."""

    def __init__(self, count, in_flight=4):
        self.clients = [Client() for _ in range(count)]
        self.in_flight = in_flight
        self.answers = 0
        self.closed = 0  # connections the server closed
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        record = probe_record()
        waiting = {}  # socket -> bytes of answers received and not yet whole
        for c in self.clients:
            c.sock.sendall(record * self.in_flight)
            waiting[c.sock] = b""
        while waiting and not self._stop.is_set():
            ready, _, _ = select.select(list(waiting), [], [], 0.1)
            for sock in ready:
                try:
                    data = sock.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    del waiting[sock]
                    self.closed += 1
                    continue
                data = waiting[sock] + data
                whole = len(data) // 76
                waiting[sock] = data[whole * 76:]
                self.answers += whole
                if whole:
                    sock.sendall(record * whole)

    def stop(self):
        self._stop.set()
        self._thread.join(10)
        for c in self.clients:
            c.close()


def result_of(fields):
    return None if fields is None else fields[11]


def answer_fields(data):
    return struct.unpack(raw_record.LAYOUT, data) if len(data) == 76 else None


class Server:
    """orvaneserver.exe run by wine from a folder of its own, with a given settings file."""

    def __init__(self, ini_text, files=None):
        self.prefix = os.environ["WINEPREFIX"]
        self.folder = tempfile.mkdtemp(prefix="orvane-net-")
        self.exe = os.path.join(self.folder, "orvaneserver.exe")
        shutil.copy(SERVER_EXE, self.exe)
        for name, data in (files or {}).items():  # beside the program before it starts
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(data)
        ini = os.path.join(self.prefix, "drive_c", "windows", SETTINGS_FILE)
        with open(ini, "w", newline="") as f:
            f.write(ini_text.replace("\n", "\r\n"))
        self.process = subprocess.Popen(["wine", self.exe], cwd=self.folder,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: "ORVANE-SERVER START" in self.log(), 60):
            self.stop()
            raise AssertionError("the server did not start")

    def log(self):
        """The messages of the log file beside the program, without their time stamps."""
        try:
            with open(os.path.join(self.folder, "orvaneserver.LOG"), "rb") as f:
                text = f.read().decode("latin-1")
        except FileNotFoundError:
            return []
        out = []
        for line in text.split("\r\n"):
            m = LOG_LINE.match(line)
            if m:
                out.append(m.group(1))
        return out

    def count(self, message_start):
        return sum(1 for m in self.log() if m.startswith(message_start))

    def wineserver(self):
        """The pid of this prefix's wineserver, which holds every socket of the server."""
        own = ("WINEPREFIX=" + self.prefix).encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    program = f.read().split(b"\0")[0]
                if b"wineserver" not in os.path.basename(program):
                    continue
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if own in f.read().split(b"\0"):
                        return int(pid)
            except OSError:
                continue
        raise AssertionError("no wineserver for " + self.prefix)

    def stop(self):
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], stderr=subprocess.DEVNULL)
        self.process.wait(timeout=30)
        shutil.rmtree(self.folder, ignore_errors=True)


def long_allow_list(length):
    """An Allow list of exactly `length` characters: entries of 10.0.0.0/8, then blanks and
    127.0.0.5/32 as its last entry."""
    last = ",  127.0.0.5/32"
    entries = []
    size = len("10.0.0.1")
    i = 2
    while True:
        entry = f"10.{i // 62500 % 250}.{i // 250 % 250}.{i % 250}"
        if size + 2 + len(entry) + len(last) > length:
            break
        entries.append(entry)
        size += 2 + len(entry)
        i += 1
    text = ", ".join(["10.0.0.1"] + entries)
    text += " " * (length - len(text) - len(last)) + last
    assert len(text) == length
    return text


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def lowest_free_descriptor(pid):
    """The number a new descriptor of the process would get: with the limit there, it gets
    none (the limit bounds descriptor numbers, and the table may have holes below its top)."""
    used = {int(fd) for fd in os.listdir(f"/proc/{pid}/fd")}
    return next(n for n in range(len(used) + 1) if n not in used)


class NetworkFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The floods hold hundreds of connections of this process at once.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    def start(self, ini_text=""):
        self.server = Server(ini_text)
        self.addCleanup(self.server.stop)
        return self.server

    def connect(self, source="127.0.0.1", target="127.0.0.1"):
        c = Client(source, target)
        self.addCleanup(c.close)
        return c

    def flood(self, count):
        f = Flood(count)
        self.addCleanup(f.stop)
        return f

    def leave_room(self, server, sockets):
        """Lowers the descriptor limit of the server's wineserver, until the end of the test,
        so that it has room for that many more sockets."""
        pid = server.wineserver()
        soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (lowest_free_descriptor(pid) + sockets, hard))
        self.addCleanup(resource.prlimit, pid, resource.RLIMIT_NOFILE, (soft, hard))

    def assert_served(self, source="127.0.0.1"):
        self.assertEqual(result_of(self.connect(source).exchange(probe_record())),
                         RESULT_NO_CLIENT, f"a request from {source} was not answered")

    def test_failed_accepts_are_retried_until_the_listener_serves_again(self):
        server = self.start()
        self.assert_served()
        pid = server.wineserver()
        soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        # No new descriptor for wineserver: the kernel still completes the connections, but
        # the server's accept of them fails. The one idle connection open is too few to close
        # for room: the retries have to wait for the descriptors.
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (lowest_free_descriptor(pid), hard))
        try:
            first = self.connect()
            first.send(probe_record())
            wait_until(lambda: server.count("Accept failed: "), 10)
            second = self.connect()
            second.send(probe_record())
            time.sleep(2)  # retries at 100, 200, 400, 800 ms fail meanwhile
            self.assertEqual(first.receive(76, 0.1), b"", "answered while accept fails")
        finally:
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (soft, hard))
        # The next retry, at most a second later, takes both waiting connections.
        self.assertEqual(result_of(answer_fields(first.receive(76, 5))), RESULT_NO_CLIENT,
                         "the listener did not serve again")
        self.assertEqual(result_of(answer_fields(second.receive(76, 5))), RESULT_NO_CLIENT)
        self.assert_served()  # and new connections are announced again
        self.assertEqual(server.count("Accept failed: "), 1, server.log())
        self.assertRegex([m for m in server.log() if m.startswith("Accept failed")][0],
                         r"^Accept failed: \d+$")

    def test_a_damaged_box_file_is_kept_aside_and_logged(self):
        damaged = b"ORVBOX01" + b"\x07" * 100  # cut short: 108 of 4104 bytes
        server = Server("", files={"ORVANEBOX.DAT": damaged})
        self.addCleanup(server.stop)
        line = ("The box file ORVANEBOX.DAT is damaged (it is 108 bytes long, not 4104): the box "
                "starts empty; its bytes are kept in ORVANEBOX.DAT.bad")
        self.assertTrue(wait_until(lambda: server.count(line) == 1, 10), server.log())
        kept = os.path.join(server.folder, "ORVANEBOX.DAT.bad")
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), damaged)
        # The first write replaces the file with a whole one; the copy stays as it was.
        c = self.connect()
        index = c.exchange(login_record(3))[7]
        write = raw_record.build("call", index, (2, 5, 0, 0, 0), 0x1234, "WS1", "alice")
        self.assertEqual(result_of(c.exchange(write)), 0)
        self.assertEqual(os.path.getsize(os.path.join(server.folder, "ORVANEBOX.DAT")), 4104)
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), damaged)

    def test_the_cap_closes_the_longest_waiting_connection_for_a_newcomer(self):
        self.start("[Network]\nMaxConnections=64\n")
        idle = [self.connect() for _ in range(200)]
        # All of them are taken by the server before the newcomer comes.
        time.sleep(1)
        answer = self.connect().exchange(login_record(7))
        self.assertIsNotNone(answer, "the newcomer's login was not answered")
        self.assertEqual(result_of(answer), 0)
        # The 64 left open are the newcomer and the 63 youngest idle ones.
        self.assertTrue(wait_until(lambda: all(c.closed_by_server() for c in idle[:137]), 10),
                        "the oldest idle connections were not all closed")
        self.assertFalse(any(c.closed_by_server(0.3) for c in idle[137:]),
                         "a young connection was closed although the oldest were enough")
        self.assertEqual(result_of(idle[-1].exchange(probe_record())), RESULT_NO_CLIENT)

    def test_a_full_socket_table_closes_the_longest_waiting_connections_for_a_login(self):
        server = self.start()
        # 400 idle connections and a flood of 50 want more than there is room for.
        self.leave_room(server, 300)
        idle = [self.connect() for _ in range(400)]
        flood = self.flood(50)
        self.assertTrue(wait_until(lambda: server.count("Accept failed: "), 10), server.log())
        for program in range(5):
            c = self.connect()
            started = time.monotonic()
            answer = c.exchange(login_record(program, user=f"user{program}"), 5)
            self.assertEqual(result_of(answer), 0,
                             f"login {program} not answered within 5 s: {server.log()}")
            self.assertLess(time.monotonic() - started, 5)
        self.assertTrue(any(c.closed_by_server() for c in idle[:50]),
                        "the oldest idle connections were not closed")
        self.assertEqual(flood.closed, 0, "a busy connection was closed before idle ones")
        self.assertGreater(flood.answers, 0)
        self.assertEqual(server.count("Accept failed: "), 1, server.log())

    def shorten_listen_queue(self, length):
        """Bounds the listen queues of this test's own network namespace (never the host's)
        to `length` connections, for the servers started after it; False outside one."""
        if os.environ.get("ORVANE_IN_NETNS") != "1":
            return False
        path = "/proc/sys/net/core/somaxconn"
        with open(path) as f:
            before = f.read().strip()

        def write(value):
            with open(path, "w") as f:
                f.write(value)

        write(str(length))
        self.addCleanup(write, before)
        return True

    def test_a_reset_storm_beyond_the_system_table_stops_service_briefly(self):
        # Behind the storm the listen queue holds dead connections, which the server takes at
        # a few thousand a second under Wine (fewer on a busy machine): a queue of 1024 keeps
        # that wait near a second, so that what is measured is the full table's.
        short_queue = self.shorten_listen_queue(1024)
        server = self.start("[Network]\nConnectionTimeout=60\n")
        self.assert_served()
        self.leave_room(server, 1500)  # far fewer than the default cap of 4096
        started = time.monotonic()
        for _ in range(20000):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", PORT))
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
        ended = time.monotonic()
        # Without room made, nothing was served until the storm's connections timed out.
        answer = self.connect().exchange(probe_record(), 20)
        recovered = time.monotonic() - ended
        print(f"reset storm of {ended - started:.1f} s: answered {recovered:.2f} s after it",
              file=sys.stderr)
        self.assertEqual(result_of(answer), RESULT_NO_CLIENT, "not served after the storm")
        self.assertLess(recovered, 5 if short_queue else 15, "the storm stopped service")
        self.assertEqual(server.count("Accept failed: "), 1, server.log())
        self.assert_served()

    def test_connections_that_never_finish_a_record_time_out(self):
        self.start("[Network]\nConnectionTimeout=2\n")
        record = probe_record()
        started = time.monotonic()
        stalled = self.connect()
        stalled.send(record[:40])
        answered_once = self.connect()
        self.assertIsNotNone(answered_once.exchange(record))
        busy = self.connect()

        closed_at = {}
        busy_answers = 0
        next_busy = started + 0.7
        login_done = False
        while time.monotonic() - started < 4.0:
            now = time.monotonic()
            for name, c in (("stalled", stalled), ("answered once", answered_once)):
                if name not in closed_at and c.closed_by_server():
                    closed_at[name] = now - started
            if now >= next_busy:  # a record every 0.7 s keeps this one open
                busy_answers += busy.exchange(record) is not None
                next_busy += 0.7
            if not login_done and now - started >= 1.0:
                # Served while the stalled connection waits.
                self.assertEqual(result_of(self.connect().exchange(login_record(9))), 0)
                login_done = True
            time.sleep(0.02)

        for name in ("stalled", "answered once"):
            self.assertIn(name, closed_at, f"the {name} connection was not closed")
            self.assertGreaterEqual(closed_at[name], 1.9, f"the {name} connection closed early")
        self.assertFalse(busy.closed_by_server(), "a connection that kept sending was closed")
        self.assertEqual(busy_answers, 5)

    def test_the_time_out_holds_under_a_record_flood(self):
        self.start("[Network]\nConnectionTimeout=5\n")
        idle = [self.connect() for _ in range(50)]
        opened = time.monotonic()
        flood = self.flood(100)

        def still_open():
            return [c for c in idle if not c.closed_by_server()]

        wait_until(lambda: time.monotonic() - opened >= 4, 5)
        self.assertEqual(len(still_open()), 50, "idle connections closed before their time")
        wait_until(lambda: not still_open(), 10 - (time.monotonic() - opened))
        self.assertEqual(len(still_open()), 0, "idle connections still open after 10 s")
        self.assertEqual(flood.closed, 0, "a connection that kept sending was closed")
        self.assertGreater(flood.answers, 1000)

    def test_reset_connections_leave_no_socket_behind(self):
        server = self.start("[Network]\nConnectionTimeout=2\n")
        self.assert_served()
        time.sleep(0.5)
        pid = server.wineserver()
        before = open_descriptors(pid)
        for i in range(500):
            c = Client()
            if i % 4 == 3:
                c.send(probe_record()[:10])
            c.reset()
        # A few descriptors of slack for Wine's own use; a leak is one per reset connection.
        slack = 10
        after = wait_until(lambda: open_descriptors(pid) <= before + slack and
                           open_descriptors(pid), 8) or open_descriptors(pid)
        self.assertLessEqual(after, before + slack,
                             f"{after - before} of 500 reset connections are still open")
        self.assert_served()

    def test_allow_serves_only_the_workstations_listed(self):
        server = self.start("[Network]\nAllow=127.0.0.2\n")
        for _ in range(3):
            refused = self.connect("127.0.0.1")
            self.assertIsNone(refused.exchange(probe_record(), 5),
                              "a connection from 127.0.0.1 was answered")
        self.assert_served("127.0.0.2")
        self.assertEqual(server.count("Connection refused from 127.0.0.1"), 1, server.log())
        self.assertEqual(server.count("Connection refused from 127.0.0.2"), 0, server.log())

    def test_a_long_allow_list_is_read_whole(self):
        # 32,767 characters: the old 32,767-byte buffer cut the last entry to 127.0.0.5/3
        # (96.0.0.0/3), which let all of 127.x in; 65,536: the old driver reader's 64 KiB cut
        # it so too; 200,000: far beyond both. Each list is read whole: only 127.0.0.5.
        for length in (32767, 65536, 200000):
            with self.subTest(length=length):
                server = Server("[Network]\nAllow=" + long_allow_list(length) + "\n")
                try:
                    self.assert_served("127.0.0.5")
                    for other in ("127.0.0.1", "127.0.0.9", "127.200.1.1"):
                        self.assertIsNone(self.connect(other).exchange(probe_record(), 5),
                                          f"{other} was served with a list of {length} characters")
                    self.assertEqual(server.count("Connection refused from 127.0.0.1"), 1,
                                     server.log())
                finally:
                    server.stop()

    def test_an_allow_list_too_long_to_read_whole_serves_this_computer_only(self):
        # Beyond the longest value read whole (1 MiB) the list is refused, never cut: as an
        # unreadable list it serves all of this computer (127.0.0.0/8), and the box says so.
        self.start("[Network]\nAllow=" + long_allow_list(2 ** 20 + 1) + "\n")
        for source in ("127.0.0.1", "127.0.0.5", "127.0.0.9"):
            self.assert_served(source)

    def test_an_unreadable_allow_list_serves_this_computer_only(self):
        # Another workstation: an address outside the loopback network, in this namespace.
        other = "192.0.2.7"
        if subprocess.run(["ip", "addr", "add", other + "/32", "dev", "lo"],
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("cannot add an address to the loopback interface")
        self.addCleanup(subprocess.run, ["ip", "addr", "del", other + "/32", "dev", "lo"],
                        stderr=subprocess.DEVNULL)
        # The server shows a message box about the setting and serves on while it is open.
        server = self.start("[Network]\nAllow=192.0.2.0/24;10.0.0.1\n")
        self.assertIsNone(self.connect(other, other).exchange(probe_record(), 5),
                          "a typo in Allow let another workstation in")
        self.assert_served("127.0.0.1")
        self.assert_served("127.0.0.2")
        self.assertEqual(server.count("Connection refused from " + other), 1, server.log())

    def test_a_taken_udp_port_is_one_log_line_and_requests_are_served(self):
        # Another program holds UDP 7109: the server's search answers are off, nothing else.
        taken = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(taken.close)
        taken.bind(("0.0.0.0", PORT))
        server = self.start()
        self.assert_served()
        self.assertEqual([m for m in server.log() if m.startswith("Server search off")],
                         ["Server search off: UDP port 7109 cannot be opened (10048)"],
                         server.log())


if __name__ == "__main__":
    if len(sys.argv) < 2 or "WINEPREFIX" not in os.environ:
        sys.exit("usage: scripts/winerun.sh --native python3 network_fault_tests.py "
                 "orvaneserver.exe [unittest options]")
    SERVER_EXE = sys.argv.pop(1)
    unittest.main(verbosity=2)
