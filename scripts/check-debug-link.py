#!/usr/bin/python3
"""Checks that shipped Windows binaries carry no debug information and can find it again: no
.debug_* section, no symbol table, and a debug link (.gnu_debuglink) that names <file>.debug,
which lies beside the binary and has the CRC-32 the link records.

    check-debug-link.py OBJDUMP OBJCOPY BINARY...

OBJDUMP and OBJCOPY are the toolchain's. Prints one line per binary; exit 1 when any fails.
"""

import os
import struct
import subprocess
import sys
import tempfile
import zlib


def sections(objdump, path):
    out = subprocess.run([objdump, "-h", path], capture_output=True, text=True, check=True).stdout
    return [l.split()[1] for l in out.splitlines() if l.split()[:1] and l.split()[0].isdigit()]


def symbol_count(path):
    """The COFF header's NumberOfSymbols (the PE signature's offset is at 0x3c)."""
    with open(path, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    return struct.unpack_from("<I", data, pe + 4 + 12)[0]


def debug_link(objcopy, path):
    """(name, crc) of the .gnu_debuglink section: a NUL-ended name, padded to 4, then the CRC."""
    with tempfile.TemporaryDirectory() as tmp:
        dump = os.path.join(tmp, "link")
        subprocess.run([objcopy, "--dump-section", ".gnu_debuglink=" + dump, path,
                        os.path.join(tmp, "copy")], capture_output=True, check=True)
        with open(dump, "rb") as f:
            data = f.read()
    name = data[:data.index(b"\0")].decode("ascii")
    return name, struct.unpack_from("<I", data, len(data) - 4)[0]


def faults(objdump, objcopy, path):
    names = sections(objdump, path)
    found = []
    debug = [n for n in names if n.startswith(".debug")]
    if debug:
        found.append("carries debug information (%s)" % ", ".join(debug))
    count = symbol_count(path)
    if count:
        found.append("carries a symbol table of %d entries" % count)
    if ".gnu_debuglink" not in names:
        return found + ["has no debug link"]
    name, crc = debug_link(objcopy, path)
    expected = os.path.basename(path) + ".debug"
    if name != expected:
        found.append("links to %s, not %s" % (name, expected))
    beside = os.path.join(os.path.dirname(path), name)
    if not os.path.exists(beside):
        found.append("its debug file %s is missing" % beside)
    else:
        with open(beside, "rb") as f:
            actual = zlib.crc32(f.read())
        if actual != crc:
            found.append("its debug file %s has CRC %08x, the link records %08x"
                         % (name, actual, crc))
    return found


def main():
    objdump, objcopy, binaries = sys.argv[1], sys.argv[2], sys.argv[3:]
    failed = False
    for path in binaries:
        found = faults(objdump, objcopy, path)
        if found:
            failed = True
            for f in found:
                print("%s: %s" % (path, f))
        else:
            print("%s: stripped, debug information in %s.debug" % (path, os.path.basename(path)))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
