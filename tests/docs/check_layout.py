#!/usr/bin/env python3
"""The guide's Layout table (docs/HACKING.md) against the source tree: every
source file is named by it, and every place it names exists.

A row names a file or a folder in its first cell. A file is named by a row
of its own, or by the row of a folder it lies in, whose second cell holds
the file's name, its name without the extension, or its path from that
folder, in backticks. Source files are C and C++ sources and headers,
Python, shell and CMake scripts, and every executable file; a folder's
CMakeLists.txt and Python's __init__.py are the folder's own.

Usage: check_layout.py --tree DIR [unittest args]
"""

import argparse
import os
import re
import sys
import tempfile
import unittest

SOURCE_ENDINGS = (".cpp", ".hpp", ".c", ".h", ".py", ".sh", ".cmake")
NOT_NAMED = {"CMakeLists.txt", "__init__.py"}
SKIPPED = {".git", "build", "__pycache__"}  # folders: the repository's own, builds, Python's caches
GUIDE = os.path.join("docs", "HACKING.md")

tree = None  # the source tree checked, from the command line


def source_files(root):
    """The source files under root, as paths relative to it with '/'."""
    found = []
    for folder, folders, files in os.walk(root):
        folders[:] = sorted(f for f in folders if f not in SKIPPED and not f.startswith("build"))
        for name in files:
            path = os.path.join(folder, name)
            if name in NOT_NAMED:
                continue
            if name.endswith(SOURCE_ENDINGS) or os.access(path, os.X_OK):
                found.append(os.path.relpath(path, root).replace(os.sep, "/"))
    return sorted(found)


def layout_rows(guide_text):
    """The Layout section's rows: (places, names), places the first cell's
    backticked paths, names every backticked text of the second."""
    section = re.search(r"^## Layout\n(.*?)(?=^## |\Z)", guide_text, re.M | re.S)
    if not section:
        raise AssertionError("the guide has no '## Layout' section")
    rows = []
    for line in section.group(1).splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.startswith("|") else []
        if len(cells) < 2 or not cells[0].startswith("`"):
            continue
        rows.append((re.findall(r"`([^`]+)`", cells[0]), set(re.findall(r"`([^`]+)`", "|".join(cells[1:])))))
    return rows


def problems(root, guide_text):
    """What is wrong: each source file no row names, each place named that
    does not exist."""
    rows = layout_rows(guide_text)
    found = []
    for places, _ in rows:
        for place in places:
            if not os.path.exists(os.path.join(root, place)):
                found.append(f"the table names {place}, which does not exist")
    for path in source_files(root):
        folder, name = path.rsplit("/", 1) if "/" in path else ("", path)
        stem = os.path.splitext(name)[0]
        named = False
        for places, names in rows:
            for place in places:
                if place == path:
                    named = True
                elif place.endswith("/") and path.startswith(place):
                    inside = path[len(place):]
                    named = named or inside in names or ("/" not in inside and stem in names)
        if not named:
            found.append(f"{path} is named by no row of the table")
    return found


class LayoutTable(unittest.TestCase):
    def test_every_source_file_is_named_and_every_place_exists(self):
        with open(os.path.join(tree, GUIDE), encoding="utf-8") as f:
            found = problems(tree, f.read())
        self.assertEqual(found, [], "the Layout table of " + GUIDE + " is out of date:\n  " + "\n  ".join(found))


class TheCheckItself(unittest.TestCase):
    """The rules above on a small tree of their own."""

    FILES = ["clock/date_time.cpp", "clock/date_time.hpp", "clock/CMakeLists.txt", "tools/run*",
             "tests/wine/probe/probe.cpp", "site/index.html", "build/linux/generated.cpp", "tools/desktop/__init__.py"]

    def test_cases(self):
        head = "# Guide\n\n## Layout\n\n| where | what |\n|---|---|\n"
        cases = [  # name, rows, problems
            ("every file named", ["| `clock/` | `date_time`: the value |", "| `tools/run` | the command |",
                                  "| `tests/wine/` | the probe (`probe/probe.cpp`) |"], []),
            ("a file of its own row, by its name with the extension",
             ["| `clock/` | `date_time.cpp` and `date_time.hpp` |", "| `tools/` | `run` |",
              "| `tests/wine/probe/probe.cpp` | the probe |"], []),
            ("a file left out", ["| `clock/` | `date_time` |", "| `tools/run` | the command |"],
             ["tests/wine/probe/probe.cpp is named by no row of the table"]),
            ("a name in another folder's row", ["| `clock/` | `date_time`, `probe` |", "| `tools/` | `run` |"],
             ["tests/wine/probe/probe.cpp is named by no row of the table"]),
            ("a place that is gone", ["| `clock/` | `date_time` |", "| `tools/run` | |", "| `tests/` | `probe` |",
                                      "| `tests/wine/probe/probe.cpp` | |", "| `app/` | |"],
             ["the table names app/, which does not exist"]),
        ]
        for name, rows, expected in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for path in self.FILES:
                    executable = path.endswith("*")
                    full = os.path.join(root, path.rstrip("*"))
                    os.makedirs(os.path.dirname(full), exist_ok=True)
                    with open(full, "w"):
                        pass
                    os.chmod(full, 0o755 if executable else 0o644)
                text = head + "\n".join(rows) + "\n\n## Next\n\n| `missing/` | outside the section |\n"
                self.assertEqual(problems(root, text), expected)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--tree", required=True)
    parsed, rest = parser.parse_known_args()
    tree = os.path.abspath(parsed.tree)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
