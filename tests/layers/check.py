#!/usr/bin/env python3
"""Every include in src/ points down the layers that docs/design.md lists.

The layer list is the table under "## Layers (src/)" in the design
notes, the top layer first, one module a row ("| `name` | ...").  A
module may include its own headers and the headers of the modules listed
below it, never one above it or one the list does not name; so there is no
cycle.  A file named after a module and a suffix (`editor_width.h`, a
generated table) is part of that module.  Prints each offending include and exits 1 when there is one.

Usage: python3 tests/layers/check.py --src src --design docs/design.md
"""
import argparse
import os
import re
import sys


def layers(design):
    text = open(design, encoding="utf-8").read()
    section = text.split("## Layers (src/)", 1)[1].split("\n## ", 1)[0]
    names = []
    for line in section.split("\n"):
        m = re.match(r"^\| `([a-z0-9_]+)` \|", line)
        if m:
            names.append(m.group(1))
    return names


def owner(stem, rank):
    """The module a file of this stem belongs to, or the stem itself."""
    if stem in rank:
        return stem
    head = stem.split("_", 1)[0]
    return head if head in rank else stem


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--src", required=True)
    ap.add_argument("--design", required=True)
    args = ap.parse_args()
    order = layers(args.design)
    if not order:
        print("no layer list found in " + args.design)
        return 1
    rank = {name: len(order) - i for i, name in enumerate(order)}  # higher is further up
    bad = 0
    checked = 0
    for name in sorted(os.listdir(args.src)):
        module, ext = os.path.splitext(name)
        if ext not in (".h", ".cpp") or module == "main":
            continue
        module = owner(module, rank)
        if module not in rank:
            print("%s: module %s is not in the layer list" % (name, module))
            bad += 1
            continue
        for number, line in enumerate(open(os.path.join(args.src, name), encoding="utf-8"), 1):
            m = re.match(r'\s*#\s*include\s+"([^"]+)\.h"', line)
            if not m:
                continue
            checked += 1
            target = owner(m.group(1), rank)
            if target == module:
                continue
            if target not in rank:
                print("%s:%d: includes %s.h, which is in no layer" % (name, number, target))
                bad += 1
            elif rank[target] >= rank[module]:
                print("%s:%d: includes %s.h, which is not below %s" % (name, number, target, module))
                bad += 1
    print("%d includes checked against %d layers, %d pointing elsewhere than down" % (checked, len(order), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
