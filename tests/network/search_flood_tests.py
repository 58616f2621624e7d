#!/usr/bin/env python3
"""Floods of the search port (UDP 7109) against the real orvaneserver.exe under Wine.

    scripts/winerun.sh --native python3 tests/network/search_flood_tests.py \\
        build/win32/server/window/orvaneserver.exe [unittest options]

In the run's own network namespace (winerun.sh) every address of 127.0.0.0/8 is this host's,
so one test can send from a thousand source addresses. What is checked is what a workstation
sees: its logins and logouts answered during a flood and at once after it, and its search
answered while forged searches pour in.
"""
import multiprocessing
import os
import socket
import struct
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import network_fault_tests as net  # noqa: E402  (the server under Wine, records, clients)

SEARCH = b"ORVS\x01\x01\x00\x00" + struct.pack("<I", 0) + bytes(36)


def search_datagram(nonce):
    return SEARCH[:8] + struct.pack("<I", nonce) + SEARCH[12:]


def junk_datagram(_):
    return b"\xde\xad\xbe\xef"


def logout_record(index, computer="WS1", user="alice"):
    return net.raw_record.build("logout", index, (0, 0, 0, 0, 0), 0, computer, user)


def pairs_per_second(seconds):
    """Login and logout pairs, one after the other on fresh connections, for `seconds`."""
    pairs = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        c = net.Client()
        try:
            fields = c.exchange(net.login_record(1), timeout=5)
            if fields is None or fields[11] != 0:
                continue
            index = fields[0] & 0xFFFF
            if net.result_of(c.exchange(logout_record(index), timeout=5)) == 0:
                pairs += 1
        finally:
            c.close()
    return pairs / seconds


class Sender:
    """Datagrams to UDP 7109 at a steady rate, for a set time, from sockets bound to the given
    source addresses in turn. A process of its own, so that the flood does not take its time
    from the test's own clients (one interpreter runs one thread at a time)."""

    def __init__(self, sources, make, rate, seconds):
        self.sent_count = multiprocessing.Value("q", 0)
        self.seconds = seconds
        self.process = multiprocessing.get_context("fork").Process(
            target=Sender._run, args=(sources, make, rate, seconds, self.sent_count), daemon=True)
        self.process.start()

    @staticmethod
    def _run(sources, make, rate, seconds, sent_count):
        sockets = [udp_socket(source) for source in sources]
        sent = 0
        start = time.monotonic()
        while True:
            elapsed = time.monotonic() - start
            if elapsed >= seconds:
                break
            # Catches up to where the rate says it should be, in slices of a millisecond.
            due = int(elapsed * rate)
            while sent < due:
                try:
                    sockets[sent % len(sockets)].sendto(make(sent), ("127.0.0.1", net.PORT))
                except OSError:
                    pass  # a refused port from an earlier answer: the flood goes on
                sent += 1
            time.sleep(0.001)
        sent_count.value = sent
        for s in sockets:
            s.close()

    @property
    def sent(self):
        return self.sent_count.value

    def join(self):
        self.process.join(self.seconds + 30)


def udp_socket(source="127.0.0.1"):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((source, 0))
    return s


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class SearchFloods(unittest.TestCase):
    setUpClass = net.NetworkFaults.setUpClass
    start = net.NetworkFaults.start
    connect = net.NetworkFaults.connect
    assert_served = net.NetworkFaults.assert_served

    def test_a_junk_flood_leaves_the_requests_served(self):
        server = self.start()
        before = pairs_per_second(2)
        self.assertGreater(before, 0)
        wineserver = server.wineserver()
        memory_before = rss_kib(wineserver)
        # 10,000 four-byte datagrams a second for 6 seconds from one socket.
        flood = Sender(["127.0.0.1"], junk_datagram, 10_000, 6)
        time.sleep(0.5)
        during = pairs_per_second(5)
        flood.join()
        self.assertGreater(flood.sent, 50_000)
        # The first login once the flood is over: answered within a second.
        begun = time.monotonic()
        answer = self.connect().exchange(net.login_record(2), timeout=5)
        after = time.monotonic() - begun
        self.assertIsNotNone(answer, "no answer after the flood")
        self.assertLess(after, 1.0, f"the first login after the flood took {after:.2f} s")
        self.assertGreaterEqual(during, before / 2,
                                f"pairs a second: {before:.0f} before, {during:.0f} during")
        # Nothing piles up per datagram where the server's sockets live.
        grown = rss_kib(wineserver) - memory_before
        self.assertLess(grown, 2048, f"wineserver grew by {grown} KiB during the flood")
        print(f"\njunk flood: {before:.0f} pairs/s before, {during:.0f} during, "
              f"first login after it {after * 1000:.0f} ms, wineserver +{grown} KiB",
              file=sys.stderr)
        # The unanswered datagrams are counted in the log, not lost in silence.
        self.assertTrue(net.wait_until(
            lambda: server.count("Search datagrams not answered: "), 5), server.log())

    def test_a_quiet_search_is_answered_during_a_forged_flood(self):
        self.start()
        # Searches from a thousand source addresses, 5,000 a second for 5 seconds.
        sources = [f"127.1.{i // 250}.{i % 250 + 1}" for i in range(1000)]
        flood = Sender(sources, search_datagram, 5_000, 5)
        time.sleep(2.5)  # every source has been heard from some times over
        quiet = udp_socket("127.0.0.9")
        self.addCleanup(quiet.close)
        quiet.settimeout(2)
        quiet.sendto(search_datagram(0x5EA5C11), ("127.0.0.1", net.PORT))
        try:
            answer, _ = quiet.recvfrom(100)
        except socket.timeout:
            answer = b""
        flood.join()
        print(f"\nforged flood: {flood.sent} searches in 5 s", file=sys.stderr)
        self.assertEqual(len(answer), 48, "the quiet search got no answer")
        self.assertEqual(answer[:4], b"ORVS")
        self.assertEqual(answer[5], 2)
        self.assertEqual(struct.unpack("<I", answer[8:12])[0], 0x5EA5C11)
        # And the workstations' requests are served meanwhile.
        self.assert_served()


if __name__ == "__main__":
    if len(sys.argv) < 2 or "WINEPREFIX" not in os.environ:
        sys.exit("usage: scripts/winerun.sh --native python3 search_flood_tests.py "
                 "orvaneserver.exe [unittest options]")
    net.SERVER_EXE = sys.argv.pop(1)
    unittest.main(verbosity=2)
