#!/usr/bin/env python3
"""Benchmark: the server with its status page watched beside the same server with the page
off, in one run. Not a test: it prints figures.

    scripts/bench-status-page.sh [seconds-per-round] [rounds]

(which runs this under scripts/winerun.sh --native). Each round starts a fresh server with
50 users logged in, twice: once without [Web], once with Port set and a watcher that reads
the page as the browser does (the page, its script and style, then /status.json every 2 s),
the order alternating from round to round. In each it measures device calls (the native load
generator, 8 clients, one connection per call) and then login+logout pairs (one connection).
Prints the median of the rounds of each and the ratio page on / page off.
"""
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
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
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


def one_round(page_on, loadgen, seconds):
    server = net.Server("[Web]\nPort=%d\n" % WEB_PORT if page_on else "")
    watcher = None
    try:
        for i in range(USERS):
            c = net.Client()
            assert net.result_of(c.exchange(net.login_record(i, f"WS{i:03}", f"user{i}"))) == 0
            c.close()
        if page_on:
            watcher = Watcher()
            time.sleep(0.5)
        calls = device_calls_per_second(loadgen, seconds)
        pairs = pairs_per_second(seconds)
        reads = (watcher.reads, watcher.failures) if watcher else (0, 0)
        return calls, pairs, reads
    finally:
        if watcher:
            watcher.stop()
        server.stop()


def main():
    net.SERVER_EXE, loadgen = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 5
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    results = {False: [], True: []}
    page_reads = page_failures = 0
    for r in range(rounds):
        for page_on in ((False, True) if r % 2 == 0 else (True, False)):
            calls, pairs, (reads, failures) = one_round(page_on, loadgen, seconds)
            results[page_on].append((calls, pairs))
            page_reads += reads
            page_failures += failures
            print(f"round {r + 1} page {'on ' if page_on else 'off'}: {calls:8.0f} calls/s "
                  f"{pairs:8.0f} pairs/s", file=sys.stderr)

    def median(page_on, k):
        return statistics.median(x[k] for x in results[page_on])

    print(f"| status page ({rounds} rounds of {seconds:g} s, {USERS} users, median) "
          "| page off | page watched (every 2 s) | ratio |")
    print("|---|---:|---:|---:|")
    for k, name in ((0, "device calls/s, 8 clients"), (1, "login+logout pairs/s, 1 client")):
        off, on = median(False, k), median(True, k)
        print(f"| {name} | {off:.0f} | {on:.0f} | {on / off:.3f} |")
    print(f"| page reads answered / failed | | {page_reads} / {page_failures} | |")


if __name__ == "__main__":
    main()
