#!/usr/bin/env python3
"""Run the shell commands that README.md and the manual page show.

    check.py --vemo build/vemo --readme README.md --man man/vemo.1

A display whose first line begins with "$ " is a transcript: each "$ " line
is a command, the lines up to the next one are what a terminal shows for
it.  README.md's displays are its fenced code blocks; the manual page's are
its .EX/.EE displays outside EXAMPLES (tests/man/check.py replays those).

Every command runs in an empty temporary directory, with the directory of
--vemo first on PATH, twice: under sh, and under bash with failglob, which
stops at an unquoted pattern that matches no file as zsh does, so a display
that forgets to quote an argument of -e fails.  Standard output and standard
error go to one pipe, and the bytes are laid out as a terminal shows them: a
carriage return goes back to the start of the line, so the one that ends
every run of vemo is seen only where it does not stand at a line's start.

The last line of the report is "N passed, N failed"; the exit status is 0
only when nothing failed.
"""

import argparse
import importlib.util
import os
import subprocess
import sys
import tempfile

RUN_GUARD_SECONDS = 20  # only against a hanging command; never a measurement
SHELLS = (("sh", ["sh", "-c"]), ("bash -O failglob", ["bash", "-O", "failglob", "-c"]))

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no bytecode of man/check.py in the source tree
_spec = importlib.util.spec_from_file_location(
    "man_check", os.path.join(HERE, "..", "man", "check.py"))
man_check = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(man_check)


def transcripts(lines):
    """(command, shown lines) of one display, or nothing when it is none."""
    if not lines or not lines[0].startswith("$ "):
        return []
    out = []
    for line in lines:
        if line.startswith("$ "):
            out.append((line[2:], []))
        else:
            out[-1][1].append(line)
    return out


def readme_displays(path):
    with open(path, encoding="utf-8") as fh:
        text = fh.read().split("\n")
    found, block = [], None
    for line in text:
        if line.startswith("```"):
            if block is None:
                block = []
            else:
                found.append(block)
                block = None
        elif block is not None:
            block.append(line)
    return found


def man_displays(path):
    with open(path, encoding="utf-8") as fh:
        secs = man_check.sections(fh.read().split("\n"))
    found = []
    for name, body in secs.items():
        if name == "EXAMPLES":
            continue
        k = 0
        while k < len(body):
            if body[k].startswith(".EX"):
                end = k + 1
                while end < len(body) and not body[end].startswith(".EE"):
                    end += 1
                found.append([man_check.plain(man_check.segments(line))
                              for line in body[k + 1:end]])
                k = end
            k += 1
    return found


def on_screen(data):
    """The lines a terminal shows for these bytes (newline as CR LF)."""
    rows, col = [[]], 0
    for ch in data.decode(errors="replace"):
        row = rows[-1]
        if ch == "\n":
            rows.append([])
            col = 0
        elif ch == "\r":
            col = 0
        else:
            if col < len(row):
                row[col] = ch
            else:
                row.append(ch)
            col += 1
    if not rows[-1]:
        rows.pop()
    return ["".join(r) for r in rows]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--vemo", required=True)
    ap.add_argument("--readme", required=True)
    ap.add_argument("--man", required=True)
    opts = ap.parse_args()

    env = dict(os.environ)
    env["PATH"] = os.path.dirname(os.path.abspath(opts.vemo)) + os.pathsep + env["PATH"]
    env["LC_ALL"] = "C"

    cases = []
    for label, displays in (("README", readme_displays(opts.readme)),
                            ("man", man_displays(opts.man))):
        for block in displays:
            cases += [(label, cmd, shown) for cmd, shown in transcripts(block)]

    passed = failed = 0
    if not any(label == "README" for label, _, _ in cases) or \
            not any(label == "man" for label, _, _ in cases):
        failed += 1
        print("FAIL both documents show commands (found %d)" % len(cases))
    with tempfile.TemporaryDirectory() as work:
        for label, cmd, shown in cases:
            for shell_name, shell in SHELLS:
                name = "%s, %s: %s" % (label, shell_name, cmd)
                try:
                    p = subprocess.run(shell + [cmd], cwd=work, env=env,
                                       stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT,
                                       timeout=RUN_GUARD_SECONDS)
                    got = on_screen(p.stdout)
                except (OSError, subprocess.TimeoutExpired) as exc:
                    got = ["(%s)" % exc]
                if got == shown:
                    passed += 1
                    print("ok   %s" % name)
                else:
                    failed += 1
                    print("FAIL %s" % name)
                    print("     shown: %r" % shown)
                    print("     got:   %r" % got)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
