#!/usr/bin/env python3
"""Throughput benchmark of vemo against an I/O floor and a few peers.

    python3 bench/run.py --vemo PATH [--runs 5] [--only NAME,...] [--quick]

Seeded workloads are written into a temporary folder (removed at the end).
For every run, the two floor programs (bench/floor.cpp, which reads with
getc, and bench/floor_block.cpp, which reads 64 KiB blocks; both built here
with c++ -O2), vemo and the peers that are installed (bc, mawk, gawk, python3) are run one
after the other on the same workload, each in its own syntax.  Every process
is started by a small launcher (bench/launch.cpp, also built here) that
measures it: wall time from fork to wait4, user time and peak resident memory
from the rusage of wait4.  The table shows the medians over the
runs and the ratios vemo/program; the targets are checked on the ratios of
the same run set.  Nothing here passes or fails: each target row just says
"target met" or "target missed".
"""

import argparse
import hashlib
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from workloads import (NAMES as WORKLOADS, QUICK, WORKLOADS as TABLE,  # noqa: E402
                       gen_float, gen_int, make_workloads, mixed_items, render, write)

# Instruction counts under callgrind: workload, size (lines, or terms of the
# long line), the unit counted, and the most instructions per unit vemo may
# take, net of an empty run.
CALLGRIND = [("ints", 20_000, "line", 700),
             ("floats", 20_000, "line", 1100),
             ("longline", 200_000, "`+1` term", 50),
             ("mixed", 20_000, "line", 350)]

# Peers run inside this interpreter's own binary, not a launcher script.
PY_PEER = r"""
import sys, math
if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)
out = sys.stdout
for line in sys.stdin:
    if line.strip():
        out.write(str(eval(line)) + "\n")
"""

# ---------------------------------------------------------------- measurement

class Sample:
    def __init__(self, wall, user, peak_kib, status, note):
        self.wall = wall
        self.user = user
        self.peak_kib = peak_kib
        self.status = status  # "ok", "exit N", "signal N", "timeout"
        self.note = note


def launch(launcher, argv, stdin_path, out_path, err_path, env, timeout, count=1):
    """Runs argv count times through the launcher, with the given standard
    streams; returns one Sample per start."""
    res_path = out_path + ".times"
    if os.path.exists(res_path):
        os.remove(res_path)
    with open(stdin_path, "rb") as fin, open(out_path, "wb") as fout, \
            open(err_path, "wb") as ferr:
        subprocess.run([launcher, res_path, str(count), str(int(timeout)), *argv],
                       stdin=fin, stdout=fout, stderr=ferr, env=env, check=True)
    samples = []
    with open(res_path) as f:
        for line in f:
            wall_ns, user_us, peak_kib, status = line.split(None, 3)
            status = status.strip()
            status = "ok" if status == "0" else status
            note = last_line(err_path) if status != "ok" else ""
            samples.append(Sample(int(wall_ns) / 1e9, int(user_us) / 1e6,
                                  int(peak_kib), status, note))
    return samples


def last_line(path, limit=70):
    try:
        with open(path, "rb") as f:
            f.seek(0, 2)
            size = f.tell()
            f.seek(max(0, size - 4096))
            tail = f.read().decode("ascii", "replace")
    except OSError:
        return ""
    lines = [l.strip() for l in tail.splitlines() if l.strip()]
    text = lines[-1] if lines else ""
    text = re.sub(r"\S*vemo-bench-[^/\s]*/", "", text)
    return text if len(text) <= limit else text[:limit - 3] + "..."


class Program:
    """One contestant: how it is started on a workload."""

    def __init__(self, label, kind, exe):
        self.label = label
        self.kind = kind  # floor (either floor), vemo, bc, awk, py
        self.exe = exe

    def command(self, w):
        """(argv, stdin path) for workload w: the workload's own way of
        running this kind of program, or its file."""
        if self.kind in w.runs_as:
            args, stdin = w.runs_as[self.kind]
            return [self.exe] + args, stdin
        if self.kind == "floor":
            return [self.exe], w.files["vemo"]
        if self.kind == "vemo":
            return [self.exe] + w.vemo_args, w.files["vemo"]
        # A workload without a peer's version is not run by that peer.
        lang = {"bc": "bc", "awk": "awk", "py": "py"}.get(self.kind)
        if lang not in w.files:
            return None
        if self.kind == "bc":
            return [self.exe, "-q"], w.files["bc"]
        if self.kind == "awk":
            return [self.exe, "-f", w.files["awk"]], os.devnull
        return [self.exe, "-c", PY_PEER], w.files["py"]


def find_programs(vemo, floor_exe, block_exe, use_peers, before=None):
    progs = [Program("floor", "floor", floor_exe), Program("block", "floor", block_exe),
             Program("vemo", "vemo", vemo)]
    if before:
        # An earlier build, run like vemo right after it in every run.
        progs.append(Program("before", "vemo", before))
    notes = []
    if not use_peers:
        return progs, ["peers: left out (--no-peers)"]
    bc = shutil.which("bc")
    if bc:
        progs.append(Program("bc", "bc", bc))
    else:
        notes.append("bc: not installed, skipped")
    for name in ("mawk", "gawk"):
        exe = shutil.which(name)
        if exe:
            progs.append(Program(name, "awk", exe))
        else:
            notes.append("%s: not installed, skipped" % name)
    if not any(p.kind == "awk" for p in progs):
        exe = shutil.which("awk")
        if exe:
            progs.append(Program("awk", "awk", exe))
    py = sys.executable if sys.executable and os.access(sys.executable, os.X_OK) \
        else shutil.which("python3")
    if py:
        progs.append(Program("python3", "py", os.path.realpath(py)))
    else:
        notes.append("python3: not found, skipped")
    return progs, notes


class Result:
    def __init__(self):
        self.samples = []
        self.skipped_runs = 0

    def ok(self):
        return bool(self.samples) and all(s.status == "ok" for s in self.samples)

    def med(self, attr):
        vals = [getattr(s, attr) for s in self.samples]
        return statistics.median(vals) if vals else None

    def status(self):
        bad = [s for s in self.samples if s.status != "ok"]
        if not bad:
            return "ok"
        text = "failed: " + bad[0].status
        if bad[0].note:
            text += ": " + bad[0].note
        return text


def run_workload(w, progs, runs, tmp, launcher, env, timeout, slow, keep_output):
    """All runs of one workload; programs alternate inside every run."""
    results = {p.label: Result() for p in progs}
    out = os.path.join(tmp, "out")
    err = os.path.join(tmp, "err")
    first_out = {}
    for r in range(runs):
        for p in progs:
            cmd = p.command(w)
            if cmd is None:
                continue
            res = results[p.label]
            if r > 0 and p.kind not in ("floor", "vemo") and res.samples:
                s0 = res.samples[0]
                if s0.status != "ok" or s0.wall > slow:
                    res.skipped_runs += 1
                    continue
            argv, stdin = cmd
            if w.starts:
                one = launch(launcher, argv, stdin, out, err, env, timeout, w.count)
                s = Sample(statistics.median(x.wall for x in one),
                           statistics.median(x.user for x in one),
                           max(x.peak_kib for x in one),
                           next((x.status for x in one if x.status != "ok"), "ok"),
                           next((x.note for x in one if x.status != "ok"), ""))
            else:
                s = launch(launcher, argv, stdin, out, err, env, timeout)[0]
            res.samples.append(s)
            if p.kind == "vemo" and r == 0:
                if keep_output:
                    first_out["vemo"] = read_lines(out)
                first_out["vemo_err"] = count_lines(err)
        print("  %s: run %d/%d done" % (w.name, r + 1, runs), file=sys.stderr)
    return results, first_out


def read_lines(path, limit=50_000_000):
    with open(path, "rb") as f:
        data = f.read(limit)
    return data.decode("ascii", "replace").split("\n")


def count_lines(path):
    with open(path, "rb") as f:
        return f.read().count(b"\n")


def check_output(w, lines):
    """Compares vemo's result lines with the expected ones (--check)."""
    if w.expected is None:
        return None
    # The run ends with a carriage return on standard output.
    got = lines[:]
    if got and got[-1] == "\r":
        got.pop()
    elif got and got[-1] == "":
        got.pop()
    diffs = []
    for i, exp in enumerate(w.expected):
        g = got[i] if i < len(got) else "<missing>"
        if g != exp:
            diffs.append((i + 1, exp, g))
    if len(got) > len(w.expected):
        diffs.append((len(w.expected) + 1, "<end>", got[len(w.expected)]))
    return diffs


# ------------------------------------------------------------------ callgrind

def callgrind_inputs(tmp, quick):
    """The small inputs counted under callgrind: {name: (path, units)}."""
    rng = random.Random(7)
    made = {}
    for name, size, _, _ in CALLGRIND:
        n = max(1, size // (QUICK if quick else 1))
        if name == "ints":
            text = "\n".join(render(gen_int(rng, rng.randint(3, 6)), "vemo",
                                    " " if rng.random() < 0.5 else "")
                             for _ in range(n)) + "\n"
        elif name == "floats":
            text = "\n".join(render(gen_float(rng, rng.randint(2, 5)), "vemo",
                                    " " if rng.random() < 0.5 else "")
                             for _ in range(n)) + "\n"
        elif name == "mixed":
            text = "\n".join(item[0] for item in mixed_items(rng, n)) + "\n"
        else:
            text = "+".join(["1"] * n) + "\n"
        made[name] = (write(os.path.join(tmp, "cg_%s.vemo" % name), text), n)
    made["empty"] = (write(os.path.join(tmp, "cg_empty.vemo"), ""), 0)
    return made


def instructions(valgrind, exe, inp, tmp, env):
    outfile = os.path.join(tmp, "callgrind.out")
    with open(inp, "rb") as fin, open(os.devnull, "wb") as fout:
        proc = subprocess.run(
            [valgrind, "--tool=callgrind", "--dump-instr=no",
             "--callgrind-out-file=" + outfile, exe],
            stdin=fin, stdout=fout, stderr=subprocess.PIPE, env=env)
    m = re.search(rb"Collected\s*:\s*(\d+)", proc.stderr)
    return int(m.group(1)) if m else None


def callgrind(progs, names, tmp, quick, env):
    """Instructions per unit of the callgrind workloads in names, for every
    program of kind floor or vemo: {workload: {label: (total, units, net per
    unit)}}, and notes."""
    valgrind = shutil.which("valgrind")
    if not valgrind:
        return {}, ["callgrind: valgrind not installed, skipped"]
    inputs = callgrind_inputs(tmp, quick)
    counts, notes = {}, []
    for p in progs:
        if p.kind not in ("floor", "vemo"):
            continue
        base = instructions(valgrind, p.exe, inputs["empty"][0], tmp, env)
        for name, _, _, _ in CALLGRIND:
            if name not in names:
                continue
            path, n = inputs[name]
            total = instructions(valgrind, p.exe, path, tmp, env)
            if total is None or base is None:
                notes.append("callgrind %s on %s: no instruction count (valgrind failed)" % (p.label, name))
                continue
            counts.setdefault(name, {})[p.label] = (total, n, (total - base) / n)
        notes.append("callgrind %s: %d instructions on an empty input" % (p.label, base or 0))
    return counts, notes


# --------------------------------------------------------------------- report

def short(text, limit=60):
    text = repr(text)
    return text if len(text) <= limit else text[:limit - 3] + "..."


def fmt(v, digits=4):
    if v is None:
        return "-"
    return "%.*f" % (digits, v)


def ratio(a, b):
    if a is None or b is None or b <= 0:
        return None
    return a / b


def table(all_results, progs, workloads):
    rows = ["| workload | program | wall s | user s | peak MB | vemo/x wall | vemo/x user | vemo/x peak | status |",
            "|---|---|---:|---:|---:|---:|---:|---:|---|"]
    for name, (results, _) in all_results.items():
        v = results["vemo"]
        vw, vu, vp = (v.med("wall"), v.med("user"), v.med("peak_kib")) if v.ok() else (None, None, None)
        for p in progs:
            res = results[p.label]
            if not res.samples:
                continue
            w, u, pk = res.med("wall"), res.med("user"), res.med("peak_kib")
            good = res.ok()
            status = res.status()
            if res.skipped_runs and good:
                status += " (%d run%s)" % (len(res.samples), "" if len(res.samples) == 1 else "s")
            rows.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                name, p.label, fmt(w), fmt(u),
                fmt(pk * 1024 / 1e6 if pk is not None else None, 1),
                fmt(ratio(vw, w) if good and p.label != "vemo" else None, 2),
                fmt(ratio(vu, u) if good and p.label != "vemo" else None, 2),
                fmt(ratio(vp, pk) if good and p.label != "vemo" else None, 2),
                status.replace("|", "/")))
    return rows


def pair_ratios(results, label, floor="floor"):
    """The wall ratio label/floor of every run: the two ran close after each
    other, so a disturbance of the machine mostly hits both."""
    a, f = results[label].samples, results[floor].samples
    return [x.wall / y.wall for x, y in zip(a, f) if y.wall > 0]


def targets(all_results, cg, labels):
    rows = []
    for entry in TABLE:
        name, (measure, limit, text) = entry.name, entry.target
        if name not in all_results:
            continue
        results, _ = all_results[name]
        for label in labels:
            v = results[label]
            who = "" if label == "vemo" else " (%s)" % label
            if not v.ok():
                rows.append("%-9s %-26s %s %s: target missed" % (name, text, label, v.status()))
                continue
            if measure == "wall":
                # Checked against the entry's floor; the other one beside it.
                other = "floor" if entry.floor == "block" else "block"
                pairs = pair_ratios(results, label, entry.floor)
                value = statistics.median(pairs)
                also = statistics.median(pair_ratios(results, label, other))
                shown = "%.2fx %s, pairs %.2f-%.2f; %.2fx %s" % (
                    value, entry.floor, min(pairs), max(pairs), also, other)
            else:
                value = v.med("peak_kib") * 1024 / 1e6
                shown = "%.1f MB" % value
            verdict = "target met" if value <= limit else "target missed"
            rows.append("%-9s %-26s %-48s %s%s" % (name, text, shown, verdict, who))
        for cname, _, unit, climit in CALLGRIND:
            if cname != name or name not in cg:
                continue
            floor, block = cg[name].get("floor"), cg[name].get("block")
            for label in labels:
                if label not in cg[name]:
                    continue
                per = cg[name][label][2]
                who = "" if label == "vemo" else " (%s)" % label
                shown = "%.0f" % per + (" (floor %.0f, block %.0f)" % (floor[2], block[2])
                                        if floor and block else "")
                verdict = "target met" if per <= climit else "target missed"
                rows.append("%-9s %-26s %-48s %s%s" % (
                    name, "instr. <= %d per %s" % (climit, unit.replace("`", "")), shown, verdict, who))
    return rows


def build(cxx, tmp, name, flags):
    exe = os.path.join(tmp, name)
    proc = subprocess.run([cxx, "-O2", *flags, "-o", exe, os.path.join(HERE, name + ".cpp")],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if proc.returncode:
        if not flags:
            sys.stderr.write(proc.stderr.decode(errors="replace"))
        return None
    return exe


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--vemo", required=True, help="the calculator binary to measure")
    ap.add_argument("--runs", type=int, default=None,
                    help="runs per program and workload (default 5, 3 with --quick)")
    ap.add_argument("--only", default="", help="comma-separated workloads: " + ",".join(WORKLOADS))
    ap.add_argument("--quick", action="store_true", help="workloads a tenth of the size")
    ap.add_argument("--no-peers", action="store_true", help="only vemo and the floors")
    ap.add_argument("--no-callgrind", action="store_true", help="skip the instruction counts")
    ap.add_argument("--before", default=None,
                    help="an earlier build, measured beside vemo in every run")
    ap.add_argument("--check", action="store_true",
                    help="also compare vemo's results on ints, longline, bignum, blank, pow")
    ap.add_argument("--timeout", type=float, default=300.0, help="seconds per process")
    ap.add_argument("--slow", type=float, default=20.0,
                    help="a peer whose first run takes longer (or fails) is run once")
    args = ap.parse_args()

    names = [n.strip() for n in args.only.split(",") if n.strip()] or WORKLOADS
    unknown = [n for n in names if n not in WORKLOADS]
    if unknown:
        ap.error("unknown workload %s (known: %s)" % (", ".join(unknown), ", ".join(WORKLOADS)))
    runs = args.runs or (3 if args.quick else 5)
    if runs < 1:
        ap.error("--runs must be at least 1")

    vemo = args.vemo
    vemo = os.path.abspath(vemo) if os.sep in vemo else shutil.which(vemo)
    if not vemo or not os.access(vemo, os.X_OK):
        ap.error("--vemo %s: not an executable" % args.vemo)

    env = dict(os.environ)
    env["LC_ALL"] = "C"
    env["BC_LINE_LENGTH"] = "0"
    cxx = os.environ.get("CXX", "c++")

    tmp = tempfile.mkdtemp(prefix="vemo-bench-")
    # An interrupted run still removes its folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    try:
        # Measure a copy, so that a rebuild during the run cannot mix two binaries.
        digest = hashlib.sha256(open(vemo, "rb").read()).hexdigest()[:12]
        vemo = shutil.copy2(vemo, os.path.join(tmp, "vemo"))
        floor_exe = build(cxx, tmp, "floor", [])
        block_exe = build(cxx, tmp, "floor_block", [])
        # Static when the toolchain can, to keep the launcher as small as
        # possible; the dynamic one is small enough too.
        launcher = build(cxx, tmp, "launch", ["-static"]) or build(cxx, tmp, "launch", [])
        if not floor_exe or not block_exe or not launcher:
            sys.exit("cannot build bench/floor.cpp, bench/floor_block.cpp or bench/launch.cpp with %s" % cxx)
        before = None
        if args.before:
            before = os.path.abspath(args.before)
            if not os.access(before, os.X_OK):
                ap.error("--before %s: not an executable" % args.before)
            before = shutil.copy2(before, os.path.join(tmp, "before"))
        progs, notes = find_programs(vemo, floor_exe, block_exe, not args.no_peers, before)
        labels = ["vemo"] + (["before"] if before else [])
        print("generating workloads ...", file=sys.stderr)
        wls = make_workloads(tmp, names, args.quick, args.check)
        all_results = {}
        for name in names:
            w = wls[name]
            print("%s: %s" % (name, w.describe), file=sys.stderr)
            all_results[name] = run_workload(w, progs, runs, tmp, launcher, env,
                                             args.timeout, args.slow, args.check)
        cg, cg_notes = {}, []
        if not args.no_callgrind and any(c[0] in names for c in CALLGRIND):
            print("callgrind ...", file=sys.stderr)
            cg, cg_notes = callgrind(progs, names, tmp, args.quick, env)

        print("vemo: %s (sha256 %s..., copied at the start)" % (args.vemo, digest))
        print("runs: %d%s; medians; wall from fork to wait4, user time and peak memory from its rusage"
              % (runs, ", quick sizes" if args.quick else ""))
        for name in names:
            print("  %-9s %s" % (name, wls[name].describe))
        for n in notes:
            print(n)
        print()
        for row in table(all_results, progs, names):
            print(row)
        print()
        for row in targets(all_results, cg, labels):
            print(row)
        print()
        print("lines vemo wrote on standard error (first run): " + ", ".join(
            "%s %d" % (name, all_results[name][1].get("vemo_err", 0)) for name in names))
        if cg or cg_notes:
            print()
            for name, _, unit, _ in CALLGRIND:
                for label, (total, n, per) in cg.get(name, {}).items():
                    print("callgrind %-6s %-8s %d instructions for %d %ss: %.0f per %s net of an empty run"
                          % (label, name, total, n, unit.replace("`", ""), per, unit.replace("`", "")))
            for row in cg_notes:
                print(row)
        if args.check:
            print()
            for name in names:
                diffs = check_output(wls[name], all_results[name][1].get("vemo", []))
                if diffs is None:
                    continue
                if not diffs:
                    print("check %-9s vemo's results as expected" % name)
                    continue
                print("check %-9s %d line(s) differ; first:" % (name, len(diffs)))
                for line, exp, got in diffs[:5]:
                    print("    line %d: expected %s, got %s" % (line, short(exp), short(got)))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
