#!/usr/bin/env python3
"""vemo under real address-space limits (prlimit --as): whatever runs out,
the run ends with a message of its own and a defined status, never with an
abort.

Usage: python3 tests/limits/check.py --vemo PATH

Each case gives the limit, the input (a list of (bytes, repeat) pieces,
written by a thread of its own) and what must come out: the status, standard
output, and standard error as a whole text or as a check of its lines.
Skipped (status 77) when prlimit is missing.
"""
import argparse
import re
import shutil
import subprocess
import threading

MB = 1 << 20


def run(vemo, limit, pieces):
    p = subprocess.Popen(["prlimit", "--as=%d" % limit, vemo], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def feed():
        try:
            for chunk, repeat in pieces:
                for _ in range(repeat):
                    p.stdin.write(chunk)
            p.stdin.close()
        except BrokenPipeError:
            pass

    out, err = [], []
    threads = [threading.Thread(target=feed),
               threading.Thread(target=lambda: out.append(p.stdout.read())),
               threading.Thread(target=lambda: err.append(p.stderr.read()))]
    for t in threads:
        t.start()
    status = p.wait(timeout=300)
    for t in threads:
        t.join()
    return status, out[0], err[0]


def lines_match(patterns, least):
    """A check of standard error: every line matches one of `patterns`, and
    each pattern of `least` matches at least one line."""
    def check(err):
        lines = err.split(b"\n")
        if lines[-1] != b"":
            return "does not end with a newline"
        lines = lines[:-1]
        for line in lines:
            if not any(re.fullmatch(p, line) for p in patterns):
                return "unexpected line %r" % line[:120]
        for p in least:
            if not any(re.fullmatch(p, line) for line in lines):
                return "no line like %r" % p
        return None
    return check


NAME_10M = b"$" + b"a" * (10 * MB)
NAME_40M = b"$" + b"b" * (40 * MB)
NAMES_4K = [(b"$%05d" % i + b"a" * 4090 + b"\n", 1) for i in range(15000)]
VARIABLES = b"".join(b"$v%d=%d\n" % (i, i) for i in range(200000))

CASES = [
    # (name, limit, input pieces, status, stdout (None: not looked at),
    #  stderr: the whole text or a check)
    ("a token longer than the memory: the buffer cannot grow",
     128 * MB, [(b"7" * MB, 200)], 2, b"",
     b"fatal error - scanner input buffer overflow\n"),
    ("an undefined name of 10 MB under 64 MB is reported whole",
     64 * MB, [(NAME_10M + b"\n", 1)], 0, b"0\n\r",
     b"variable " + NAME_10M + b" undefined\n"),
    ("an undefined name of 40 MB under 160 MB: the buffer and one copy, nothing more",
     160 * MB, [(NAME_40M + b"\n", 1)], 0, b"0\n\r",
     b"variable " + NAME_40M + b" undefined\n"),
    ("a name of 40 MB under 96 MB: the scanner holds it, the table cannot copy it",
     96 * MB, [(NAME_40M + b"=1\n", 1)], 0, b"1\n\r",  # the rejected line's last number
     b"unable to allocate vaiable " + NAME_40M + b"\nsyntax error\n"),
    ("15,000 names of 4 KB under 32 MB: the table fills, then each new name is refused",
     32 * MB, NAMES_4K, 0, b"0\n" * 15000 + b"\r",
     lines_match([rb"variable \$\d{5}a{4090} undefined",
                  rb"unable to allocate vaiable \$\d{5}a{4090}", rb"syntax error"],
                 [rb"variable \$\d{5}a{4090} undefined",
                  rb"unable to allocate vaiable \$\d{5}a{4090}"])),
    ("200,000 variables under 16 MB: the index cannot grow, the rest are refused",
     16 * MB, [(VARIABLES, 1)], 0, None,
     lines_match([rb"unable to allocate vaiable \$v\d+", rb"syntax error"],
                 [rb"unable to allocate vaiable \$v\d+"])),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vemo", required=True)
    vemo = ap.parse_args().vemo
    if not shutil.which("prlimit"):
        print("skipped: prlimit is not installed (Debian: util-linux)")
        print("0 passed, 0 failed")
        return 77
    passed = failed = 0
    for name, limit, pieces, want_status, want_out, want_err in CASES:
        status, out, err = run(vemo, limit, pieces)
        problems = []
        if status != want_status:
            problems.append("status %r, not %r" % (status, want_status))
        if want_out is not None and out != want_out:
            problems.append("stdout %r... (%d bytes)" % (out[:80], len(out)))
        if isinstance(want_err, bytes):
            if err != want_err:
                problems.append("stderr %r... (%d bytes)" % (err[:160], len(err)))
        else:
            why = want_err(err)
            if why:
                problems.append("stderr " + why)
        if problems:
            failed += 1
            print("FAIL %s: %s" % (name, "; ".join(problems)))
        else:
            passed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    raise SystemExit(main())
