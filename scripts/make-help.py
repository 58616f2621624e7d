#!/usr/bin/python3
"""Makes the server's help file, one HTML page from the operator's documentation in docs/.

    make-help.py OUTPUT.html DOC.md ...

The pages follow one another in the order given, under a list of contents. Links between them
become links inside the page; links to other files of the source tree become plain text, since
only the page is shipped; pictures are embedded (data: addresses), so the page stands alone.
Needs the Markdown converter of Debian's python3-markdown.

The page is read on the operator's PC, so it must hold nothing of the build machine: a source
line that names Wine, Debian, Linux, Xvfb, CMake, CTest, makensis, a .sh script or a path under
scripts/, build/, tests/ or bench/ stops the build with its file and line (such text belongs
in the developers' pages, docs/development.md).
"""

import base64
import html
import os
import re
import sys

LINK = re.compile(r"(!?)\[([^\]]*)\]\(([^)\s]+)\)")


DEVELOPER_TEXT = re.compile(
    r"\bwine|\bdebian\b|\blinux\b|\bxvfb|\bcmake|\bctest\b|\bmakensis\b|\w\.sh\b"
    r"|\b(?:scripts|build|tests|bench)/", re.IGNORECASE)


def developer_text(path, text):
    """"file:line: text" for each line of an operator's page that speaks of the build machine."""
    return ["%s:%d: %s" % (path, n, line.strip())
            for n, line in enumerate(text.splitlines(), 1) if DEVELOPER_TEXT.search(line)]


def anchor(md_path):
    return "page-" + os.path.splitext(os.path.basename(md_path))[0]


def rewrite(text, md_path, pages):
    folder = os.path.dirname(md_path)

    def one(m):
        image, label, target = m.groups()
        if re.match(r"[a-z]+:", target) or target.startswith("#"):
            return m.group(0)
        path, _, fragment = target.partition("#")
        full = os.path.normpath(os.path.join(folder, path))
        if image:
            with open(full, "rb") as f:
                data = base64.b64encode(f.read()).decode("ascii")
            return "![%s](data:image/png;base64,%s)" % (label, data)
        if full in pages:
            return "[%s](#%s)" % (label, fragment or anchor(full))
        return label  # a file that is not shipped with the page

    return LINK.sub(one, text)


def main():
    out, sources = sys.argv[1], [os.path.normpath(p) for p in sys.argv[2:]]
    texts = {}
    for path in sources:
        with open(path, encoding="utf-8") as f:
            texts[path] = f.read()
    faults = [f for path in sources for f in developer_text(path, texts[path])]
    if faults:
        sys.exit("make-help: the operator's pages speak of the build machine (move such text to "
                 "docs/development.md):\n" + "\n".join(faults))
    import markdown  # only once the pages are fit to convert

    converter = markdown.Markdown(extensions=["tables", "fenced_code", "toc", "sane_lists"])
    contents, bodies = [], []
    for path in sources:
        text = texts[path]
        title = next((l[2:].strip() for l in text.splitlines() if l.startswith("# ")), path)
        contents.append('<li><a href="#%s">%s</a></li>' % (anchor(path), html.escape(title)))
        body = converter.reset().convert(rewrite(text, path, sources))
        bodies.append('<div class="page" id="%s">\n%s\n</div>' % (anchor(path), body))
    page = """<!DOCTYPE html>
<html lang="en">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=utf-8">
<title>Orvane-Server for TCP/IP: Help</title>
<style>
body {{ font-family: Tahoma, "MS UI Gothic", sans-serif; font-size: 10pt; margin: 1em 2em; }}
table {{ border-collapse: collapse; }}
th, td {{ border: 1px solid #999; padding: 2px 6px; text-align: left; vertical-align: top; }}
code, pre {{ font-family: "Courier New", monospace; }}
pre {{ background: #f4f4f4; padding: 4px; }}
.page {{ border-top: 2px solid #666; margin-top: 2em; }}
</style>
</head>
<body>
<h1>Orvane-Server for TCP/IP: Help</h1>
<ul>
{contents}
</ul>
{bodies}
</body>
</html>
""".format(contents="\n".join(contents), bodies="\n".join(bodies))
    with open(out, "w", encoding="utf-8", newline="\r\n") as f:
        f.write(page)


if __name__ == "__main__":
    main()
