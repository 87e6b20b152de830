# SPDX-License-Identifier: GPL-3.0-or-later
"""Resident pages of one process by what they hold, side by side for a few processes: the
malloc heap, the toolkit's code, mev's own, the other libraries, files, X images, the rest.
Reads smaps files as `bench.py` keeps them (its work folder's smaps/STATE/KIND-PID, with
--keep), several files of a column giving their median.

    python3 bench/py/mappings.py MEV_SMAPS[,MORE...] BARE_SMAPS[,MORE...]
"""

import re
import statistics
import sys

MB = 1024  # kB per MB, as report.py counts

# The first group a mapping's name matches holds its pages.
GROUPS = [
    ("malloc heap", lambda n: n == "[heap]"),
    ("GTK and GDK code", lambda n: "/libgtk-3" in n or "/libgdk-3" in n),
    ("mev's own code", lambda n: n.endswith("/mev")),
    ("libraries of mev's own work (libsoup, utf8proc, dbusmenu, PCRE2, libpng, GLib, GIO, "
     "libstdc++, libm)",
     lambda n: any(x in n for x in ("libsoup-3", "libutf8proc", "libdbusmenu", "libpcre2",
                                    "libpng16", "libglib-2", "libgio-2", "libgobject-2",
                                    "libstdc++", "/libm.so"))),
    ("icon theme, MIME and font files", lambda n: n.startswith("/usr/share/")),
    ("X shared-memory images", lambda n: n.startswith("/SYSV")),
    ("other anonymous memory (thread stacks, the engine's own heaps)",
     lambda n: n == "" or n.startswith("[")),
    ("WebKit, JavaScriptCore, Mesa, LLVM and every other library", lambda n: True),
]

HEADER = re.compile(r"^[0-9a-f]+-[0-9a-f]+ ")


def resident_by_group(path):
    """kB resident per group of `path` (an smaps file)."""
    found = [0] * len(GROUPS)
    group = None
    with open(path) as f:
        for line in f:
            if HEADER.match(line):
                fields = line.split()
                name = fields[5] if len(fields) > 5 else ""
                group = next(i for i, (_, match) in enumerate(GROUPS) if match(name))
            elif line.startswith("Rss:") and group is not None:
                found[group] += int(line.split()[1])
    return found


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    columns = []
    for spec in argv[1:]:
        runs = [resident_by_group(path) for path in spec.split(",")]
        columns.append([statistics.median(values) for values in zip(*runs)])
    for i, (name, _) in enumerate(GROUPS):
        print(f"| {name} | " + " | ".join(f"{c[i] / MB:.1f}" for c in columns) + " |")
    print("| total | " + " | ".join(f"{sum(c) / MB:.1f}" for c in columns) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
