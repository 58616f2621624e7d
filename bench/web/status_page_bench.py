#!/usr/bin/env python3
"""Benchmark: the server with its status page watched beside the same server with the page
off, in one run. Not a test: it prints figures.

    scripts/bench-status-page.sh [seconds-per-round] [rounds]

runs this twice at the same time, each under scripts/winerun.sh --native in a network
namespace of its own: one server without [Web], one with Port set and a watcher that reads
the page as the browser does (the page, its script and style, then /status.json every 2 s),
each with 50 users logged in. The two take turns in short slots, so that the machine's load
falls on both alike: in each round device calls (the native load generator, 8 clients, one
connection per call), then login+logout pairs (one connection). Prints both side by side
with the median of the rounds' ratios page on / page off.
"""
import json
import os
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "network"))
import network_fault_tests as net  # noqa: E402

WEB_PORT = 8080
USERS = 50


class Watcher:
    """Reads the page as the browser does, every 2 seconds, until stopped."""

    def __init__(self):
        self.reads = 0
        self.failures = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def fetch(self, path):
        try:
            s = socket.create_connection(("127.0.0.1", WEB_PORT), 5)
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{WEB_PORT}\r\n\r\n".encode())
            data = b""
            while chunk := s.recv(65536):
                data += chunk
            s.close()
            ok = data.startswith(b"HTTP/1.1 200")
        except OSError:
            ok = False
        self.reads += ok
        self.failures += not ok

    def _run(self):
        for path in ("/", "/app.js", "/app.css"):
            self.fetch(path)
        while not self._stop.wait(2.0):
            self.fetch("/status.json")

    def stop(self):
        self._stop.set()
        self._thread.join(10)


def pairs_per_second(seconds):
    c = net.Client()
    done = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        fields = c.exchange(net.login_record(1, "BENCH", "pairs"))
        assert net.result_of(fields) == 0, fields
        index = fields[7]
        logout = net.raw_record.build("logout", index, (0, 0, 0, 0, 0), 0, "BENCH", "pairs")
        assert net.result_of(c.exchange(logout)) == 0
        done += 1
    c.close()
    return done / seconds


def device_calls_per_second(loadgen, seconds):
    out = subprocess.run([loadgen, "--clients", "8", "--seconds", str(seconds), "--label", "x"],
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if line.startswith("RESULT "):
            return float(line.split()[3])
    raise AssertionError("no result from the load generator: " + out)


def wait_until_time(t):
    time.sleep(max(0.0, t - time.time()))


def measure(page_on, loadgen, start, seconds, rounds):
    """One server for all rounds. The two servers of a run take turns, slot by slot: in round
    k the one with the page off measures device calls from start + 4k slots, the other one
    slot later, then pairs two and three slots on; the server not measured meanwhile idles (or
    serves its watcher), so that both see the machine's load of the same moments."""
    server = net.Server("[Web]\nPort=%d\n" % WEB_PORT if page_on else "")
    watcher = None
    turn = 1 if page_on else 0
    try:
        for i in range(USERS):
            c = net.Client()
            assert net.result_of(c.exchange(net.login_record(i, f"WS{i:03}", f"user{i}"))) == 0
            c.close()
        if page_on:
            watcher = Watcher()
        figures = []
        for k in range(rounds):
            wait_until_time(start + (4 * k + turn) * seconds)
            calls = device_calls_per_second(loadgen, seconds * 0.8)
            wait_until_time(start + (4 * k + 2 + turn) * seconds)
            pairs = pairs_per_second(seconds * 0.8)
            figures.append((calls, pairs))
            print(f"page {'on ' if page_on else 'off'} round {k + 1}: {calls:6.0f} calls/s "
                  f"{pairs:6.0f} pairs/s", file=sys.stderr)
        reads = (watcher.reads, watcher.failures) if watcher else (0, 0)
        return figures, reads
    finally:
        if watcher:
            watcher.stop()
        server.stop()


def table(off_file, on_file):
    """The two processes' figures side by side, round by round, and the medians."""
    with open(off_file) as f:
        off = json.load(f)
    with open(on_file) as f:
        on = json.load(f)
    rounds = len(off["figures"])
    print(f"| status page: side by side, {rounds} rounds, {USERS} users (median of the rounds' "
          "ratios) | page off | page watched (every 2 s) | ratio |")
    print("|---|---:|---:|---:|")
    for k, name in ((0, "device calls/s, 8 clients"), (1, "login+logout pairs/s, 1 client")):
        a = [x[k] for x in off["figures"]]
        b = [x[k] for x in on["figures"]]
        ratio = statistics.median(y / x for x, y in zip(a, b))
        print(f"| {name} | {statistics.median(a):.0f} | {statistics.median(b):.0f} | {ratio:.3f} |")
    print(f"| page reads answered / failed | | {on['reads'][0]} / {on['reads'][1]} | |")


def main():
    if sys.argv[1] == "--table":
        table(sys.argv[2], sys.argv[3])
        return
    # exe loadgen on|off start-epoch seconds rounds out.json
    net.SERVER_EXE, loadgen, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    start, seconds, rounds = float(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6])
    figures, reads = measure(mode == "on", loadgen, start, seconds, rounds)
    with open(sys.argv[7], "w") as f:
        json.dump({"figures": figures, "reads": reads}, f)


if __name__ == "__main__":
    main()
