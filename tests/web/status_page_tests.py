#!/usr/bin/env python3
"""Tests of the status page ([Web] Port) against the real orvaneserver.exe under Wine.

    scripts/winerun.sh --native python3 tests/web/status_page_tests.py \\
        build/win32/server/window/orvaneserver.exe [screenshot.png] [unittest options]

Plain sockets (StatusPageSockets): what /status.json says, who may see it, and requests
that are too large, too slow, of another method or for another path, while device calls
go on being answered. A real browser (StatusPageBrowser): Debian's chromium driven by
playwright-core (tests/web/node_modules, from scripts/setup.sh) shows the users' names as
text, runs none of their script, follows a logout without a reload and leaves a screenshot.

Like tests/network, each test starts its own server in the run's own Wine prefix and network
namespace, where 127.0.0.1, 127.0.0.2, ... are separate workstations. The server runs with
the Japanese ANSI code page (LC_ALL=ja_JP.UTF-8, a locale scripts/setup.sh generates), so
that the names it holds are converted to UTF-8 on the page.
"""
import json
import os
import re
import select
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "network"))
import network_fault_tests as net  # noqa: E402  (the server, clients and records of those tests)

WEB_PORT = 8080
SCREENSHOT = None
JAPANESE_USER = "山田太郎"
# A user name holds 20 bytes: the server keeps this one's first 20, a markup start still; the
# second runs script whole, were it ever markup. A computer name holds 15.
HOSTILE_USER = "<img src=x onerror=alert(1)>"
HOSTILE_HELD = HOSTILE_USER[:20]
SCRIPT_USER = "<svg onload=alert()>"
HOSTILE_COMPUTER = "<b>PC-X</b>"
MAX_HEAD = 8192


def login(program, computer, user, source="127.0.0.1"):
    """Logs a workstation in over its own connection; answers the client index."""
    record = net.raw_record.build("login", program, (0, 0, 0, 0, 0), 0, computer, user)
    c = net.Client(source)
    try:
        fields = c.exchange(record)
    finally:
        c.close()
    assert net.result_of(fields) == 0, f"login of {user} refused: {fields}"
    return fields[7]  # the value word: the index


def answer(kind, low, computer, user, source="127.0.0.1"):
    """The result of one request over its own connection; None when none came."""
    c = net.Client(source)
    try:
        return net.result_of(c.exchange(
            net.raw_record.build(kind, low, (0, 0, 0, 0, 0), 0, computer, user), 5))
    finally:
        c.close()


def logout(index, computer, user, source="127.0.0.1"):
    record = net.raw_record.build("logout", index, (0, 0, 0, 0, 0), 0, computer, user)
    c = net.Client(source)
    try:
        assert net.result_of(c.exchange(record)) == 0, f"logout of {user} refused"
    finally:
        c.close()


def http(raw, source="127.0.0.1", target="127.0.0.1", timeout=10):
    """Sends raw bytes to the page's port and reads until the server closes: the whole
    answer, b"" when it closed without one, None when it did not close in time."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind((source, 0))
        s.settimeout(timeout)
        s.connect((target, WEB_PORT))
        s.sendall(raw)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk
    except ConnectionResetError:
        return data
    except socket.timeout:
        return None
    finally:
        s.close()


def parse(answer):
    """(status, headers, body) of an answer."""
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(": ")
        headers[name] = value
    return int(lines[0].split(" ")[1]), headers, body


def request(path, method="GET", host=None, target="127.0.0.1"):
    """A request head naming `host` (by default the address connected to, with the port)."""
    host = host or f"{target}:{WEB_PORT}"
    return f"{method} {path} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode()


def get(path, method="GET", host=None, **kwargs):
    answer = http(request(path, method, host, kwargs.get("target", "127.0.0.1")), **kwargs)
    assert answer, f"no answer to {method} {path}"
    return parse(answer)


def status(**kwargs):
    code, headers, body = get("/status.json", **kwargs)
    assert code == 200, code
    return json.loads(body.decode("utf-8"))


class DeviceCalls:
    """One workstation connection that sends device calls as fast as they are answered, from
    a thread of its own, counting the answers."""

    def __init__(self):
        self.client = net.Client()
        self.answers = 0
        self.failed = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        record = net.probe_record()
        while not self._stop.is_set():
            if net.result_of(self.client.exchange(record, 5)) != net.RESULT_NO_CLIENT:
                self.failed = "a device call was not answered"
                return
            self.answers += 1

    def going_on(self, timeout=5):
        """True when more calls are answered within the timeout."""
        before = self.answers
        return net.wait_until(lambda: self.answers > before or self.failed, timeout) and \
            not self.failed

    def stop(self):
        self._stop.set()
        self._thread.join(10)
        self.client.close()


class StatusPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.environ["LC_ALL"] = "ja_JP.UTF-8"  # the servers' ANSI code page: 932

    def start(self, web="Port=%d\n" % WEB_PORT, network=""):
        server = net.Server(("[Network]\n" + network if network else "") + "[Web]\n" + web)
        self.addCleanup(server.stop)
        self.assertTrue(net.wait_until(lambda: server.count("Status page"), 10), server.log())
        return server


class StatusPageSockets(StatusPageTest):
    def test_status_json_matches_the_user_list(self):
        server = self.start()
        a = login(7, "WS-A", JAPANESE_USER)
        b = login(8, "WS-B", HOSTILE_USER, source="127.0.0.2")
        c = login(9, "WS-C", "carol")
        logout(c, "WS-C", "carol")
        s = status()
        self.assertEqual(s["server"]["logged_in"], 2)
        users = {(u["pno"], u["computer"], u["user"], u["address"], u["failures"]) for u in s["users"]}
        self.assertEqual(users, {(7, "WS-A", JAPANESE_USER, "127.0.0.1", 0),
                                 (8, "WS-B", HOSTILE_HELD, "127.0.0.2", 0)})
        self.assertTrue(all(u["login_time"] and u["last_access"] for u in s["users"]))
        self.assertEqual(s["server"]["box"], "simulated box")
        self.assertEqual(s["server"]["box_port"], "USB:")
        self.assertRegex(s["server"]["version"], r"^\d+\.\d+\.\d+$")
        self.assertGreaterEqual(s["server"]["requests_last_minute"], 4)
        self.assertGreaterEqual(s["server"]["open_connections"], 0)
        # The log lines as the monitor shows them, newest first, names converted.
        self.assertIn("WS-C\\carol logged out", s["log"][0])
        self.assertTrue(any(f"WS-A\\{JAPANESE_USER} logged in" in line for line in s["log"]))
        self.assertTrue(s["log"][-1].endswith("ORVANE-SERVER START"), s["log"])
        self.assertEqual(server.count("Status page on port 8080 for this PC only"), 1)

        # Every file of the page, and HEAD with the headers of GET and no body.
        for path, kind in (("/", "text/html"), ("/app.js", "text/javascript"),
                           ("/app.css", "text/css"), ("/status.json", "application/json")):
            code, headers, body = get(path)
            self.assertEqual(code, 200, path)
            self.assertTrue(headers["Content-Type"].startswith(kind), headers)
            self.assertEqual(headers["Cache-Control"], "no-store")
            self.assertIn("script-src 'self'", headers["Content-Security-Policy"])
            self.assertEqual(int(headers["Content-Length"]), len(body))
            code, head_headers, head_body = get(path, "HEAD")
            self.assertEqual((code, head_body), (200, b""), path)
            self.assertEqual(head_headers["Content-Type"], headers["Content-Type"])
        self.assertEqual(a, 0)
        self.assertEqual(b, 1)

    def test_warnings_limits_and_refusals_since_start(self):
        server = self.start(network="MaxConnections=abc\nMaxSessionsPerAddress=1\n"
                                    "Allow=127.0.0.1, 127.0.0.2\n")
        warning = "Setting MaxConnections=abc in [Network] is not valid: 4096 is used"
        # Written just after the start line, once the window stands.
        self.assertTrue(net.wait_until(lambda: warning in server.log(), 10), server.log())
        s = status()
        self.assertEqual(s["warnings"], [warning])
        self.assertEqual((s["server"]["max_connections"], s["server"]["connection_cap"]),
                         (4096, 4096))
        self.assertEqual(s["server"]["max_users"], 65536)
        self.assertEqual(s["refused"], {"table_full": 0, "no_client": 0, "not_owner": 0,
                                        "connections": 0})

        first = login(1, "WS-A", "alice")
        second = login(2, "WS-B", "bob", source="127.0.0.2")
        self.assertEqual(answer("login", 3, "WS-A", "alice"), 8194)  # one session per address
        self.assertEqual(answer("logout", 77, "WS-A", "alice"), 8197)
        self.assertEqual(answer("call", first, "WS-A", "mallory"), 8198)
        self.assertEqual(answer("call", second, "WS-X", "bob", source="127.0.0.2"), 8198)
        self.assertIsNone(answer("call", first, "WS-A", "alice", source="127.0.0.3"))
        time.sleep(2.2)
        self.assertEqual(answer("call", second, "WS-B", "bob", source="127.0.0.2"), 0)
        s = status()
        self.assertEqual(s["refused"], {"table_full": 1, "no_client": 1, "not_owner": 2,
                                        "connections": 1})
        users = {u["user"]: u for u in s["users"]}
        self.assertEqual((users["alice"]["index"], users["bob"]["index"]), (first, second))
        self.assertGreaterEqual(users["alice"]["idle_seconds"], 2)
        self.assertLess(users["bob"]["idle_seconds"], 2, "a device call restarts the idle time")
        self.assertEqual(s["warnings"], [warning], "a warning of the start only once")

    def test_a_port_taken_and_an_unreadable_allow_are_in_the_banner(self):
        # The search's UDP 7109 held by another program, and an Allow list that does not read
        # (the window role says so in a box, which the page's answers do not wait for).
        holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(holder.close)
        holder.bind(("0.0.0.0", net.PORT))
        self.start(network="Allow=10.0.0.0/33\n")
        warnings = status()["warnings"]
        self.assertTrue(any(w.startswith("Server search off: UDP port 7109") for w in warnings),
                        warnings)
        self.assertTrue(any(w.startswith("The setting Allow in section [Network]")
                            for w in warnings), warnings)

    def assert_refused(self, source, target="127.0.0.1"):
        self.assertEqual(http(request("/", target=target), source, target), b"",
                         f"{source} was answered")

    def assert_answered(self, source, target="127.0.0.1"):
        answer = http(request("/", target=target), source, target)
        self.assertTrue(answer and parse(answer)[0] == 200, f"{source} was not answered")

    def test_empty_allow_means_this_pc_only(self):
        server = self.start()
        self.assert_answered("127.0.0.1")
        self.assert_refused("127.0.0.2")
        self.assert_refused("127.0.0.2")
        # A connection from this PC to another of its addresses comes from that address.
        self.assert_answered("127.0.0.2", target="127.0.0.2")
        self.assertEqual(server.count("Status page connection refused from 127.0.0.2"), 1,
                         server.log())
        # The device calls of that workstation are the network's Allow list's business.
        c = net.Client("127.0.0.2")
        self.addCleanup(c.close)
        self.assertEqual(net.result_of(c.exchange(net.probe_record())), net.RESULT_NO_CLIENT)

    def test_an_address_outside_allow_gets_nothing(self):
        self.start("Port=%d\nAllow=127.0.0.3/32, 127.0.0.16/28\n" % WEB_PORT)
        self.assert_answered("127.0.0.3")
        self.assert_answered("127.0.0.20")
        self.assert_refused("127.0.0.1")
        self.assert_refused("127.0.0.4")

    def test_a_port_that_cannot_be_opened_is_logged_and_serving_goes_on(self):
        server = self.start("Port=%d\n" % net.PORT)  # the workstations' own port
        self.assertEqual(server.count("Status page cannot use port 7109: bind failed"), 1,
                         server.log())
        # (The banner keeps that line too; with no page to show it, unit tests show it.)
        c = net.Client()
        self.addCleanup(c.close)
        self.assertEqual(net.result_of(c.exchange(net.probe_record())), net.RESULT_NO_CLIENT)

    def test_hostile_requests_are_answered_or_closed_while_device_calls_go_on(self):
        self.start()
        calls = DeviceCalls()
        self.addCleanup(calls.stop)
        self.assertTrue(calls.going_on(), calls.failed)

        def head_of(size):
            start, end = b"GET / HTTP/1.1\r\nHost: localhost\r\nX-Pad: ", b"\r\n\r\n"
            return start + b"a" * (size - len(start) - len(end)) + end

        cases = [
            ("head of 8 KiB", head_of(MAX_HEAD), 200),
            ("head of 8 KiB + 1", head_of(MAX_HEAD + 1), 431),
            ("endless header", b"GET / HTTP/1.1\r\nX: " + b"a" * 100000, 431),
            ("POST", b"POST /status.json HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\n\r\nabc",
             405),
            ("/../", request("/../"), 404),
            ("/../ further", request("/../../windows/win.ini"), 404),
            ("garbage", b"\x00\xff\r\n\r\n", 400),
            ("bare line ends", b"GET / HTTP/1.1\nHost: x\n\r\n\r\n", 400),
        ]
        for name, raw, want in cases:
            answer = http(raw)
            self.assertIsNotNone(answer, f"{name}: neither answered nor closed")
            if answer:  # closed before the answer was read is allowed for what is refused
                self.assertEqual(parse(answer)[0], want, name)
            else:
                self.assertNotEqual(want, 200, f"{name}: closed without an answer")
            self.assertTrue(calls.going_on(), f"{name}: {calls.failed}")

        # Slow senders: each is closed a few seconds after it opened, and the ones beyond the
        # few dozen allowed at once at once; the page serves again afterwards.
        slow = []
        for _ in range(40):
            s = socket.create_connection(("127.0.0.1", WEB_PORT), 5)
            s.sendall(b"GET / HTTP/1.1\r\nHost")
            self.addCleanup(s.close)
            slow.append(s)
        started = time.monotonic()
        for s in slow:
            s.settimeout(max(0.1, 10 - (time.monotonic() - started)))
            try:
                self.assertEqual(s.recv(1), b"", "a slow sender was answered")
            except ConnectionResetError:
                pass
            except socket.timeout:
                self.fail("a slow sender was not closed within 10 s")
        self.assertTrue(calls.going_on(), calls.failed)
        self.assertEqual(get("/")[0], 200)

        # Requests in a row from one address, each answered whole: the status within the
        # address's rate (24 at once, then 8 a second), 429 a second later beyond it.
        codes = {}
        for i in range(60):
            answer = http(request("/status.json"))
            self.assertTrue(answer, f"request {i}")
            code, headers, body = parse(answer)
            codes[code] = codes.get(code, 0) + 1
            if code == 200:
                json.loads(body)
            else:
                self.assertEqual((code, headers["Retry-After"]), (429, "1"), f"request {i}")
                self.assertNotIn(b"users", body)
        self.assertGreaterEqual(codes.get(200, 0), 24, codes)
        self.assertGreater(codes.get(429, 0), 0, codes)
        self.assertEqual(codes.get(200, 0) + codes.get(429, 0), 60, codes)
        self.assertTrue(calls.going_on(), calls.failed)
        self.assertGreaterEqual(status(source="127.0.0.2", target="127.0.0.2")["server"]
                                ["requests_last_minute"], calls.answers // 2)


class SlowSenders:
    """Page connections that send a part of a head and then nothing, from the given sources,
    `count` at a time: each one the server closes is opened again at once, from a thread of
    its own until stopped."""

    def __init__(self, sources, count):
        self.sources, self.count = sources, count
        self.opened = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _open(self, i):
        source = self.sources[i % len(self.sources)]
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.bind((source, 0))
        try:
            s.connect((source, WEB_PORT))
        except BlockingIOError:
            pass
        self.opened += 1
        return s

    def _run(self):
        held = {i: self._open(i) for i in range(self.count)}
        sent = set()
        while not self._stop.is_set():
            _, writable, _ = select.select([], list(held.values()), [], 0.05)
            for i, s in list(held.items()):
                if s in writable and i not in sent:
                    try:
                        s.sendall(b"GET / HTTP/1.1\r\nHost")
                        sent.add(i)
                    except OSError:
                        pass
            readable, _, _ = select.select(list(held.values()), [], [], 0.05)
            for i, s in list(held.items()):
                if s in readable:  # closed by the server (or refused): open it again
                    s.close()
                    sent.discard(i)
                    held[i] = self._open(i)
        for s in held.values():
            s.close()

    def stop(self):
        self._stop.set()
        self._thread.join(10)


class StatusPageFloods(StatusPageTest):
    """The page cannot be taken: by slow senders, by a foreign Host, by a flood of requests."""

    def pages(self, source, count, pause=0.3, timeout=2):
        """How many of `count` page loads from `source` were answered 200 within the time."""
        got = 0
        for _ in range(count):
            answer = http(request("/", target="127.0.0.1"), source, "127.0.0.1", timeout)
            got += bool(answer) and parse(answer)[0] == 200
            time.sleep(pause)
        return got

    def test_slow_senders_do_not_take_the_page_from_others(self):
        self.start("Port=%d\nAllow=127.0.0.0/8\n" % WEB_PORT)
        # Forty from one address, each opened again as soon as it is closed.
        one = SlowSenders(["127.0.0.2"], 40)
        self.addCleanup(one.stop)
        time.sleep(1)
        self.assertGreaterEqual(self.pages("127.0.0.1", 10), 8, "another address lost the page")
        one.stop()
        # Forty from ten addresses, more than the slots: the slow ones give way to newcomers.
        many = SlowSenders([f"127.0.0.{10 + i}" for i in range(10)], 40)
        self.addCleanup(many.stop)
        time.sleep(1)
        self.assertGreaterEqual(self.pages("127.0.0.1", 10), 8, "a newcomer lost the page")
        self.assertGreater(many.opened, 40, "no slow sender was closed for a newcomer")

    def test_a_request_must_name_this_server(self):
        self.start("Port=%d\nHosts=status.lan, Orvane-Status\n" % WEB_PORT)
        login(3, "WS-A", "alice")
        for host, want in [("evil.example", 421), ("evil.example:8080", 421),
                           ("localhost:8081", 421), ("127.0.0.1:8080", 200), ("localhost", 200),
                           ("LOCALHOST:8080", 200), ("status.lan", 200),
                           ("orvane-status:8080", 200)]:
            code, headers, body = get("/status.json", host=host)
            self.assertEqual(code, want, host)
            if want != 200:
                self.assertNotIn(b"alice", body, host)
                self.assertNotIn(b"users", body, host)
        for name, raw, want in [
                ("HTTP/1.1 without Host", b"GET /status.json HTTP/1.1\r\n\r\n", 400),
                ("two Hosts", b"GET /status.json HTTP/1.1\r\nHost: localhost\r\n"
                              b"Host: evil.example\r\n\r\n", 400),
                ("HTTP/1.0 without Host", b"GET /status.json HTTP/1.0\r\n\r\n", 200)]:
            answer = http(raw)
            self.assertTrue(answer, name)
            self.assertEqual(parse(answer)[0], want, name)

    def test_what_is_no_http_is_refused_at_once(self):
        self.start()
        for name, raw in [("bare LF", b"GET / HTTP/1.1\nHost: localhost\n\n"),
                          ("TLS hello", bytes.fromhex("16030100a5010000a10303") + bytes(32)),
                          ("bare LF, no more", b"GET /status.json HTTP/1.1\n")]:
            begun = time.monotonic()
            answer = http(raw, timeout=4)
            took = time.monotonic() - begun
            self.assertTrue(answer, f"{name}: no answer")
            self.assertEqual(parse(answer)[0], 400, name)
            self.assertLess(took, 1.0, f"{name}: answered after {took:.1f} s")

    def test_a_page_flood_from_one_address_leaves_the_device_calls(self):
        self.start("Port=%d\nAllow=127.0.0.0/8\n" % WEB_PORT)
        for i in range(50):
            login(100 + i, f"WS{i}", f"user{i}", source=f"127.0.1.{i + 1}")
        calls = DeviceCalls()
        self.addCleanup(calls.stop)
        self.assertTrue(calls.going_on(), calls.failed)
        codes = {}
        stop = threading.Event()

        def flood():
            while not stop.is_set():
                answer = http(request("/status.json", target="127.0.0.3"), "127.0.0.3",
                              "127.0.0.3", 5)
                code = parse(answer)[0] if answer else None
                codes[code] = codes.get(code, 0) + 1

        threads = [threading.Thread(target=flood, daemon=True) for _ in range(4)]
        begun = time.monotonic()
        for t in threads:
            t.start()
        time.sleep(3)
        self.assertTrue(calls.going_on(), calls.failed)
        # Another address still gets the page, with all fifty users in it.
        self.assertEqual(status(source="127.0.0.4", target="127.0.0.4")["server"]["logged_in"], 50)
        stop.set()
        for t in threads:
            t.join(10)
        took = time.monotonic() - begun
        # The status within the address's rate; beyond it 429, each a second late, so that
        # the four connections the address may hold bring it a few answers a second.
        self.assertGreater(codes.get(429, 0), 0, codes)
        self.assertLessEqual(codes.get(200, 0), 24 + 8 * took + 1, codes)
        self.assertLessEqual(codes.get(429, 0), 4 * (took + 1), codes)
        self.assertNotIn(None, codes, "a flood request was neither answered nor closed")


class StatusPageBrowser(StatusPageTest):
    def test_the_page_shows_names_as_text_and_follows_a_logout(self):
        self.assertIsNotNone(SCREENSHOT, "no screenshot path given")
        # A setting that is not valid, whose value would be markup were it ever taken as such.
        server = self.start(network="MaxConnections=<i>abc</i>\n")
        index = login(3, "PC-JP", JAPANESE_USER)
        login(4, HOSTILE_COMPUTER, HOSTILE_USER)
        self.assertEqual(answer("logout", 99, "PC-JP", JAPANESE_USER), 8197)
        login(5, "PC-Y", SCRIPT_USER, source="127.0.0.2")
        if os.path.exists(SCREENSHOT):
            os.remove(SCREENSHOT)
        browser = subprocess.Popen(
            ["node", os.path.join(HERE, "status_page_browser.js"),
             f"http://127.0.0.1:{WEB_PORT}/", SCREENSHOT],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, cwd=HERE)
        self.addCleanup(browser.kill)

        def said():
            line = browser.stdout.readline()
            if not line:
                self.fail(f"the browser script ended early ({browser.wait(30)})")
            word, _, rest = line.strip().partition(" ")
            return word, json.loads(rest)

        word, rows = said()
        self.assertEqual(word, "ROWS", rows)
        # Index, PNo., computer, user, login time, last access, idle, failures, address.
        self.assertEqual(sorted(tuple(r["cells"][:4]) for r in rows["rows"]),
                         [("0", "3", "PC-JP", JAPANESE_USER),
                          ("1", "4", HOSTILE_COMPUTER, HOSTILE_HELD),
                          ("2", "5", "PC-Y", SCRIPT_USER)])
        self.assertTrue(all(re.fullmatch(r"\d\d:\d\d:\d\d", r["cells"][6]) for r in rows["rows"]),
                        rows)
        self.assertEqual(rows["elements_in_cells"], 0, "a name became markup")
        self.assertEqual(rows["banner"], {
            "shown": True, "elements": 0,
            "lines": ["Setting MaxConnections=<i>abc</i> in [Network] is not valid: 4096 is used"]})
        self.assertEqual((rows["facts"]["logged_in"], rows["facts"]["refused_no_client"]),
                         ("3 of 65536", "1"))
        self.assertRegex(rows["facts"]["connections"], r"^\d+ of 4096 \(MaxConnections\)$")
        word, shot = said()
        self.assertEqual(word, "SCREENSHOT", shot)
        with open(SCREENSHOT, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertGreater(os.path.getsize(SCREENSHOT), 1000)

        logout(index, "PC-JP", JAPANESE_USER)
        browser.stdin.write("LOGGED-OUT\n")
        browser.stdin.flush()
        word, gone = said()
        self.assertEqual(word, "GONE", gone)
        self.assertTrue(gone["gone"], "the logout did not leave the page within 3 s")
        self.assertLess(gone["ms"], 3000)
        self.assertEqual(gone["navigations"], 1, "the page was reloaded")
        self.assertEqual(gone["dialogs"], [], "a script of a name ran")
        self.assertEqual(gone["errors"], [], "the page's script failed")
        self.assertEqual(browser.wait(30), 0)


if __name__ == "__main__":
    if len(sys.argv) < 2 or "WINEPREFIX" not in os.environ:
        sys.exit("usage: scripts/winerun.sh --native python3 status_page_tests.py "
                 "orvaneserver.exe [screenshot.png] [unittest options]")
    net.SERVER_EXE = sys.argv.pop(1)
    if len(sys.argv) > 1 and sys.argv[1].endswith(".png"):
        SCREENSHOT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
