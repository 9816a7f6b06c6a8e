#!/usr/bin/env python3
"""Scaling benchmark: how vemo's time grows with the size of its input.

    python3 bench/scaling.py --vemo PATH [--editor-bench PATH] [--steps 5] [--runs 3]
                             [--only NAME,...] [--quick]

Each workload is an input of a size n that is doubled STEPS times.  Every
size is run RUNS times (median wall time, standard input from a file,
standard output and error to /dev/null, the process reaped by wait4), and
the table shows, per doubling,
the ratio of the time to the time of the half size.  A cost that grows with
the input gives ratios near 2; one that grows with its square gives 4.  The
inputs are generated into a temporary folder, removed at the end.  Nothing
here passes or fails.

With --editor-bench (the vemo_editor_bench program of the build), the line
editor's workloads run too: a paste at the end of a line, a paste into the
middle of a long one, incremental searches with a long pattern, each in
process with no terminal; and the keys on a long line (Left, Right, Home,
End, an insertion and a Backspace in the middle, a resize, Ctrl-L), each
timed by the bench itself (nanoseconds a key, median of 21).  They are counted in instructions under
valgrind's callgrind (wall time when valgrind is missing), less the count of
the same run with n = 0.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def variables(n):
    return "".join("$v%d=%d\n" % (i, i) for i in range(n)) + "$v0+$v%d\n" % (n - 1)


def comment(n):
    return "1\n" + "#" * n


def number(n):
    return "7" * n + "\n"


def name(n):
    line = "$" + "a" * n
    return line + "=1\n" + line + "+1\n"


def nesting(n):
    return ("(" * n + "1" + ")" * n + "\n") * 500


OPERATORS = "~1+2*3^1-4/2|8&9%5+"


def operators(n):
    return OPERATORS * n + "1\n"


# name, what n counts, base n (--quick: a quarter; nesting keeps its base),
# generator.  Nesting stays below the parser's depth limit of 9,995 at the
# largest size of a full run.
WORKLOADS = [
    ("vars", "distinct variables, one assignment a line", 50_000, variables),
    ("comment", "number signs on a last line without a newline", 2_000_000, comment),
    ("number", "digits of one number", 2_000_000, number),
    ("name", "characters of one variable name, assigned and read", 2_000_000, name),
    ("nesting", "depth of 500 lines of nested parentheses", 300, nesting),
    ("operators", "repeats of %s on one line (%d operators each)"
     % (OPERATORS, sum(c in "~+*^-/|&%" for c in OPERATORS)), 100_000, operators),
]


# name, what n counts, base n (--quick: a quarter).
EDITOR_WORKLOADS = [
    ("paste-end", "bytes pasted at the end of a line, 4 KiB a read", 50_000),
    ("paste-middle", "bytes pasted into the middle of a line of n characters", 25_000),
    ("search", "bytes of a Ctrl-R pattern that is a whole line of the history", 25_000),
    ("search-back", "bytes of a line of 1s; Ctrl-R, n/2 1s, then 2, ten Backspaces and 2", 25_000),
    ("search-miss", "bytes of a history of 8 KiB lines of 1s; a 4 KiB pattern failing at its last byte", 250_000),
]

# The keys on a long line, each timed in process (median of 21, in
# nanoseconds): vemo_editor_bench keys N prints one figure a key.  Base n
# (--quick: a quarter), doubled as the others.
EDITOR_KEYS_BASE = 1_250_000


def editor_cost(bench, workload, n, valgrind, tmp, timeout):
    """Instructions (or seconds without valgrind) of one editor run."""
    if valgrind:
        out = os.path.join(tmp, "callgrind.out")
        proc = subprocess.run([valgrind, "--tool=callgrind", "--dump-instr=no",
                               "--callgrind-out-file=" + out, bench, workload, str(n)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=timeout)
        m = re.search(rb"Collected\s*:\s*(\d+)", proc.stderr)
        if proc.returncode != 0 or not m:
            sys.exit("vemo_editor_bench %s %d failed under valgrind" % (workload, n))
        return int(m.group(1))
    start = time.perf_counter()
    subprocess.run([bench, workload, str(n)], stdout=subprocess.DEVNULL, check=True, timeout=timeout)
    return time.perf_counter() - start


def run_once(vemo, path, timeout):
    """Wall time from the start of the process to its end, taken by wait4
    (a wait with a timeout would poll and round the figure up)."""
    with open(path, "rb") as stdin:
        start = time.perf_counter()
        p = subprocess.Popen([vemo], stdin=stdin, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        killer = threading.Timer(timeout, p.kill)
        killer.start()
        try:
            os.wait4(p.pid, 0)
            end = time.perf_counter()
        finally:
            killer.cancel()
            p.returncode = 0  # reaped here, not by Popen
        return end - start


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--vemo", required=True)
    ap.add_argument("--editor-bench", default="",
                    help="the vemo_editor_bench program: run the line editor's workloads too")
    ap.add_argument("--steps", type=int, default=5, help="doublings per workload")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--only", default="")
    ap.add_argument("--quick", action="store_true", help="a quarter of the sizes, 3 doublings")
    ap.add_argument("--timeout", type=float, default=300)
    opts = ap.parse_args()
    if opts.quick:
        opts.steps = min(opts.steps, 3)
    only = set(filter(None, opts.only.split(",")))
    vemo = os.path.abspath(opts.vemo) if os.path.exists(opts.vemo) else opts.vemo

    tmp = tempfile.mkdtemp(prefix="vemo-scaling-")
    rows = []
    editor_rows = []
    key_rows = []
    worst = {}
    try:
        print("vemo: %s; %d runs per size, median wall time" % (opts.vemo, opts.runs))
        for wname, what, base, make in WORKLOADS:
            if only and wname not in only:
                continue
            if opts.quick and wname != "nesting":
                base //= 4
            print("  %-10s n = %s" % (wname, what))
            previous = None
            for step in range(opts.steps + 1):
                n = base << step
                path = os.path.join(tmp, "%s-%d" % (wname, n))
                with open(path, "w", encoding="latin-1") as f:
                    f.write(make(n))
                size = os.path.getsize(path)
                times = [run_once(vemo, path, opts.timeout) for _ in range(opts.runs)]
                os.unlink(path)
                t = statistics.median(times)
                ratio = t / previous if previous else None
                if ratio is not None:
                    worst[wname] = max(worst.get(wname, 0.0), ratio)
                rows.append((wname, n, size, t, ratio))
                previous = t
                sys.stdout.flush()
        if opts.editor_bench:
            valgrind = shutil.which("valgrind")
            unit = "instructions" if valgrind else "wall s"
            print("line editor: %s, %s less the run with n = 0"
                  % (opts.editor_bench, "instructions under callgrind" if valgrind else "wall time"))
            for wname, what, base in EDITOR_WORKLOADS:
                if only and wname not in only:
                    continue
                if opts.quick:
                    base //= 4
                print("  %-12s n = %s" % (wname, what))
                zero = editor_cost(opts.editor_bench, wname, 0, valgrind, tmp, opts.timeout)
                previous = None
                for step in range(opts.steps + 1):
                    n = base << step
                    cost = editor_cost(opts.editor_bench, wname, n, valgrind, tmp, opts.timeout) - zero
                    ratio = cost / previous if previous else None
                    if ratio is not None:
                        worst[wname] = max(worst.get(wname, 0.0), ratio)
                    editor_rows.append((wname, n, cost, ratio))
                    previous = cost
                    sys.stdout.flush()
            if not only or "keys" in only:
                base = EDITOR_KEYS_BASE // 4 if opts.quick else EDITOR_KEYS_BASE
                print("  keys         n = bytes of a line; Left, Right, an insertion and a Backspace in its"
                      " middle, Home, End, a resize, Ctrl-L")
                previous = {}
                for step in range(opts.steps + 1):
                    n = base << step
                    proc = subprocess.run([opts.editor_bench, "keys", str(n)], stdout=subprocess.PIPE,
                                          check=True, timeout=opts.timeout, text=True)
                    for m in re.finditer(r"^key (\S+) (\d+)$", proc.stdout, re.M):
                        key, ns = "key-" + m.group(1), int(m.group(2))
                        ratio = ns / previous[key] if key in previous and previous[key] else None
                        if ratio is not None:
                            worst[key] = max(worst.get(key, 0.0), ratio)
                        key_rows.append((key, n, ns, ratio))
                        previous[key] = ns
                    sys.stdout.flush()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    print()
    print("| workload | n | input bytes | wall s | ratio to n/2 |")
    print("|---|---:|---:|---:|---:|")
    for wname, n, size, t, ratio in rows:
        print("| %s | %d | %d | %.4f | %s |" % (wname, n, size, t, "-" if ratio is None else "%.2f" % ratio))
    if editor_rows:
        print()
        print("| workload | n | %s | ratio to n/2 |" % unit)
        print("|---|---:|---:|---:|")
        for wname, n, cost, ratio in editor_rows:
            shown = "%d" % cost if isinstance(cost, int) else "%.4f" % cost
            print("| %s | %d | %s | %s |" % (wname, n, shown, "-" if ratio is None else "%.2f" % ratio))
    if key_rows:
        print()
        print("| key | line bytes | ns a key | ratio to n/2 |")
        print("|---|---:|---:|---:|")
        for key, n, ns, ratio in sorted(key_rows, key=lambda r: (r[0], r[1])):
            print("| %s | %d | %d | %s |" % (key, n, ns, "-" if ratio is None else "%.2f" % ratio))
    print()
    for wname, r in worst.items():
        print("    %-10s largest ratio per doubling %.2f" % (wname, r))


if __name__ == "__main__":
    main()
