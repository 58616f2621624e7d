#!/usr/bin/env python3
"""The server search and the address check of clientconf.exe on a small LAN of network
namespaces, against real servers under Wine.

    scripts/winerun.sh --native python3 tests/network/clientconf_network_tests.py \\
        orvaneserver.exe clientconf.exe clientconf_driver.exe [unittest options]

The namespace winerun.sh gives the run is the workstation: a bridge (10.50.0.1/24) with a
veth pair to each of four server hosts, every host a network and host-name namespace of its
own with its own Wine prefix and wineserver (under Wine every socket lives in wineserver):
    SRVA 10.50.0.2 and SRVB 10.50.0.3  answer the search
    SRVC 10.50.0.4                     Discovery=0
    SRVD 10.50.0.5                     an Allow list without the workstation
clientconf.exe runs in the workstation's prefix through clientconf_driver.exe, which prints
what the dialog showed. 10.50.0.99 is a silent host: the workstation has a fixed neighbour
entry for it with a hardware address nobody has, so that what is sent there is dropped.
"""
import os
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
sys.path.insert(0, HERE)
import network_fault_tests as net  # noqa: E402  (log reading, probe records, TCP clients)

SERVER_EXE = CLIENTCONF_EXE = DRIVER_EXE = None
PORT = 7109
WORKSTATION = "10.50.0.1"
FLOODER = "10.50.0.10"  # a second address of the workstation, for the flood
SILENT = "10.50.0.99"
HOSTS = {
    "SRVA": ("10.50.0.2", ""),
    "SRVB": ("10.50.0.3", ""),
    "SRVC": ("10.50.0.4", "[Network]\nDiscovery=0\n"),
    "SRVD": ("10.50.0.5", "[Network]\nAllow=127.0.0.0/8, 10.60.0.0/16\n"),
}
# The answers' rate limit per source address (server/core/search_responder.h).
SOURCE_BURST = 8
SOURCE_PER_SECOND = 4


def run(*args, **kwargs):
    return subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, **kwargs)


def search_datagram(nonce):
    return b"ORVS\x01\x01\x00\x00" + struct.pack("<I", nonce) + bytes(36)


def copy_prefix(source, target):
    """A prefix of its own for a host: the system DLLs shared by hard links, as winerun.sh
    shares them with its template, everything else copied."""
    shared = [d for d in ("system32", "syswow64", "winsxs")
              if os.path.isdir(os.path.join(source, "drive_c", "windows", d))]
    os.makedirs(target)
    with subprocess.Popen(["tar", "-C", source] +
                          [f"--exclude=./drive_c/windows/{d}" for d in shared] +
                          ["-cf", "-", "."], stdout=subprocess.PIPE) as tar:
        run("tar", "-C", target, "-xf", "-", stdin=tar.stdout)
    for d in shared:
        run("cp", "-al", os.path.join(source, "drive_c", "windows", d),
            os.path.join(target, "drive_c", "windows"))


class Host:
    """A server PC: network and host-name namespaces held by a sleeping process, joined to the
    workstation's bridge, running orvaneserver.exe in a Wine prefix of its own on a display of
    its own."""

    def __init__(self, name, address, ini_text, work):
        self.name, self.address = name, address
        self.holder = self.xvfb = self.process = None
        try:
            self.start(ini_text, work)
        except BaseException:
            self.stop()
            raise

    def start(self, ini_text, work):
        name, address = self.name, self.address
        self.holder = subprocess.Popen(
            ["unshare", "-n", "-u", "sh", "-c",
             f"hostname {name} && ip link set lo up && exec sleep 600"])
        self.enter = ["nsenter", "-t", str(self.holder.pid), "-n", "-u"]
        net.wait_until(lambda: os.readlink(f"/proc/{self.holder.pid}/ns/net") !=
                       os.readlink("/proc/self/ns/net") and
                       subprocess.run(self.enter + ["hostname"], capture_output=True,
                                      text=True).stdout.strip() == name, 10)
        link = "v" + name.lower()
        run("ip", "link", "add", link, "type", "veth", "peer", "name", "eth0", "netns",
            str(self.holder.pid))
        run("ip", "link", "set", link, "master", "br0", "up")
        run(*self.enter, "ip", "addr", "add", address + "/24", "dev", "eth0")
        run(*self.enter, "ip", "link", "set", "eth0", "up")

        self.prefix = os.path.join(work, name, "pfx")
        copy_prefix(os.environ["WINEPREFIX"], self.prefix)
        with open(os.path.join(self.prefix, "drive_c", "windows", net.SETTINGS_FILE), "w",
                  newline="") as f:
            f.write(ini_text.replace("\n", "\r\n"))
        self.folder = os.path.join(work, name, "server")
        os.makedirs(self.folder)
        shutil.copy(SERVER_EXE, self.folder)
        # A display of its own in its own namespace: the workstation's display is reached
        # from here through its socket file alone, which other displays of this machine may
        # take away.
        self.xvfb = subprocess.Popen(self.enter + ["Xvfb", "-displayfd", "1", "-screen", "0",
                                                   "800x600x24", "-nolisten", "tcp", "-noreset"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        display = self.xvfb.stdout.readline().decode().strip()
        if not display:
            raise AssertionError(f"no display for {name}")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, DISPLAY=":" + display)
        self.errors = os.path.join(work, name, "wine.err")
        with open(self.errors, "wb") as errors:
            self.process = subprocess.Popen(
                self.enter + ["wine", os.path.join(self.folder, os.path.basename(SERVER_EXE))],
                cwd=self.folder, env=self.env, stdout=subprocess.DEVNULL, stderr=errors)

    def log(self):
        path = os.path.join(self.folder, "orvaneserver.LOG")
        try:
            with open(path, "rb") as f:
                text = f.read().decode("latin-1")
        except FileNotFoundError:
            return []
        return [m.group(1) for m in map(net.LOG_LINE.match, text.split("\r\n")) if m]

    def started(self):
        return "ORVANE-SERVER START" in self.log()

    def stop(self):
        """Ends what was started, also of a host that did not come up whole."""
        if self.process is not None:
            subprocess.run(self.enter + ["wineserver", "-k"], env=self.env,
                           stderr=subprocess.DEVNULL)
            subprocess.run(self.enter + ["wineserver", "-w"], env=self.env,
                           stderr=subprocess.DEVNULL)
            if self.process.poll() is None:
                self.process.kill()
            self.process.wait(30)
        for p in (self.xvfb, self.holder):
            if p is not None:
                p.kill()
                p.wait()


def drive(*args):
    """clientconf.exe driven once in the workstation's prefix: the driver's "key: value" lines,
    a key that comes several times as a list."""
    done = subprocess.run(["wine", DRIVER_EXE, CLIENTCONF_EXE] + list(args), capture_output=True,
                          timeout=60)
    out = {}
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        key, _, value = line.partition(": ")
        if key == "row":
            out.setdefault("row", []).append(value)
        else:
            out[key] = value
    out["rc"] = done.returncode
    return out


class ClientConfOnTheLan(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0 or not os.environ.get("ORVANE_IN_NETNS"):
            raise unittest.SkipTest("needs root in a network namespace of its own (winerun.sh)")
        run("ip", "link", "add", "br0", "type", "bridge")
        run("ip", "addr", "add", WORKSTATION + "/24", "dev", "br0")
        run("ip", "addr", "add", FLOODER + "/24", "dev", "br0")
        run("ip", "link", "set", "br0", "up")
        run("ip", "neigh", "add", SILENT, "lladdr", "02:00:00:00:00:99", "dev", "br0", "nud",
            "permanent")
        cls.work = tempfile.mkdtemp(prefix="orvane-lan-")
        cls.hosts = {}
        try:
            for name, (address, ini) in HOSTS.items():
                cls.hosts[name] = Host(name, address, ini, cls.work)
            if not net.wait_until(lambda: all(h.started() for h in cls.hosts.values()), 90):
                raise AssertionError("not every server started: " + ", ".join(
                    f"{n} (exit {h.process.poll()}, log {h.log()}, wine said "
                    f"{open(h.errors, 'rb').read()[-2000:]})"
                    for n, h in cls.hosts.items() if not h.started()))
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for h in cls.hosts.values():
            h.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_search_lists_the_servers_that_answer_and_picks_one_into_the_field(self):
        out = drive("search")
        self.assertEqual(out["rc"], 0, out)
        rows = sorted(out.get("row", []))
        self.assertEqual(rows, ["SRVA  10.50.0.2", "SRVB  10.50.0.3"], out)
        self.assertTrue(out["status"].startswith("2 server(s) answered."), out)
        self.assertIn(out["field"], ("10.50.0.2", "10.50.0.3"))
        self.assertEqual(out["ok_enabled"], "1")
        # About 2 seconds of collecting, the dialog answering meanwhile.
        self.assertLess(int(out["search_ms"]), 6000, out)
        self.assertLess(int(out["longest_answer_ms"]), 1000, out)
        # SRVD took the search and refused it by its Allow list; SRVC has no UDP socket.
        refused = self.hosts["SRVD"]
        self.assertTrue(net.wait_until(lambda: any(
            "not allowed" in m and not m.endswith(" 0 not allowed, 0 over the rate limit")
            for m in refused.log() if m.startswith("Search datagrams not answered")), 5),
            refused.log())
        self.assertFalse(any(m.startswith("Search datagrams") for m in self.hosts["SRVC"].log()))

    def test_a_flood_of_searches_is_answered_within_the_rate_limit(self):
        target = self.hosts["SRVA"]
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind((FLOODER, 0))
        udp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        self.addCleanup(udp.close)
        # Device calls go on meanwhile, from the workstation's other address.
        calls = {"answered": 0, "failed": 0}
        stop = threading.Event()

        def call_loop():
            while not stop.is_set():
                try:
                    c = net.Client(WORKSTATION, target.address)
                    ok = net.result_of(c.exchange(net.probe_record(), 5)) == net.RESULT_NO_CLIENT
                    c.close()
                except OSError:
                    ok = False
                calls["answered" if ok else "failed"] += 1

        caller = threading.Thread(target=call_loop, daemon=True)
        caller.start()
        start = time.monotonic()
        for i in range(10000):
            udp.sendto(search_datagram(i), (target.address, PORT))
            if i % 100 == 99:  # 10,000 spread over about a second
                time.sleep(max(0.0, start + (i + 1) / 10000 - time.monotonic()))
        flood_s = time.monotonic() - start
        time.sleep(0.5)
        stop.set()
        caller.join(10)
        udp.setblocking(False)
        answers = 0
        try:
            while True:
                data = udp.recv(100)
                self.assertEqual(len(data), 48)
                answers += 1
        except BlockingIOError:
            pass
        elapsed = time.monotonic() - start
        most = SOURCE_BURST + SOURCE_PER_SECOND * elapsed + 1
        self.assertLess(flood_s, 3)
        self.assertGreaterEqual(answers, SOURCE_BURST, "the flood got no answers at all")
        self.assertLessEqual(answers, most, f"{answers} answers in {elapsed:.1f} s")
        self.assertEqual(calls["failed"], 0, calls)
        self.assertGreaterEqual(calls["answered"], 2, calls)
        # Another address is not held back by the flood.
        other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(other.close)
        other.bind((WORKSTATION, 0))
        other.settimeout(3)
        other.sendto(search_datagram(7), (target.address, PORT))
        self.assertEqual(other.recv(100)[:6], b"ORVS\x01\x02")

    def test_cancel_ends_a_search_early_and_keeps_the_dialog(self):
        out = drive("search", "cancel")
        self.assertEqual(out["rc"], 0, out)
        self.assertLess(int(out["search_ms"]), 1800, out)
        self.assertEqual(out["dialog_open"], "1", out)

    def test_cancel_ends_the_check_and_keeps_the_stored_value(self):
        line, took, _ = self.check(SILENT, "cancel")
        self.assertEqual(line, "The check was cancelled.")
        self.assertLess(took, 2500)
        ini = os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", "ORVANETCPIP.INI")
        with open(ini, "rb") as f:
            self.assertIn(b"IP=" + SILENT.encode(), f.read())

    def check(self, address, *more):
        """OK with the address: the confirmation's second line, how long it took and the
        longest the dialog kept a message waiting. The value is stored whatever the check
        found, so the first line is always the same; only a server that answered gets the
        plain "OK" box, and the status line behind the box says the outcome."""
        out = drive("ok", address, *more)
        self.assertEqual(out["rc"], 0, out)
        first, _, second = out["box"].partition("|")
        self.assertEqual(first, "Client Setup OK!")
        answered = second == "The server answered."
        self.assertEqual(out["caption"],
                         "OK" if answered else "Client Setup: server not confirmed", out)
        self.assertEqual(out["icon"], "0" if answered else "1", out)
        self.assertEqual(out["status"], second, out)
        return second, int(out["box_ms"]), int(out["longest_answer_ms"])

    def test_ok_with_a_running_server_says_it_answered(self):
        target = self.hosts["SRVB"]
        before = target.log()
        line, _, _ = self.check(target.address)
        self.assertEqual(line, "The server answered.")
        # The exchange changed nothing: no login or logout in the log.
        self.assertEqual([m for m in target.log() if m not in before and "logged" in m], [])

    def test_ok_with_nothing_listening_says_refused(self):
        line, _, _ = self.check(WORKSTATION)
        self.assertEqual(line, "The server did not answer: the connection was refused; nothing "
                               "listens on port 7109 there (10061).")

    def test_ok_with_a_silent_host_times_out_after_3_seconds_responsively(self):
        line, took, longest = self.check(SILENT)
        self.assertEqual(line, "The server did not answer: timed out after 3 seconds (10060).")
        self.assertGreaterEqual(took, 2900)
        self.assertLess(took, 6000)
        self.assertLess(longest, 1000, "the dialog did not answer while it waited")


if __name__ == "__main__":
    if len(sys.argv) < 4 or "WINEPREFIX" not in os.environ:
        sys.exit("usage: scripts/winerun.sh --native python3 clientconf_network_tests.py "
                 "orvaneserver.exe clientconf.exe clientconf_driver.exe [unittest options]")
    SERVER_EXE, CLIENTCONF_EXE, DRIVER_EXE = (os.path.abspath(a) for a in sys.argv[1:4])
    del sys.argv[1:4]
    unittest.main(verbosity=2)
