#!/usr/bin/env python3
"""What keeping sessions costs: login+logout pairs with [Network] KeepSessions=60 beside
KeepSessions=0, and the time from start to serving with 65,536 kept sessions beside an empty
file, for one build of orvaneserver.exe. Run by bench/sessions/run.sh inside
scripts/winerun.sh --native (a prefix, network namespace and display of its own).
    kept_sessions_bench.py <orvaneserver.exe> <e2e_loadgen> <label> [seconds] [rounds]
"""
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "network"))
import network_fault_tests as net  # noqa: E402  (records, clients, the log's form)

HEADER, COPY, SLOTS = 64, 93, 65536
KEPT_FILE = "ORVANESESSIONS.DAT"


def full_file(now):
    """A file of ours with every index kept, last access `now` (local time as Wine has it)."""
    data = bytearray(HEADER + SLOTS * 2 * COPY)
    head = b"ORVSESS\0" + struct.pack("<III", 1, COPY, SLOTS)
    data[:len(head)] = head
    struct.pack_into("<I", data, len(head), zlib.crc32(head))
    when = struct.pack("<8H", now.tm_year, now.tm_mon, (now.tm_wday + 1) % 7, now.tm_mday,
                       now.tm_hour, now.tm_min, now.tm_sec, 0)
    for index in range(SLOTS):
        copy = bytearray(COPY)
        struct.pack_into("<III", copy, 0, 1, 2, 1)
        copy[12:12 + 16] = b"BENCH%05d" % (index % 100000) + b"\0" * 6
        copy[28:28 + 21] = b"user%d" % index + b"\0" * (17 - len(str(index)))
        copy[49:65] = when
        copy[65:81] = when
        struct.pack_into("<II", copy, 81, 0, 0x7F000001)
        struct.pack_into("<I", copy, 89, zlib.crc32(bytes(copy[:89])))
        at = HEADER + index * 2 * COPY
        data[at:at + COPY] = copy
    return bytes(data)


class Run:
    def __init__(self, exe, ini, files=None):
        self.folder = tempfile.mkdtemp(prefix="orvane-kept-bench-")
        self.exe = os.path.join(self.folder, "orvaneserver.exe")
        shutil.copy(exe, self.exe)
        for name, data in (files or {}).items():
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(data)
        path = os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", net.SETTINGS_FILE)
        with open(path, "w", newline="") as f:
            f.write(ini.replace("\n", "\r\n"))
        self.began = time.monotonic()
        self.process = subprocess.Popen(["wine", self.exe], cwd=self.folder,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Serving: a probe answered (8197) by the message loop.
        while time.monotonic() - self.began < 120:
            try:
                if net.result_of(net.Client().exchange(net.probe_record(), 2)) is not None:
                    break
            except OSError:
                pass
            time.sleep(0.01)
        self.serving = time.monotonic() - self.began

    def log(self):
        return net.Server.log(self)

    def end(self):
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], stderr=subprocess.DEVNULL)
        self.process.wait(timeout=30)
        shutil.rmtree(self.folder, ignore_errors=True)


def pairs(exe, loadgen, keep, seconds):
    run = Run(exe, f"[Network]\nKeepSessions={keep}\n")
    out = subprocess.run([loadgen, "--label", f"keep{keep}", "--seconds", str(seconds),
                          "--clients", "1,8", "--request", "pairs"],
                         capture_output=True, text=True).stdout
    run.end()
    rates = {}
    for line in out.splitlines():
        f = line.split()
        if f and f[0] == "RESULT":
            rates[int(f[2])] = (float(f[3]), int(f[7]))
    return rates


def main():
    exe, loadgen, label = sys.argv[1:4]
    seconds = int(sys.argv[4]) if len(sys.argv) > 4 else 2
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    os.environ["TZ"] = "UTC"  # Wine's local time, and so the kept sessions' times
    # Wine prefix warm: the first start of a prefix pays for its boot.
    Run(exe, "").end()

    # Alternating rounds, so that a drift of the machine's load touches both sides alike.
    ratios = {1: [], 8: []}
    kept_rates = {1: [], 8: []}
    plain_rates = {1: [], 8: []}
    errors = 0
    for _ in range(rounds):
        kept = pairs(exe, loadgen, 60, seconds)
        plain = pairs(exe, loadgen, 0, seconds)
        for n in (1, 8):
            kept_rates[n].append(kept[n][0])
            plain_rates[n].append(plain[n][0])
            ratios[n].append(kept[n][0] / plain[n][0])
            errors += kept[n][1] + plain[n][1]
    for n in (1, 8):
        print(f"{label:6} login+logout pairs, {n} client{'s' if n > 1 else ' '}: "
              f"KeepSessions=60 {statistics.median(kept_rates[n]):7.0f}/s, "
              f"KeepSessions=0 {statistics.median(plain_rates[n]):7.0f}/s, ratio "
              f"{statistics.median(ratios[n]):.2f} (median of {rounds} rounds; aim at least 0.95)")
    if errors:
        print(f"{label:6} failed pairs: {errors}")

    starts = {"empty": [], "full": []}
    restored = ""
    contents = full_file(time.gmtime())
    for _ in range(rounds):
        for side, files in (("empty", None), ("full", {KEPT_FILE: contents})):
            run = Run(exe, "[Network]\nKeepSessions=60\n", files)
            starts[side].append(run.serving)
            if side == "full":
                restored = next((m for m in run.log() if m.endswith("sessions restored")), "none")
            run.end()
    print(f"{label:6} start to serving: 65,536 kept sessions "
          f"{statistics.median(starts['full']):.2f} s, none kept "
          f"{statistics.median(starts['empty']):.2f} s (median of {rounds}; aim under 2 s); "
          f"the log says: {restored}")


if __name__ == "__main__":
    main()
