#!/usr/bin/env python3
"""Both streams into one file (2>&1): results and diagnostics must come in
the order of a flush after every line, however much output is buffered.

Usage: python3 tests/flush/check.py --vemo PATH
"""
import argparse
import os
import subprocess
import tempfile

# (name, input, expected bytes of the merged streams)
CASES = [
    ("diagnostics between results",
     b"1\n1/0\n2\nA\n3 4\n",
     b"1\ndivision by zero\n1\n2\nunknown command\n2\nsyntax error\n3\n\r"),
    ("a diagnostic before its line's result",
     b"$u+1\n@l0\n",
     b"variable $u undefined\n1\nn.a. for zero\n0\n\r"),
]


def generated(n):
    lines, want = [], []
    for i in range(n):
        if i % 7 == 3:
            lines.append(b"1/0\n")
            want.append(b"division by zero\n1\n")
        else:
            lines.append(b"%d\n" % i)
            want.append(b"%d\n" % i)
    return b"".join(lines), b"".join(want) + b"\r"


def run(vemo, data, stdin_is_file):
    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "in.txt")
        out = os.path.join(d, "out.txt")
        with open(src, "wb") as f:
            f.write(data)
        with open(out, "wb") as f:
            if stdin_is_file:
                subprocess.run([vemo, src], stdout=f, stderr=subprocess.STDOUT, timeout=60)
            else:
                subprocess.run([vemo], input=data, stdout=f, stderr=subprocess.STDOUT, timeout=60)
        with open(out, "rb") as f:
            return f.read()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vemo", required=True)
    vemo = os.path.abspath(ap.parse_args().vemo)
    cases = CASES + [("100,000 lines, every seventh a division by zero",) + generated(100000)]
    passed = failed = 0
    for name, data, want in cases:
        for from_file in (False, True):
            got = run(vemo, data, from_file)
            label = "%s (%s)" % (name, "file" if from_file else "pipe")
            if got == want:
                passed += 1
            else:
                failed += 1
                at = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]),
                          min(len(got), len(want)))
                print("FAIL %s: first difference at byte %d: expected %r, got %r"
                      % (label, at, want[at:at + 40], got[at:at + 40]))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    raise SystemExit(main())
