#!/usr/bin/env python3
"""Checks that Windows binaries load on Windows XP SP3 / Server 2003 SP2 (x64: XP x64).

    check-imports.py [--headers DIR] BINARY:MACHINE ...     (MACHINE is x86 or x64)

Reads each binary's PE header and import tables (ordinary and delay-loaded) and fails when:
  - the machine is not the one named;
  - the OS or subsystem version in the PE header is above 5.1 (x86) or 5.2 (x64), which the
    loader of the older systems refuses;
  - it imports from a DLL that XP SP3 does not have;
  - it imports a function that the platform headers declare only for Vista and later, that is
    inside a version guard (_WIN32_WINNT, WINVER or NTDDI_VERSION) that the headers' own XP SP3
    settings leave out and a newer setting takes in;
  - it imports from msvcrt.dll a name that XP's msvcrt.dll does not export (strcpy_s, fopen_s,
    ...): the C runtime's functions have no version guards, so they are checked against the
    list of XP's exports in xp-msvcrt-exports.txt beside this script (where it comes from is
    said at its top);
  - a manifest among its resources names another processor than the binary's (x86 or amd64;
    "*" fits both): Windows refuses to start such a program (a side-by-side error).

The list of newer functions is derived from the headers (mingw-w64's, by default), so it
covers every function those headers know without a hand-kept list.
"""

import argparse
import hashlib
import os
import re
import struct
import sys

HEADERS = "/usr/share/mingw-w64/include"

# The DLLs of Windows XP SP3 that a program of this kind may link; a function from any other
# DLL (bcrypt.dll, for instance, from Vista on) cannot be resolved there.
XP_DLLS = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "gdi32.dll", "imm32.dll",
    "iphlpapi.dll", "kernel32.dll", "msvcrt.dll", "mswsock.dll", "ntdll.dll", "ole32.dll",
    "oleaut32.dll", "rpcrt4.dll", "secur32.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
    "version.dll", "winmm.dll", "ws2_32.dll", "wsock32.dll",
}

MACHINES = {"x86": (0x14C, (5, 1)), "x64": (0x8664, (5, 2))}
# The system whose msvcrt.dll each machine's binaries must load with.
MSVCRT_OF = {"x86": "Windows XP SP3", "x64": "Windows XP x64"}
MSVCRT_LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xp-msvcrt-exports.txt")
# The processor a manifest must name for each machine ("*" fits every one).
MANIFEST_PROCESSORS = {"x86": "x86", "x64": "amd64"}
RT_MANIFEST = 24

# ---- the newer functions, from the headers' version guards -------------------------------------

DECLARATION = re.compile(
    r"\b(?:WINAPI|APIENTRY|NTAPI|WSAAPI|WINAPIV|__stdcall|PASCAL|STDAPICALLTYPE|NTSYSAPI\s+\w+)"
    r"\s+(\w+)\s*\("
    r"|\b(?:STDAPI|WINOLEAPI|LWSTDAPI|SHSTDAPI|\w+API_\(\s*[\w\s*]+\))\s+(\w+)\s*\(")
DIRECTIVE = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|else|endif)\b(.*)$")
VERSION_MACROS = ("_WIN32_WINNT", "WINVER", "NTDDI_VERSION")


def version_constants(headers):
    """The named versions of sdkddkver.h (_WIN32_WINNT_VISTA, NTDDI_WIN7, ...)."""
    names = {}
    path = os.path.join(headers, "sdkddkver.h")
    with open(path, encoding="latin-1") as f:
        for line in f:
            m = re.match(r"\s*#\s*define\s+((?:_WIN32_WINNT|NTDDI|WINVER)_\w+)\s+(\w+)", line)
            if m:
                value = m.group(2)
                names[m.group(1)] = int(value, 0) if value[0].isdigit() else names.get(value)
    return {k: v for k, v in names.items() if v is not None}


def evaluate(condition, levels, constants):
    """The condition's value at the given version levels; unknown terms count as true, so that
    only the version decides. None when the expression cannot be read."""
    expr = re.sub(r"/\*.*?\*/|//.*$", "", condition)
    expr = re.sub(r"\bdefined\s*\(\s*\w+\s*\)|\bdefined\s+\w+", "1", expr)
    expr = re.sub(r"\b[A-Za-z_]\w*\s*\([^()]*\)", "1", expr)  # macro calls
    expr = re.sub(r"\b(0[xX][0-9a-fA-F]+|\d+)[uUlL]*\b", r"\1", expr)

    def name(m):
        word = m.group(0)
        if word in levels:
            return str(levels[word])
        if word in constants:
            return str(constants[word])
        return "1"

    expr = re.sub(r"\b[A-Za-z_]\w*\b", name, expr)
    expr = expr.replace("&&", " and ").replace("||", " or ")
    expr = re.sub(r"!(?!=)", " not ", expr)
    try:
        return bool(eval(expr, {"__builtins__": {}}, {}))  # digits and operators only
    except Exception:
        return None


def newer_functions(headers):
    constants = version_constants(headers)
    old = {"_WIN32_WINNT": 0x0501, "WINVER": 0x0501, "NTDDI_VERSION": 0x05010300}
    new = {"_WIN32_WINNT": 0x0A00, "WINVER": 0x0A00, "NTDDI_VERSION": 0x0A00000F}
    newer, older = set(), set()
    for root, _, files in os.walk(headers):
        for fname in files:
            if not fname.endswith(".h"):
                continue
            with open(os.path.join(root, fname), encoding="latin-1") as f:
                text = f.read()
            text = re.sub(r"\\\n", " ", text)
            # each frame: [taken at XP, taken at the newest level, taken so far at XP, at newest]
            stack = []
            for line in text.split("\n"):
                d = DIRECTIVE.match(line)
                if d:
                    kind, cond = d.group(1), d.group(2)
                    if kind in ("if", "elif"):
                        uses_version = any(m in cond for m in VERSION_MACROS)
                        a = evaluate(cond, old, constants) if uses_version else True
                        b = evaluate(cond, new, constants) if uses_version else True
                        if a is None or b is None:
                            a = b = True
                        if kind == "if":
                            stack.append([a, b, a, b])
                        elif stack:
                            f_ = stack[-1]
                            f_[0], f_[1] = a and not f_[2], b and not f_[3]
                            f_[2], f_[3] = f_[2] or a, f_[3] or b
                    elif kind in ("ifdef", "ifndef"):
                        stack.append([True, True, True, True])
                    elif kind == "else" and stack:
                        f_ = stack[-1]
                        f_[0], f_[1] = not f_[2], not f_[3]
                    elif kind == "endif" and stack:
                        stack.pop()
                    continue
                if "(" not in line:
                    continue
                for m in DECLARATION.finditer(line):
                    fn = m.group(1) or m.group(2)
                    if any(not a and b for a, b, _, _ in stack):
                        newer.add(fn)
                    elif all(a for a, _, _, _ in stack):
                        older.add(fn)
    return newer - older


def cached_newer_functions(headers, cache_dir):
    """newer_functions(headers), kept in cache_dir under a key of this script and of every
    header's path, size and time, so that the few seconds of the scan are spent once per set of
    headers rather than once per run. Without cache_dir the headers are scanned."""
    if not cache_dir:
        return newer_functions(headers)
    key = hashlib.sha256()
    with open(os.path.abspath(__file__), "rb") as f:
        key.update(f.read())
    for root, dirs, files in os.walk(headers):
        dirs.sort()
        for fname in sorted(files):
            st = os.stat(os.path.join(root, fname))
            key.update(("%s/%s %d %d\n" % (root, fname, st.st_size, st.st_mtime_ns)).encode())
    path = os.path.join(cache_dir, "xp-newer-functions-%s.txt" % key.hexdigest()[:16])
    try:
        with open(path, encoding="ascii") as f:
            return set(f.read().split())
    except OSError:
        pass
    newer = newer_functions(headers)
    os.makedirs(cache_dir, exist_ok=True)
    # Written whole under another name, then renamed: a run beside this one reads the old
    # state (no file) or the whole file, never a part.
    part = "%s.%d" % (path, os.getpid())
    with open(part, "w", encoding="ascii") as f:
        f.write("\n".join(sorted(newer)) + "\n")
    os.replace(part, path)
    return newer


def xp_msvcrt_exports(path):
    """{machine: the names XP's msvcrt.dll exports} from the list file: a line is a name, then
    "x86" or "x64" when only that machine's DLL has it; "#" begins a comment."""
    names = {m: set() for m in MACHINES}
    with open(path, encoding="ascii") as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if len(words) > 2 or (len(words) == 2 and words[1] not in MACHINES):
                raise ValueError("%s: cannot read %r" % (path, line.strip()))
            for m in words[1:] or MACHINES:
                names[m].add(words[0])
    return names


# ---- the PE file -------------------------------------------------------------------------------


class Pe:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise ValueError("not an MZ file")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE header")
        self.machine, sections, _, _, _, opt_size, _ = struct.unpack_from("<HHIIIHH", d, pe + 4)
        opt = pe + 24
        magic = struct.unpack_from("<H", d, opt)[0]
        self.pe32plus = magic == 0x20B
        self.os_version = struct.unpack_from("<HH", d, opt + 40)
        self.subsystem_version = struct.unpack_from("<HH", d, opt + 48)
        dirs = opt + (112 if self.pe32plus else 96)
        self.directories = [struct.unpack_from("<II", d, dirs + 8 * i) for i in range(16)]
        self.sections = []
        for i in range(sections):
            s = opt + opt_size + 40 * i
            vsize, va, rsize, raw = struct.unpack_from("<IIII", d, s + 8)
            self.sections.append((va, max(vsize, rsize), raw))

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("RVA %#x outside every section" % rva)

    def string(self, rva):
        o = self.offset(rva)
        return self.data[o:self.data.index(b"\0", o)].decode("latin-1")

    def _names(self, table_rva):
        width, flag = (8, 1 << 63) if self.pe32plus else (4, 1 << 31)
        fmt = "<Q" if self.pe32plus else "<I"
        o = self.offset(table_rva)
        while True:
            entry = struct.unpack_from(fmt, self.data, o)[0]
            if entry == 0:
                return
            yield "#%d" % (entry & 0xFFFF) if entry & flag else self.string((entry & 0x7FFFFFFF) + 2)
            o += width

    def imports(self):
        """(dll, function) pairs of the import table and of the delay-load table."""
        rva, size = self.directories[1]
        if rva:
            o = self.offset(rva)
            while True:
                names, _, _, dll, thunks = struct.unpack_from("<IIIII", self.data, o)
                if dll == 0:
                    break
                for fn in self._names(names or thunks):
                    yield self.string(dll), fn
                o += 20
        rva, size = self.directories[13]
        if rva:
            o = self.offset(rva)
            while True:
                attrs, dll, _, _, names = struct.unpack_from("<IIIII", self.data, o)
                if dll == 0:
                    break
                base = 0 if attrs & 1 else None  # only RVA-based descriptors are made today
                if base is None:
                    raise ValueError("old-style delay-load descriptor")
                for fn in self._names(names):
                    yield self.string(dll), fn
                o += 32

    def resources(self, type_id):
        """The data of every resource of a numbered type (all names, all languages)."""
        rva, size = self.directories[2]
        if not rva:
            return
        root = self.offset(rva)

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + numbered):
                yield struct.unpack_from("<II", self.data, directory + 16 + 8 * i)

        def leaves(entry_offset):
            if entry_offset & 0x80000000:  # a subdirectory
                for _, sub in entries(root + (entry_offset & 0x7FFFFFFF)):
                    yield from leaves(sub)
            else:
                data_rva, data_size = struct.unpack_from("<II", self.data, root + entry_offset)
                o = self.offset(data_rva)
                yield self.data[o:o + data_size]

        for name, entry_offset in entries(root):
            if name == type_id:
                yield from leaves(entry_offset)


def check(path, machine, newer, msvcrt):
    want_machine, limit = MACHINES[machine]
    faults = []
    try:
        pe = Pe(path)
    except (OSError, ValueError) as e:
        return ["%s: cannot read: %s" % (path, e)]
    if pe.machine != want_machine:
        faults.append("machine %#x, not %s" % (pe.machine, machine))
    for what, version in (("OS", pe.os_version), ("subsystem", pe.subsystem_version)):
        if tuple(version) > limit:
            faults.append("%s version %d.%d in the PE header is above %d.%d" % (what, *version, *limit))
    for dll, fn in pe.imports():
        if dll.lower() not in XP_DLLS:
            faults.append("imports %s from %s, a DLL that Windows XP SP3 lacks" % (fn, dll))
        elif fn in newer:
            faults.append("imports %s from %s, which Windows XP SP3 lacks" % (fn, dll))
        elif dll.lower() == "msvcrt.dll" and fn not in msvcrt[machine]:
            faults.append("imports %s from %s, which the msvcrt.dll of %s lacks"
                          % (fn, dll, MSVCRT_OF[machine]))
    for manifest in pe.resources(RT_MANIFEST):
        text = manifest.decode("utf-8", "replace")
        for processor in re.findall(r'processorArchitecture\s*=\s*"([^"]*)"', text):
            if processor.lower() not in (MANIFEST_PROCESSORS[machine], "*"):
                faults.append('its manifest names processorArchitecture="%s", not %s'
                              % (processor, MANIFEST_PROCESSORS[machine]))
    return ["%s: %s" % (path, f) for f in faults]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--headers", default=HEADERS, help="platform headers (default %(default)s)")
    parser.add_argument("--cache", default=os.environ.get("ORVANE_IMPORT_CHECK_CACHE"),
                        help="a folder to keep the headers' scan in between runs")
    parser.add_argument("binaries", nargs="+", metavar="BINARY:MACHINE")
    args = parser.parse_args()
    newer = cached_newer_functions(args.headers, args.cache)
    msvcrt = xp_msvcrt_exports(MSVCRT_LIST)
    if not {"strcpy", "malloc"} <= msvcrt["x86"] & msvcrt["x64"]:  # the list was not read whole
        sys.exit("check-imports: %s lacks strcpy or malloc" % MSVCRT_LIST)
    if "GetTickCount64" not in newer:  # the headers were not read as expected
        sys.exit("check-imports: no version-guarded functions found in %s" % args.headers)
    faults = []
    for item in args.binaries:
        path, _, machine = item.rpartition(":")
        if machine not in MACHINES:
            sys.exit("check-imports: %s: give the machine as :x86 or :x64" % item)
        found = check(path, machine, newer, msvcrt)
        for f in found:
            print(f)
        if not found:
            print("%s: loads on Windows XP SP3, Server 2003 SP2 and later (%s)" % (path, machine))
        faults += found
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
