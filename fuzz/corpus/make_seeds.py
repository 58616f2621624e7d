#!/usr/bin/env python3
"""Writes the seed corpora of fuzz_request_core (binary steps), fuzz_settings_value (texts),
fuzz_status_page (bytes of a connection) and fuzz_console_protocol (pipe streams).

Run from anywhere: python3 fuzz/corpus/make_seeds.py. The layout of a request core input is
described at the top of fuzz/fuzz_request_core.cpp: one header byte, then steps of one
control byte and one 76-byte record.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Control byte: bits 0-2 the step, bits 3-7 its shaping flags.
LOGIN, LOGOUT, DEVICE, RAW, CLEAR, CLEAR_MONITOR, SETTINGS, SURROUNDINGS = range(8)
KNOWN_INDEX, COPY_NAMES, TURN_CASE, BOX_FUNCTION = 1, 2, 4, 8


def step(kind, flags=0, command=0, params=(0, 0, 0, 0, 0), port=0, value=0,
         computer=b"PC01", user=b"alice", result=0, reserved=b"\0\0\0"):
    record = struct.pack("<8I16s21s3sI", command, *params, port, value, computer, user,
                         reserved, result)
    assert len(record) == 76
    return bytes([kind | (flags << 3)]) + record


def header(log_file_fails=False, destination=40007, history_choice=0, port_zero=False):
    return bytes([(1 if log_file_fails else 0) | ((destination - 40004) << 1)
                  | (history_choice << 3) | (0x40 if port_zero else 0)])


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


core = "fuzz_request_core"
# A login, a device call (identify, then a write and a read back), a logout.
write(core, "login_device_logout", header() + b"".join([
    step(LOGIN, command=5),
    step(DEVICE, KNOWN_INDEX | COPY_NAMES | BOX_FUNCTION, params=(0, 0, 0, 0, 0)),
    step(DEVICE, KNOWN_INDEX | COPY_NAMES | BOX_FUNCTION, params=(2, 7, 0, 0, 0), value=0xCAFE),
    step(DEVICE, KNOWN_INDEX | COPY_NAMES | BOX_FUNCTION, params=(1, 7, 0, 0, 0)),
    step(LOGOUT, KNOWN_INDEX | COPY_NAMES),
]))
# Three logins, the middle one logs out, a logout with a name in the wrong case, a device
# call from another workstation.
write(core, "rows_renumbered", header(history_choice=3) + b"".join([
    step(LOGIN, command=1, computer=b"PC01", user=b"alice"),
    step(LOGIN, command=2, computer=b"PC02", user=b"bob"),
    step(LOGIN, command=65535, computer=b"PC03", user=b"carol"),
    step(LOGOUT, COPY_NAMES, command=1),
    step(LOGOUT, COPY_NAMES | TURN_CASE, command=2),
    step(DEVICE, 0, command=2, computer=b"PC09", user=b"carol"),
    step(LOGIN, command=4, computer=b"PC04", user=b"dave"),
]))
# Administrator clears: by index, with the login serial, with a stale serial, of an empty
# slot and of a negative index; then the log monitor is emptied.
write(core, "clear", header(history_choice=2) + b"".join([
    step(LOGIN, command=1), step(LOGIN, command=2), step(LOGIN, command=3),
    step(CLEAR, KNOWN_INDEX, command=1),
    step(CLEAR, KNOWN_INDEX | 4, command=0),
    step(CLEAR, KNOWN_INDEX | 8, command=0),
    step(CLEAR, 0, command=6),
    step(CLEAR, 2, command=0xFFFFFFFF),
    step(CLEAR_MONITOR),
    step(LOGIN, command=4),
]))
# Commands of no known kind: near misses and raw words; requests for empty slots.
write(core, "bad_commands", header(port_zero=True) + b"".join([
    step(RAW, 0, command=0x00000003),               # high half 0x8001
    step(RAW, 2, command=0x00000003),               # high half 0x0001
    step(RAW, 1, command=0x12345678),
    step(RAW, 1, command=0xFFFFFFFF),
    step(LOGOUT, 0, command=0),
    step(DEVICE, 0, command=3),
]))
# The panes refuse rows and lines; a forced device failure; settings change on the way.
write(core, "refusals", header(destination=40005) + b"".join([
    step(SURROUNDINGS, 0, params=(0, 0, 0, 3 | (1 << 2) | (1 << 4), 0), value=0x55, result=8197),
    step(LOGIN, command=1), step(LOGIN, command=2), step(LOGIN, command=3),
    step(DEVICE, KNOWN_INDEX | COPY_NAMES, command=1),
    step(LOGOUT, KNOWN_INDEX | COPY_NAMES, command=0),
    step(SETTINGS, 3 | 8, params=(0, 0, 0, 0, 4), port=2),
    step(SURROUNDINGS, 0, params=(0, 0, 0, 0, 0)),
    step(LOGIN, command=4),
    step(LOGOUT, KNOWN_INDEX | COPY_NAMES, command=2),
]))
# No log file; a run of logins from numbered workstations; the clock at odd values.
write(core, "no_log_file_bulk", header(log_file_fails=True, history_choice=1) + b"".join([
    step(SURROUNDINGS, 1, computer=struct.pack("<8H", 2006, 12, 0, 31, 23, 59, 59, 999)),
    step(SURROUNDINGS, 2, params=(0, 0, 0, 40, 0), user=b"bulk"),
    step(LOGOUT, KNOWN_INDEX | COPY_NAMES, command=17),
    step(CLEAR, KNOWN_INDEX, command=5),
    step(SURROUNDINGS, 1, computer=struct.pack("<8H", 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535)),
    step(LOGIN, command=9),
]))

settings = "fuzz_settings_value"
for name, text in [("negative_blanks", b"  -3"), ("log_both", b"40007"), ("letters", b"abc"),
                   ("empty", b""), ("plus", b"+5"), ("wraps", b"9999999999"),
                   ("tab_digits", b"\t12abc"), ("minimum", b"-2147483648"),
                   ("ten_keys", b"10\n-20\n300\n400\n-3\n40005\n5\n3\n9999\n-1\n"),
                   # the ten keys, then SessionTimeout, BindSessionToAddress, MaxConnections,
                   # ConnectionTimeout, MaxSessionsPerAddress, Allow and the device driver
                   ("network_keys", b"10\n-20\n300\n400\n-3\n40005\n5\n3\n9999\n-1\n"
                                    b"60\n0\n64\n2\n10\n192.168.1.0/24, 10.0.0.7\n"
                                    b"C:\\box.dll\n"),
                   # typos in the "Network" keys, read strictly: each gives its default
                   # and a notice; and a LogInfoTo that names no destination
                   ("network_typos", b"10\n-20\n300\n400\n-3\n12345\n5\n3\n9999\n-1\n"
                                     b"30 minutes\nabc\n4294967312\n4294967297\nten\n10.0.0.1\n"),
                   ("strict_blanks", b" 0030\t"),
                   ("allow_list", b" 192.168.1.0/24,10.0.0.7 , 0.0.0.0/0"),
                   ("allow_bad_octet", b"10.0.0.256/8")]:
    write(settings, name, text)

# Logins until the table is full and one more ("Users overflow"); then clears of indexes
# above 65535, which requests cannot name, and a logout whose low half names another client.
write(core, "full_table", header(destination=40006) + b"".join([
    step(SURROUNDINGS, 3, params=(0, 0, 0, 0x4C4C5546, 0), user=b"fill"),
    step(CLEAR, 2, command=65536),
    step(CLEAR, 2, command=66048),
    step(LOGOUT, COPY_NAMES, command=0),
    step(LOGIN, command=7),
    step(LOGIN, command=8),
]))

# MaxSessionsPerAddress=2 (the settings step's third reserved byte): the third login from
# 127.0.0.1 is refused with its line, 127.0.0.2 is served, the next refusal is counted and the
# count written once the clock is a minute on; a logout gives the address room again.
SECOND_PEER = b"\0\x01\0"
write(core, "per_address_limit", header() + b"".join([
    step(SETTINGS, 3, params=(0, 0, 0, 0, 7), port=6, reserved=b"\0\0\x02"),
    step(LOGIN, command=1),
    step(LOGIN, command=2),
    step(LOGIN, command=3),
    step(LOGIN, command=4, reserved=SECOND_PEER),
    step(LOGIN, command=5),
    step(SURROUNDINGS, 1, computer=struct.pack("<8H", 2006, 4, 2, 4, 9, 6, 8, 0)),
    step(LOGOUT, KNOWN_INDEX | COPY_NAMES, command=0),
    step(LOGIN, command=6),
]))

# Device statuses: a failing box function, then forced statuses 1 and 0xFFFFFFFF with an out
# value; each failure raises the client's failure count.
write(core, "device_failures", header() + b"".join([
    step(LOGIN, command=3),
    step(DEVICE, KNOWN_INDEX | COPY_NAMES | BOX_FUNCTION, params=(1, 1025, 0, 0, 0)),
    step(SURROUNDINGS, 0, params=(0, 0, 0, (1 << 4) | (1 << 5), 0), value=0x1234),
    step(DEVICE, KNOWN_INDEX | COPY_NAMES, params=(9, 9, 9, 9, 9)),
    step(SURROUNDINGS, 0, params=(0, 0, 0, (1 << 4) | (5 << 5), 0), value=0x4321),
    step(DEVICE, KNOWN_INDEX | COPY_NAMES, params=(9, 9, 9, 9, 9)),
    step(LOGOUT, KNOWN_INDEX | COPY_NAMES),
]))

# The status page: the first byte gives the pieces' size (1 + 64 * value bytes), the rest is
# what a browser or a hostile client sends.
page = "fuzz_status_page"
for name, data in [("get_page", b"\x00GET / HTTP/1.1\r\nHost: x\r\n\r\n"),
                   ("head_status", b"\x00HEAD /status.json HTTP/1.0\r\n\r\n"),
                   ("post", b"\x05POST /status.json HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"),
                   ("dot_dot", b"\x00GET /../ HTTP/1.1\r\n\r\n"),
                   # a head one byte beyond the 8 KiB limit, in pieces of 2049 bytes
                   ("too_large", b"\x20GET / HTTP/1.1\r\nX-Pad: " + b"a" * (8193 - 27) + b"\r\n\r\n"),
                   ("folded", b"\x00GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n"),
                   # the Host rules, and what is refused as it arrives
                   ("two_hosts", b"\x00GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n"),
                   ("no_host", b"\x00GET /status.json HTTP/1.1\r\nAccept: */*\r\n\r\n"),
                   ("bare_lf", b"\x00GET / HTTP/1.1\nHost: x\n\n"),
                   ("tls_hello", b"\x00\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03"),
                   # markup, a Japanese character, a cp932 pair, a surrogate
                   ("hostile_name",
                    b"\x01<img src=x onerror=alert(1)>\xe5\xb1\xb1\x82\xa0\xed\xa0\x80")]:
    write(page, name, data)

# The console pipe: a chunk-length byte, then frames (console_protocol.h): length, version 3,
# type, fields.
console = "fuzz_console_protocol"


def frame(kind, fields=b""):
    body = bytes([3, kind]) + fields
    return struct.pack("<I", len(body)) + body


def text(t):
    return struct.pack("<H", len(t)) + t


write(console, "attach", bytes([7]) + b"".join([
    frame(1, struct.pack("<i", 40007) + text(b"SERVERPC")),
    frame(2, struct.pack("<IQ", 0, 1) + text(b"  1   \t WS1\t alice\t  9:05:07")),
    frame(2, struct.pack("<IQ", 1, 2) + text(b"  2   \t WS2\t bob\t  9:05:08")),
    frame(4, text(b" 12/19/2026  9:05:07  \\\\WS1\\alice logged in successfully")),
    frame(6),
    frame(3, struct.pack("<I", 0)),
    frame(5, struct.pack("<I", 0)),
    frame(7, struct.pack("<Ii", 20, 0)),
]))
write(console, "commands", bytes([1]) + frame(20, struct.pack("<IQ", 3, 42))
      + frame(21, struct.pack("<i", 40005)))
# The options, settings and password commands and their answers; the password texts are
# UTF-16LE, at most 62 bytes.
write(console, "password_commands", bytes([3]) + b"".join([
    frame(23, text(b"")),
    frame(7, struct.pack("<Ii", 23, 86)),
    frame(23, text("Kennwort".encode("utf-16-le"))),
    frame(7, struct.pack("<Ii", 23, 0)),
    frame(24, struct.pack("<Ii", 3, 250)),
    frame(9, struct.pack("<Ii", 3, 250)),
    frame(25),
    frame(26, text(("x" * 31).encode("utf-16-le"))),
]))
write(console, "password_too_long", bytes([9]) + frame(26, text(b"p" * 63)))
write(console, "old_version", bytes([6]) + struct.pack("<I", 2) + b"\2\6")
# The ping and its answer.
write(console, "ping_pong", bytes([6]) + frame(10) + frame(27))
write(console, "oversize", bytes([64]) + struct.pack("<I", 5000) + b"\1\4")
# A line number beyond the monitor that reads as negative when taken as signed.
write(console, "line_removed_beyond", bytes([5]) + frame(4, text(b"one line"))
      + frame(5, struct.pack("<I", 0x96969696)))
