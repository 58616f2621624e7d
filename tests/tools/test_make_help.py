#!/usr/bin/env python3
"""The help file's check: scripts/make-help.py refuses an operator's page that speaks of the
build machine, naming file and line, and writes no page then; the operator's pages of this
tree pass it.

    test_make_help.py MAKE_HELP DOC.md ...      (the operator's pages)
"""
import os
import runpy
import subprocess
import sys
import tempfile
import types

make_help, pages = sys.argv[1], sys.argv[2:]
# The script's functions, loaded without running it as a program.
module = types.SimpleNamespace(**runpy.run_path(make_help))

# A line of a page, and whether it speaks of the build machine.
LINES = [
    ("Run `wine orvane-server-1.0.0-setup.exe`.", True),
    ("Under Wine the folder is `$WINEPREFIX/drive_c`.", True),
    ("`winepath -s` gives the short name.", True),
    ("links to the fonts of Debian's `fonts-noto-cjk`", True),
    ("On this Linux build machine:", True),
    ("on a private Xvfb display", True),
    ("`cmake --build build/win32`", True),
    ("the CTest test `import_check`", True),
    ("left out when `makensis` is missing", True),
    ("apply `wine-fonts.sh` to the prefix", True),
    ("see `scripts/screenshot.sh`", True),
    ("the log is `build/run/orvaneserver.LOG`", True),
    ("`tests/console/` holds", True),
    ("`bench/e2e` compares", True),
    ("Windows XP SP3 and every later Windows", False),
    ("Start `orvaneserver.exe` from the folder it should keep its files in.", False),
    ("the window's title bar and its Options menu", False),
    ("a build of the program for 64-bit hosts", False),
    ("`C:\\Program Files\\Orvane Server\\uninstall.exe /S`", False),
    ("`Get-Content orvaneserver.LOG -Wait` in PowerShell", False),
]

failed = []
for line, flagged in LINES:
    if bool(module.developer_text("page.md", line)) != flagged:
        failed.append("%r: %s" % (line, "not flagged" if flagged else "flagged"))

for page in pages:
    with open(page, encoding="utf-8") as f:
        failed += ["the operator's page " + f for f in module.developer_text(page, f.read())]

# A planted page stops the whole help file, naming its line.
with tempfile.TemporaryDirectory() as tmp:
    planted = os.path.join(tmp, "planted.md")
    with open(planted, "w", encoding="utf-8") as f:
        f.write("# Planted\n\nFine text.\n\nUnder Wine, run it the same way.\n")
    out = os.path.join(tmp, "help.html")
    r = subprocess.run([sys.executable, make_help, out, planted], capture_output=True, text=True)
    if r.returncode == 0 or os.path.exists(out):
        failed.append("the planted page made a help file (exit %d)" % r.returncode)
    if planted + ":5: Under Wine, run it the same way." not in r.stderr:
        failed.append("the planted line was not named: %r" % r.stderr)

for f in failed:
    print("FAIL", f)
print("%d lines, %d pages, %d failed" % (len(LINES), len(pages), len(failed)))
sys.exit(1 if failed else 0)
