#!/usr/bin/env python3
"""Holds docs/architecture.md to the server's code.

Fails, naming each fault, when
  - a file under server/ is named in no room of the page's room table ("## The rooms"): in the
    row of its room by its path below the room's folder (`listener.cpp`, `resources/x.rc`,
    `search_socket.*` for every file of that stem; a header goes with its source of the same
    stem), or anywhere in that section by its whole path (`server/CMakeLists.txt`);
  - a window timer of the code (a `k...Timer` constant, or the id given to SetTimer) is not a
    row of the timers table ("## Timers"), or the row's id is not the constant's;
  - a private window message (a constant `= WM_USER + n` or `= WM_APP + n`) is not a row of the
    messages table ("## Private window messages"), or the row's value is not the code's;
  - a room's Holds names a file that is not in its folder (system headers are written
    `<windows.h>`), or a timers or messages row names what the code no longer has;
  - SetTimer is given a bare number, or WM_USER / WM_APP + n is used without a name: what has
    no name cannot be looked up on the page.

Usage: check-architecture.py PROJECT_ROOT
       check-architecture.py --self-test   (plants each fault in a small copy and expects it)
"""

import re
import sys
import tempfile
from pathlib import Path

PAGE = Path("docs/architecture.md")
SOURCES = (".cpp", ".h")

TIMER_CONSTANT = re.compile(r"constexpr\s+[\w:]+\s+(k\w*Timer)\s*=\s*(\d+)\s*;")
SET_TIMER = re.compile(r"\bSetTimer\s*\(\s*[^,()]+(?:\([^()]*\))?\s*,\s*([^,]+?)\s*,")
MESSAGE_CONSTANT = re.compile(
    r"(?:constexpr\s+[\w:]+\s+(\w+)\s*=|#define\s+(\w+))\s*\(?\s*(WM_USER|WM_APP)\s*\+\s*(\d+)")
PRIVATE_MESSAGE = re.compile(r"\b(WM_USER|WM_APP)\s*\+\s*(\d+)")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
TICKED = re.compile(r"`([^`]+)`")


def section(page, heading):
    """The text under the first `## ` heading that starts with `heading`, up to the next."""
    match = re.search(r"^## " + re.escape(heading) + r"[^\n]*\n(.*?)(?=^## |\Z)", page, re.M | re.S)
    return match.group(1) if match else None


def table_rows(text):
    """The rows of the tables in `text` as lists of cells, each with its header's names."""
    rows = []
    header = None
    for line in text.splitlines():
        if not line.startswith("|"):
            header = None
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if header is None:
            header = [c.lower() for c in cells]
        elif not all(set(c) <= set("-: ") for c in cells):
            rows.append(dict(zip(header, cells)))
    return rows


def first_ticked(cell):
    match = TICKED.search(cell or "")
    return match.group(1).strip() if match else None


def normal(value):
    return re.sub(r"\s+", "", value or "")


def server_files(root):
    server = root / "server"
    for path in sorted(server.rglob("*")):
        parts = path.relative_to(server).parts
        if path.is_file() and not any(p.startswith(".") or p == "__pycache__" for p in parts):
            yield path.relative_to(root).as_posix()


def code_texts(root):
    for name in server_files(root):
        if name.endswith(SOURCES):
            yield name, COMMENT.sub("", (root / name).read_text(encoding="utf-8", errors="replace"))


def check_rooms(root, page, problems):
    text = section(page, "The rooms")
    if text is None:
        problems.append(f"{PAGE}: no section '## The rooms'")
        return
    named = {t.strip() for t in TICKED.findall(text)}
    rooms, holds = {}, {}  # the names of each room's row; of its Holds column
    for row in table_rows(text):
        folder = first_ticked(row.get("room"))
        if folder and folder.startswith("server/"):
            room = folder.rstrip("/") + "/"
            rooms[room] = {t.strip() for t in TICKED.findall(" ".join(row.values()))}
            holds[room] = {t.strip() for t in TICKED.findall(row.get("holds", ""))}
    files = set(server_files(root))
    for room, tokens in sorted(holds.items()):
        for token in sorted(tokens):
            if not re.fullmatch(r"[\w/]+\.(\*|[\w.]+)", token):
                continue  # a function, a type, a system header (<windows.h>): not a file
            if token.endswith(".*"):
                there = any(f.startswith(room + token[:-1]) and "/" not in f[len(room + token) - 1:]
                            for f in files)
            else:
                there = room + token in files
            if not there:
                problems.append(f"{PAGE}: the row of `{room}` names {token}, which is not there")
    for name in sorted(files):
        if name in named:
            continue
        room = next((r for r in rooms if name.startswith(r)), None)
        if room is not None:
            relative = name[len(room):]
            stem, _, ext = relative.rpartition(".")
            tokens = rooms[room]
            if relative in tokens or (stem and stem + ".*" in tokens):
                continue
            if ext == "h" and stem + ".cpp" in tokens:
                continue
        where = f"the row of `{room}`" if room else "a room's row"
        problems.append(f"{PAGE}: {name} is in no room: not named in {where} nor by its path")


def check_named(page, heading, key, code, problems, kind):
    """Every (name -> value) of `code` is a row of the table under `heading` with that value."""
    text = section(page, heading)
    if text is None:
        problems.append(f"{PAGE}: no section '## {heading}'")
        return
    rows = {}
    for row in table_rows(text):
        name = first_ticked(next(iter(row.values()), ""))
        if name:
            rows[name] = row.get(key, "")
    for name in sorted(set(rows) - set(code)):
        problems.append(f"{PAGE}: '## {heading}' has a row for {name}, which the code has not")
    for name, (value, where) in sorted(code.items()):
        if name not in rows:
            problems.append(f"{PAGE}: the {kind} {name} ({where}) is no row of '## {heading}'")
        elif value is not None and normal(first_ticked(rows[name]) or rows[name]) != normal(value):
            problems.append(f"{PAGE}: the {kind} {name} is {value} in {where}, the page says "
                            f"{rows[name]}")


def check_timers_and_messages(root, page, problems):
    timers, messages = {}, {}
    for name, text in code_texts(root):
        for match in TIMER_CONSTANT.finditer(text):
            timers[match.group(1)] = (match.group(2), name)
        for match in SET_TIMER.finditer(text):
            timer = match.group(1)
            if re.fullmatch(r"\d+", timer):
                problems.append(f"{name}: SetTimer with the bare id {timer}: give it a k...Timer")
            elif re.fullmatch(r"k\w+", timer):
                timers.setdefault(timer, (None, name))
        defined = set()
        for match in MESSAGE_CONSTANT.finditer(text):
            message = match.group(1) or match.group(2)
            messages[message] = (f"{match.group(3)} + {match.group(4)}", name)
            defined.add(match.start(3))
        for match in PRIVATE_MESSAGE.finditer(text):
            if match.start(1) not in defined:
                problems.append(f"{name}: {match.group(0)} without a name of its own")
    check_named(page, "Timers", "id", timers, problems, "timer")
    check_named(page, "Private window messages", "value", messages, problems, "message")


def check(root):
    page = (root / PAGE).read_text(encoding="utf-8")
    problems = []
    check_rooms(root, page, problems)
    check_timers_and_messages(root, page, problems)
    return problems


# The self-test's project: two rooms, a timer and a message, all on its page.
FIXTURE = {
    "server/CMakeLists.txt": "",
    "server/win32/listener.cpp": "constexpr UINT WM_SOCKET_READ = WM_USER + 11;\n",
    "server/win32/listener.h": "",
    "server/win32/engine.h": "constexpr UINT_PTR kHousekeepingTimer = 1;\n",
    "server/win32/engine.cpp": "void F() { SetTimer(window, kHousekeepingTimer, 250, nullptr); }\n",
    "server/console/resources/app.rc": "",
    "docs/architecture.md": """# Page
## The rooms
| Room | Holds |
|---|---|
| `server/win32/` | the listener (`listener.cpp`), the engine (`engine.*`) |
| `server/console/` | the resources (`resources/app.rc`) |

`server/CMakeLists.txt` builds them.
## Timers
| Timer | Id | Window |
|---|---|---|
| `kHousekeepingTimer` | 1 | the main window |
## Private window messages
| Message | Value |
|---|---|
| `WM_SOCKET_READ` | `WM_USER + 11` |
""",
}


def page_with(old, new):
    """The fixture's page with one text changed, as files to write over the fixture's."""
    return {"docs/architecture.md": FIXTURE["docs/architecture.md"].replace(old, new, 1)}


# (what is planted, files written over the fixture's, the text of the one fault reported, or
# None for none)
PLANTED = [
    ("the fixture as it is", {}, None),
    ("a file in no room", {"server/win32/planted.cpp": ""}, "server/win32/planted.cpp"),
    ("a file named in another room's row", {"server/console/listener.cpp": ""},
     "server/console/listener.cpp is in no room: not named in the row of `server/console/`"),
    ("a file in a folder with no row", {"server/extra/a.cpp": ""}, "server/extra/a.cpp"),
    ("a header whose source is not named", {"server/console/resources/ids.h": ""},
     "server/console/resources/ids.h"),
    ("a message missing", {"server/win32/listener.h": "constexpr UINT WM_PLANTED = WM_APP + 7;\n"},
     "WM_PLANTED"),
    ("a message whose value moved",
     {"server/win32/listener.cpp": "constexpr UINT WM_SOCKET_READ = WM_USER + 12;\n"},
     "WM_SOCKET_READ is WM_USER + 12"),
    ("a message without a name",
     {"server/win32/engine.cpp": "void G() { PostMessageW(w, WM_APP + 3, 0, 0); }\n"},
     "WM_APP + 3 without a name"),
    ("a timer constant missing",
     {"server/win32/listener.h": "constexpr UINT_PTR kPlantedTimer = 4;\n"}, "kPlantedTimer"),
    ("a timer set by a constant defined elsewhere",
     {"server/win32/engine.cpp": "void F() { SetTimer(Window(1), kOtherTimer, 9, 0); }\n"},
     "kOtherTimer"),
    ("a timer with a bare id", {"server/win32/engine.cpp": "void F() { SetTimer(w, 7, 9, 0); }\n"},
     "bare id 7"),
    ("a timer whose id moved",
     {"server/win32/engine.h": "constexpr UINT_PTR kHousekeepingTimer = 2;\n"},
     "kHousekeepingTimer is 2"),
    ("a room naming a file that went", page_with("(`engine.*`)", "(`engine.*`, `gone.cpp`)"),
     "names gone.cpp, which is not there"),
    ("a timer row the code no longer has",
     page_with("| 1 | the main window |\n", "| 1 | the main window |\n| `kGoneTimer` | 5 | x |\n"),
     "row for kGoneTimer"),
    ("a timer only in a comment", {"server/win32/listener.h": "// constexpr UINT kOldTimer = 5;\n"},
     None),
]


def self_test():
    failures = 0
    for what, planted, expected in PLANTED:
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp)
            for name, text in {**FIXTURE, **planted}.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(text, encoding="utf-8")
            problems = check(root)
        if expected is None:
            ok = not problems
        else:
            ok = len(problems) == 1 and expected in problems[0]
        print(f"{'ok  ' if ok else 'FAIL'} {what}: {problems or 'no problem'}")
        failures += not ok
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    problems = check(Path(argv[1]))
    for problem in problems:
        print(problem)
    if not problems:
        print(f"{PAGE} names every file under server/, every window timer and private message")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
