#!/usr/bin/env python3
"""The documents' links and references lead somewhere, and the pages fit in 80 columns.

    check_docs.py links ROOT PAGE...     every relative link in each PAGE (a path under ROOT)
                                         names a file that exists, and its #fragment a heading
                                         there; every (see "HEADING") names a heading of the page
                                         itself, and every (see "HEADING" in [..](FILE)) one of
                                         FILE; a page that links to one not given is followed too
    check_docs.py width ROOT PAGE...     no line of each PAGE is wider than 80 columns
    check_docs.py installed BUILD        `cmake --install BUILD` into a scratch prefix, then the
                                         links of the front page and the guide installed there

Run on the source tree and on the pages as `cmake --install` lays them out. Prints one line for
each fault found, and ends with status 1 if there was any.
"""

import glob
import os
import re
import subprocess
import sys
import tempfile
import unicodedata

WIDTH = 80

# [text](target), not an image; the target up to the first space or closing parenthesis.
LINK = re.compile(r"(?<!!)\[([^\]]*)\]\(([^)\s]+)\)")
# (see "Heading") or (see "Heading" in [Page](file.md)), across line breaks.
SEE = re.compile(r'\(see\s+"([^"]+)"(?:\s+in\s+\[[^\]]*\]\(([^)\s]+)\))?\s*\)')
FENCE = re.compile(r"^(```|~~~)")


def prose(text):
    """The page without its code: fenced blocks, indented blocks after a blank line, code spans."""
    kept, in_fence, after_blank, in_indented = [], False, True, False
    for line in text.split("\n"):
        if FENCE.match(line):
            in_fence = not in_fence
            kept.append("")
            continue
        if in_fence:
            kept.append("")
            continue
        if line.startswith("    ") and (after_blank or in_indented) and not kept_is_list(kept):
            in_indented = True
            kept.append("")
            continue
        in_indented = in_indented and not line.strip()
        after_blank = not line.strip()
        kept.append(line)
    return without_code_spans("\n".join(kept))


def without_code_spans(text):
    """Each code span blanked out: a run of n backticks up to the next run of exactly n."""
    out, i = [], 0
    while i < len(text):
        if text[i] != "`":
            out.append(text[i])
            i += 1
            continue
        n = len(text[i:]) - len(text[i:].lstrip("`"))
        run = "`" * n
        close = re.compile(r"(?<!`)" + run + r"(?!`)")
        end = close.search(text, i + n)
        if end is None:
            out.append(run)
            i += n
            continue
        out.append(re.sub(r"[^\n]", " ", text[i : end.end()]))  # keep the line numbers
        i = end.end()
    return "".join(out)


def kept_is_list(kept):
    """Whether the last paragraph kept is a list item (whose continuation lines are indented)."""
    for line in reversed(kept):
        if not line.strip():
            return False
        if re.match(r"^\s*([-*+]|\d+\.)\s", line):
            return True
    return False


def slug(heading):
    """The anchor GitHub and most renderers give a heading."""
    text = re.sub(r"`", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def headings(path):
    """A page's headings, as written (without the #s)."""
    with open(path, encoding="utf-8") as f:
        text = prose(f.read())
    return [m.group(1).strip() for m in re.finditer(r"^#{1,6}\s+(.*)$", text, re.M)]


def columns(line):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 0 if unicodedata.combining(c) else 1
               for c in line)


def check_links(root, pages):
    faults, seen, queue = [], set(), [os.path.normpath(p) for p in pages]
    while queue:
        page = queue.pop(0)
        if page in seen:
            continue
        seen.add(page)
        path = os.path.join(root, page)
        with open(path, encoding="utf-8") as f:
            text = prose(f.read())
        here = os.path.dirname(page)

        def line_of(match):
            return text.count("\n", 0, match.start()) + 1

        for m in LINK.finditer(text):
            target = m.group(2)
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # a URL, a mailto: leave the network alone
            file_part, _, fragment = target.partition("#")
            linked = os.path.normpath(os.path.join(here, file_part)) if file_part else page
            where = f"{page}:{line_of(m)}"
            if linked.startswith(".."):
                faults.append(f"{where}: the link to {target} leads out of the tree")
                continue
            linked_path = os.path.join(root, linked)
            if not os.path.exists(linked_path):
                faults.append(f"{where}: the link to {target} leads nowhere ({linked} does not exist)")
                continue
            if fragment and fragment not in [slug(h) for h in headings(linked_path)]:
                faults.append(f"{where}: the link to {target}: {linked} has no heading #{fragment}")
            if linked.endswith(".md"):
                queue.append(linked)
        for m in SEE.finditer(text):
            heading, target = " ".join(m.group(1).split()), m.group(2)
            linked = os.path.normpath(os.path.join(here, target)) if target else page
            linked_path = os.path.join(root, linked)
            where = f"{page}:{line_of(m)}"
            if not os.path.exists(linked_path):
                faults.append(f'{where}: (see "{heading}") in {target}, which does not exist')
            elif heading not in headings(linked_path):
                faults.append(f'{where}: (see "{heading}"): {linked} has no such heading')
    return faults


def check_width(root, pages):
    faults = []
    for page in pages:
        with open(os.path.join(root, page), encoding="utf-8") as f:
            for number, line in enumerate(f.read().split("\n"), 1):
                if columns(line) > WIDTH:
                    faults.append(f"{page}:{number}: {columns(line)} columns, more than {WIDTH}")
    return faults


def check_installed(build):
    """The links of the pages as installed, in a prefix of their own; the faults and the pages."""
    with tempfile.TemporaryDirectory(prefix="comlink-docs-") as prefix:
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
        root = os.path.join(prefix, "share", "doc", "comlink")
        pages = ["README.md"] + sorted(os.path.relpath(p, root) for p in glob.glob(os.path.join(root, "docs", "*.md")))
        if len(pages) < 2:
            return [f"{root}: no guide installed beside README.md"], pages
        return [f.replace(prefix, "PREFIX") for f in check_links(root, pages)], pages


def main(argv):
    if len(argv) < 2 or argv[0] not in ("links", "width", "installed") or (argv[0] != "installed" and len(argv) < 3):
        print(__doc__, file=sys.stderr)
        return 2
    check, root, pages = argv[0], argv[1], argv[2:]
    if check == "installed":
        faults, pages = check_installed(root)
    else:
        faults = check_links(root, pages) if check == "links" else check_width(root, pages)
    for fault in faults:
        print(fault)
    print(f"{check}: {len(pages)} pages under {root}, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
