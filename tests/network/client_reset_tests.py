#!/usr/bin/env python3
"""The client library against a server stand-in that ends the connection after reading the
request: a reset is 10054 (WSAECONNRESET), an orderly close 20482, however soon either comes.

    scripts/winerun.sh --native python3 tests/network/client_reset_tests.py orvanecall.exe

The stand-in is a native socket in the run's own network namespace; orvanecall.exe makes one
call through the library beside it, with its message boxes off.
"""
import os
import socket
import struct
import subprocess
import sys
import threading
import unittest

CALLER = None
PORT = 7109


class StandIn:
    """Listens on 127.0.0.1:7109; ends each connection once it has read one 76-byte request,
    with a reset or an orderly close."""

    def __init__(self, reset):
        self.reset = reset
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", PORT))
        self.sock.listen(5)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            data = b""
            while len(data) < 76:
                chunk = c.recv(76 - len(data))
                if not chunk:
                    break
                data += chunk
            if self.reset:
                c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            else:
                c.shutdown(socket.SHUT_WR)
            c.close()

    def close(self):
        # Wakes the accept that waits, so that the port is free for the next stand-in.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(5)
        self.sock.close()


def call():
    """The result orvanecall.exe prints for one device call."""
    out = subprocess.run(["wine", CALLER, "call", "0", "4", "0", "0", "0", "0"],
                         capture_output=True, text=True, timeout=60).stdout
    for line in out.splitlines():
        if line.startswith("result: "):
            return int(line.split()[1])
    raise AssertionError("no result in: " + out)


class ClientReset(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        ini = os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", "ORVANETCPIP.INI")
        with open(ini, "w", newline="") as f:
            f.write("[Server IP Address]\r\nIP=127.0.0.1\r\n[Options]\r\nMessageBoxes=0\r\n")

    def results(self, reset):
        server = StandIn(reset)
        self.addCleanup(server.close)
        return [call() for _ in range(3)]

    def test_a_reset_after_the_request_is_10054(self):
        self.assertEqual(self.results(reset=True), [10054] * 3)

    def test_an_orderly_close_after_the_request_is_20482(self):
        self.assertEqual(self.results(reset=False), [20482] * 3)


if __name__ == "__main__":
    if len(sys.argv) < 2 or "WINEPREFIX" not in os.environ:
        sys.exit("usage: scripts/winerun.sh --native python3 client_reset_tests.py "
                 "orvanecall.exe [unittest options]")
    CALLER = sys.argv.pop(1)
    unittest.main(verbosity=2)
