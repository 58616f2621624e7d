#!/usr/bin/env python3
"""The import check on planted binaries: it passes a clean one and fails, naming the reason,
on each that Windows XP SP3 could not load.

    test_check_imports.py CHECK MACHINE CLEAN TICKCOUNT64 BCRYPT STRCPY_S VERSION6 MANIFEST
"""
import subprocess
import sys

check, machine, clean, tickcount64, bcrypt, strcpy_s, version6, manifest = sys.argv[1:9]
other = "x64" if machine == "x86" else "x86"
PASSED = ": loads on Windows XP SP3, Server 2003 SP2 and later (%s)"


def run(*binaries):
    r = subprocess.run([sys.executable, check, *binaries], capture_output=True, text=True)
    return r.returncode, r.stdout.splitlines(), r.stderr


failed = []

code, lines, err = run(clean + ":" + machine)
if code != 0 or lines != [clean + PASSED % machine]:
    failed.append("the clean binary: exit %d, %r %s" % (code, lines, err))

# Binary, machine given, and a line the report must hold for it. All in one run (the header scan
# takes a few seconds): the run fails as a whole.
cases = [
    (tickcount64, machine, "imports GetTickCount64 from KERNEL32.dll, which Windows XP SP3 lacks"),
    (bcrypt, machine, "imports BCryptGenRandom from bcrypt.dll, a DLL that Windows XP SP3 lacks"),
    (strcpy_s, machine, "imports strcpy_s from msvcrt.dll, which the msvcrt.dll of Windows XP"),
    (version6, machine, "OS version 6.0 in the PE header is above"),
    (version6, machine, "subsystem version 6.0 in the PE header is above"),
    # Its manifest names the other machine's processor for itself and the common controls.
    (manifest, machine, 'its manifest names processorArchitecture="%s"'
     % ("amd64" if machine == "x86" else "x86")),
    (clean, other, "machine"),
]
code, lines, err = run(*sorted({b + ":" + m for b, m, _ in cases}))
if code != 1:
    failed.append("planted binaries: exit %d, not 1 %s" % (code, err))
for binary, _, text in cases:
    if not any(l.startswith(binary + ": ") and text in l for l in lines):
        failed.append("no %r for %s" % (text, binary))
# Nothing planted passes.
for binary, m, _ in cases:
    if binary + PASSED % m in lines:
        failed.append("%s:%s passed" % (binary, m))

print("\n".join(lines))
for f in failed:
    print("FAIL", f)
sys.exit(1 if failed else 0)
