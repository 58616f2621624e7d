#!/usr/bin/env python3
"""tools/raw_record.py's command lines: each number lands in its field of the record, as
scripts/call.sh places it, and an argument with no place is a usage error (exit status 2)
before anything is sent.

    test_raw_record.py TOOLS_DIR
"""
import contextlib
import io
import struct
import sys

sys.path.insert(0, sys.argv[1])
import raw_record  # noqa: E402

NAMES = ["--computer", "WS1", "--user", "alice"]


def fields(record):
    """(command word, parameters 1..5, value) of a record, the scramble undone."""
    f = struct.unpack(raw_record.LAYOUT, record)
    p1 = f[1]
    params = (p1 ^ raw_record.SCRAMBLE, f[2] ^ p1, f[3] ^ p1, f[4], f[5])
    return f[0], params, f[7]


# Command line, then the expected (command word, parameters, value), or None for a usage error.
CASES = [
    ("login 5", (0xF0000005, (0, 0, 0, 0, 0), 0)),
    ("logout 0x10", (0x80000010, (0, 0, 0, 0, 0), 0)),
    ("call 0 0", (0x00000000, (0, 0, 0, 0, 0), 0)),
    ("call 3 4 0 0 0 0", (0x00000003, (4, 0, 0, 0, 0), 0)),
    # The sixth number is the value, where call.sh takes it.
    ("call 0 2 7 0 0 0 1234", (0x00000000, (2, 7, 0, 0, 0), 1234)),
    ("call 0 1 2 3 4 5 -1", (0x00000000, (1, 2, 3, 4, 5), 0xFFFFFFFF)),
    ("call 65535 -2 0xFFFFFFFF", (0x0000FFFF, (0xFFFFFFFE, 0xFFFFFFFF, 0, 0, 0), 0)),
    ("call 0 1 2 3 4 5 6 7", None),     # one number more than a call has fields
    ("login 5 1234", None),             # a login has no value
    ("logout 0 0", None),
    ("login", None),
    ("call 65536 0", None),             # an index is 16 bits
    ("login -1", None),
    ("call 0 0x100000000", None),       # a parameter is 32 bits
    ("call 0 -0x80000001", None),
    ("call 0 seven", None),
    ("call 0 2 7 0 0 0 --value 1234", None),  # the value has no option of its own
    ("read 0", None),
]

failed = []
for line, want in CASES:
    err = io.StringIO()
    try:
        with contextlib.redirect_stderr(err):
            _, record = raw_record.request(NAMES + line.split())
        got = fields(record)
    except SystemExit as e:
        got = ("usage error", e.code, err.getvalue())
    if want is None:
        if got[:2] != ("usage error", 2) or not got[2].startswith("usage:"):
            failed.append("%r: %r, not a usage error" % (line, got))
    elif got != want:
        failed.append("%r: %r, not %r" % (line, got, want))

for f in failed:
    print("FAIL", f)
print("%d command lines, %d failed" % (len(CASES), len(failed)))
sys.exit(1 if failed else 0)
