#!/usr/bin/env python3
"""Sends one 76-byte request record to an orvaneserver and prints the answer.

Speaks the wire format directly, without the client library, for checking a server from any
machine with Python:

    tools/raw_record.py login 5                  # program number 5
    tools/raw_record.py call 0 4 0 0 0 0         # client index 0, parameters 1..5
    tools/raw_record.py call 0 2 7 0 0 0 1234    # the same with a value (box function 2: write)
    tools/raw_record.py logout 0
    tools/raw_record.py --host 192.0.2.10 --computer WS01 --user alice login 1

The numbers are those of scripts/call.sh: after a call's client index come parameters 1..5
(missing ones are 0) and then the value; a login or logout takes its one number only. Numbers
are decimal or 0x hexadecimal; parameters and the value may be negative. Anything else is
refused with the usage text (exit status 2).

The computer and user names must match between a login and its logout. They go on the wire in
a Windows code page, as the client library sends them (the workstation's ANSI code page):
cp932 unless --encoding names another (cp1252 for a Western European workstation, say).
"""
import argparse
import socket
import struct

SCRAMBLE = 0x4F56  # the same constant as common/request_record.h
KINDS = {"login": 0xF000, "logout": 0x8000, "call": 0x0000}
NAMES = {0: "success", 8194: "RESULT_TABLE_FULL", 8195: "RESULT_NO_MEMORY",
         8196: "RESULT_BAD_COMMAND", 8197: "RESULT_NO_CLIENT", 8198: "RESULT_NOT_OWNER",
         8199: "RESULT_FREE_FAILED"}
LAYOUT = "<8I16s21s3sI"  # command, param1..5, port, value, names, reserved, result
assert struct.calcsize(LAYOUT) == 76


def encode_name(text, encoding, size):
    """The name in the code page, cut to whole characters that fit `size` bytes."""
    out = b""
    for ch in text:
        try:
            b = ch.encode(encoding)
        except UnicodeEncodeError:
            raise SystemExit(f"{text!r}: {ch!r} has no form in {encoding}")
        if len(out) + len(b) > size:
            break
        out += b
    return out


def build(kind, low, params, value, computer, user, encoding="cp932"):
    p1 = (params[0] ^ SCRAMBLE) & 0xFFFFFFFF
    p2 = params[1] ^ p1
    p3 = params[2] ^ p1
    command = (KINDS[kind] << 16) | (low & 0xFFFF)
    return struct.pack(LAYOUT, command, p1, p2, p3, params[3], params[4], 0, value,
                       encode_name(computer, encoding, 15), encode_name(user, encoding, 20), b"", 0)


def exchange(host, record):
    with socket.create_connection((host, 7109), timeout=10) as s:
        s.sendall(record)
        answer = b""
        while len(answer) < 76:
            chunk = s.recv(76 - len(answer))
            if not chunk:
                raise SystemExit("the server closed the connection without a whole answer")
            answer += chunk
    return struct.unpack(LAYOUT, answer)


def word(text):
    """A 32-bit word, decimal or 0x hexadecimal, negative ones as their two's complement."""
    v = int(text, 0)
    if not -0x80000000 <= v <= 0xFFFFFFFF:
        raise ValueError(text)
    return v & 0xFFFFFFFF


def index(text):
    """A program number or client index: 0 to 65535."""
    v = int(text, 0)
    if not 0 <= v <= 0xFFFF:
        raise ValueError(text)
    return v


word.__name__ = "number"
index.__name__ = "index"


def request(argv):
    """The host and the record that a command line asks for; argparse's usage error (exit
    status 2) for any argument that has no place."""
    ap = argparse.ArgumentParser(prog="raw_record.py", description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--computer", default=socket.gethostname().upper()[:15])
    ap.add_argument("--user", default="operator")
    ap.add_argument("--encoding", default="cp932",
                    help="Windows code page of the names on the wire (default %(default)s)")
    ap.add_argument("kind", choices=KINDS)
    ap.add_argument("number", type=index, help="program number (login) or client index")
    ap.add_argument("numbers", nargs="*", type=word, metavar="p",
                    help="a call's parameters 1..5, then its value")
    a = ap.parse_args(argv)
    if a.kind != "call" and a.numbers:
        ap.error("a %s takes one number, not %d" % (a.kind, 1 + len(a.numbers)))
    if len(a.numbers) > 6:
        ap.error("a call takes at most five parameters and a value, not %d numbers"
                 % len(a.numbers))
    params = (a.numbers[:5] + [0] * 5)[:5]
    value = a.numbers[5] if len(a.numbers) == 6 else 0
    return a.host, build(a.kind, a.number, params, value, a.computer, a.user, a.encoding)


def main(argv=None):
    host, record = request(argv)
    try:
        fields = exchange(host, record)
    except OSError as e:
        raise SystemExit(f"raw_record.py: {host} port 7109: {e}")
    result, value, port = fields[11], fields[7], fields[6]
    print(f"result: {result} (0x{result:04x}) {NAMES.get(result, 'device status')}")
    print(f"value:  {value} (0x{value:08x})")
    print(f"port:   {port}")
    raise SystemExit(0 if result == 0 else 1)


if __name__ == "__main__":
    main()
