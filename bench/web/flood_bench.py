#!/usr/bin/env python3
"""Benchmark: the server under the floods of its new doors beside the same server left alone,
in one run. Not a test: it prints figures.

    scripts/bench-floods.sh [seconds-per-slot] [rounds]

runs this twice at the same time, each under scripts/winerun.sh --native in a network
namespace of its own, both servers with the status page on for 127.0.0.0/8 and 50 users
logged in. The two take turns in short slots, so that the machine's load falls on both alike:
in each round device calls (the native load generator, 8 clients, one connection per call),
then login+logout pairs (one connection). While the flooded server measures its device calls,
one address reads /status.json as fast as four connections at a time can; while it measures
its pairs, one socket sends 4-byte junk to UDP 7109 at 10,000 datagrams a second. Prints both
side by side with the median of the rounds' ratios flooded / alone (aim: at least 0.8 each).
"""
import json
import multiprocessing
import os
import socket
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import status_page_bench as page  # noqa: E402  (slots, load generator, pairs, the server)

net = page.net
FLOODER = "127.0.0.3"


def page_flood(seconds, answered):
    """Four connections at a time from one address, each reading /status.json and at once
    again, for `seconds`; counts the answers (200 and 429 alike)."""
    end = time.monotonic() + seconds
    request = f"GET /status.json HTTP/1.1\r\nHost: {FLOODER}:{page.WEB_PORT}\r\n\r\n".encode()

    def loop():
        while time.monotonic() < end:
            try:
                s = socket.socket()
                s.bind((FLOODER, 0))
                s.settimeout(5)
                s.connect((FLOODER, page.WEB_PORT))
                s.sendall(request)
                while s.recv(65536):
                    pass
                s.close()
                with answered.get_lock():
                    answered.value += 1
            except OSError:
                pass

    threads = [threading.Thread(target=loop) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def junk_flood(seconds, sent):
    """4-byte datagrams to UDP 7109 at 10,000 a second from one socket, for `seconds`."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    start = time.monotonic()
    n = 0
    while (elapsed := time.monotonic() - start) < seconds:
        while n < int(elapsed * 10_000):
            s.sendto(b"\xde\xad\xbe\xef", ("127.0.0.1", 7109))
            n += 1
        time.sleep(0.001)
    sent.value = n


def flooded(target, seconds):
    """Starts a flood process for a little longer than a measurement; answers it and its count."""
    count = multiprocessing.Value("q", 0)
    p = multiprocessing.get_context("fork").Process(target=target, args=(seconds, count))
    p.start()
    time.sleep(0.1 * seconds)  # under way before the measurement begins
    return p, count


def measure(flood, loadgen, start, seconds, rounds):
    server = net.Server("[Web]\nPort=%d\nAllow=127.0.0.0/8\n" % page.WEB_PORT)
    turn = 1 if flood else 0
    floods = []  # (page answers, datagrams) per round
    try:
        for i in range(page.USERS):
            c = net.Client()
            assert net.result_of(c.exchange(net.login_record(i, f"WS{i:03}", f"user{i}"))) == 0
            c.close()
        figures = []
        for k in range(rounds):
            page.wait_until_time(start + (4 * k + turn) * seconds)
            if flood:
                p, answers = flooded(page_flood, seconds * 0.95)
            calls = page.device_calls_per_second(loadgen, seconds * 0.8)
            if flood:
                p.join()
            page.wait_until_time(start + (4 * k + 2 + turn) * seconds)
            if flood:
                q, datagrams = flooded(junk_flood, seconds * 0.95)
            pairs = page.pairs_per_second(seconds * 0.8)
            if flood:
                q.join()
                floods.append((answers.value, datagrams.value))
            figures.append((calls, pairs))
            print(f"{'flooded' if flood else 'alone  '} round {k + 1}: {calls:6.0f} calls/s "
                  f"{pairs:6.0f} pairs/s", file=sys.stderr)
        return figures, floods
    finally:
        server.stop()


def table(alone_file, flooded_file, seconds):
    with open(alone_file) as f:
        alone = json.load(f)
    with open(flooded_file) as f:
        hit = json.load(f)
    rounds = len(alone["figures"])
    print(f"| floods: side by side, {rounds} rounds, {page.USERS} users (median of the rounds' "
          "ratios) | alone | flooded | ratio (aim >= 0.8) |")
    print("|---|---:|---:|---:|")
    rows = ((0, "device calls/s, 8 clients, during a page flood from one address"),
            (1, "login+logout pairs/s, 1 client, during 10,000 junk datagrams/s"))
    for k, name in rows:
        a = [x[k] for x in alone["figures"]]
        b = [x[k] for x in hit["figures"]]
        ratio = statistics.median(y / x for x, y in zip(a, b))
        print(f"| {name} | {statistics.median(a):.0f} | {statistics.median(b):.0f} | {ratio:.3f} |")
    page_rate = statistics.median(f[0] for f in hit["floods"]) / (0.95 * seconds)
    junk_rate = statistics.median(f[1] for f in hit["floods"]) / (0.95 * seconds)
    print(f"| the floods: page requests answered/s, datagrams sent/s | | "
          f"{page_rate:.0f}, {junk_rate:.0f} | |")


def main():
    if sys.argv[1] == "--table":
        table(sys.argv[2], sys.argv[3], float(sys.argv[4]))
        return
    # exe loadgen alone|flooded start-epoch seconds rounds out.json
    net.SERVER_EXE, loadgen, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    start, seconds, rounds = float(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6])
    figures, floods = measure(mode == "flooded", loadgen, start, seconds, rounds)
    with open(sys.argv[7], "w") as f:
        json.dump({"figures": figures, "floods": floods}, f)


if __name__ == "__main__":
    main()
