#!/usr/bin/env python3
"""The debug-link check on planted files: it passes a shipped binary with its debug file and
fails, naming the reason, on an unstripped binary and on a shipped one whose debug file is
altered, missing or named for another file.

    test_check_debug_link.py CHECK OBJDUMP OBJCOPY UNSTRIPPED SHIPPED
"""
import os
import shutil
import subprocess
import sys
import tempfile

check, objdump, objcopy, unstripped, shipped = sys.argv[1:6]
failed = []


def run(binary):
    r = subprocess.run([sys.executable, check, objdump, objcopy, binary],
                       capture_output=True, text=True)
    print(r.stdout + r.stderr, end="")
    return r.returncode, r.stdout


def planted(folder, name, change):
    """A copy of the shipped binary as FOLDER/NAME with its debug file beside it, then
    CHANGE(debug file)."""
    os.makedirs(folder)
    path = os.path.join(folder, name)
    shutil.copyfile(shipped, path)
    debug = path + ".debug"
    shutil.copyfile(shipped + ".debug", debug)
    change(debug)
    return path


def append_byte(path):
    with open(path, "ab") as f:
        f.write(b"\0")


def rename_to_other(path):
    """The binary and its debug file renamed as other.exe: the link still names the old file."""
    folder = os.path.dirname(path)
    os.rename(path, os.path.join(folder, "other.exe.debug"))
    os.rename(path[:-len(".debug")], os.path.join(folder, "other.exe"))


with tempfile.TemporaryDirectory() as tmp:
    base = os.path.basename(shipped)
    cases = [
        # (binary, the texts the report's lines must hold for it; none: it passes)
        (planted(os.path.join(tmp, "good"), base, lambda d: None), []),
        (unstripped, ["carries a symbol table of", "has no debug link"]),
        (planted(os.path.join(tmp, "altered"), base, append_byte), ["the link records"]),
        (planted(os.path.join(tmp, "missing"), base, os.remove), ["is missing"]),
    ]
    planted(os.path.join(tmp, "renamed"), base, rename_to_other)
    cases.append((os.path.join(tmp, "renamed", "other.exe"),
                  ["links to %s.debug, not other.exe.debug" % base]))

    for binary, texts in cases:
        code, out = run(binary)
        if code != (1 if texts else 0):
            failed.append("%s: exit %d" % (binary, code))
        for text in texts:
            if not any(l.startswith(binary + ": ") and text in l for l in out.splitlines()):
                failed.append("no %r for %s" % (text, binary))

for f in failed:
    print("FAIL", f)
sys.exit(1 if failed else 0)
