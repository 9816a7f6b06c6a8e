#!/usr/bin/env python3
"""Throughput benchmark of vemo against an I/O floor and a few peers.

    python3 bench/run.py --vemo PATH [--runs 5] [--only NAME,...] [--quick]

Seeded workloads are written into a temporary folder (removed at the end).
For every run, the floor program (bench/floor.cpp, built here with c++ -O2),
vemo and the peers that are installed (bc, mawk, gawk, python3) are run one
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
WORKLOADS = ["ints", "floats", "longline", "bignum", "blank", "pow", "startup"]

# Full sizes; --quick divides them by QUICK.
SIZES = {
    "ints": 1_000_000,      # lines
    "floats": 200_000,      # lines
    "longline": 2_000_000,  # terms of 1+1+...+1
    "bignum": 1_000_000,    # digits
    "blank": 10_000_000,    # empty lines
    "pow": 100_000,         # lines
    "startup": 200,         # process starts per run and program
}
QUICK = 10
CALLGRIND_LINES = 20_000

# Targets: (workload, measure, limit, text).  measure "wall" is the ratio of
# vemo's median wall time to the floor's; "peak" is vemo's peak memory in MB.
TARGETS = [
    ("ints", "wall", 1.5, "wall <= 1.5x floor"),
    ("floats", "wall", 2.0, "wall <= 2x floor"),
    ("longline", "wall", 2.0, "wall <= 2x floor"),
    ("bignum", "wall", 2.0, "wall <= 2x floor"),
    ("blank", "peak", 100.0, "peak memory <= 100 MB"),
    ("pow", "wall", 2.0, "wall <= 2x floor"),
    ("startup", "wall", 1.2, "start-up <= 1.2x floor's"),
]

M32 = 1 << 32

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

# ---------------------------------------------------------------- expressions
# A node is a tuple: ("lit", text, value) | ("neg", node) | ("fn", letter, node)
# | ("bin", op, left, right, extra_parens).

PREC = {"+": 1, "-": 1, "*": 2, "/": 2, "%": 2}
FN_BC = {"s": "s", "c": "c", "a": "a", "l": "l", "e": "e", "r": "sqrt"}
FN_AWK = {"s": "sin", "c": "cos", "a": "atan2", "l": "log", "e": "exp",
          "r": "sqrt"}
FN_PY = {"s": "math.sin", "c": "math.cos", "a": "math.atan", "l": "math.log",
         "e": "math.exp", "r": "math.sqrt"}


def int_lit(rng):
    v = rng.randint(1, 9999)
    return ("lit", str(v), v)


def float_lit(rng, lo=0.1, hi=99.9):
    text = "%.*f" % (rng.randint(1, 4), rng.uniform(lo, hi))
    if float(text) == 0.0:
        text = "0.5"
    return ("lit", text, float(text))


def gen_int(rng, nops):
    """An integer expression with nops binary operators; every divisor is a
    nonzero literal, so no line divides by zero."""
    if nops == 0:
        lit = int_lit(rng)
        return ("neg", lit) if rng.random() < 0.05 else lit
    op = rng.choice("+-*/%")
    if op in "/%":
        left, right = gen_int(rng, nops - 1), int_lit(rng)
    else:
        k = rng.randint(0, nops - 1)
        left, right = gen_int(rng, k), gen_int(rng, nops - 1 - k)
    return ("bin", op, left, right, rng.random() < 0.15)


def gen_float(rng, nops):
    """A float expression: literals with a decimal point and the functions
    s c a l e r; logarithm and square root take positive literals, the
    exponential small ones, and every divisor is a nonzero literal."""
    if nops == 0:
        r = rng.random()
        if r < 0.35:
            fn = rng.choice("scaler")
            if fn in "lr":
                arg = float_lit(rng)
            elif fn == "e":
                arg = float_lit(rng, 0.1, 3.0)
            elif rng.random() < 0.3:
                arg = gen_float(rng, 1)
                arg = arg[:4] + (True,)
            else:
                arg = float_lit(rng, 0.1, 9.9)
            return ("fn", fn, arg)
        lit = float_lit(rng)
        return ("neg", lit) if r > 0.95 else lit
    op = rng.choice("+-*/")
    if op == "/":
        left, right = gen_float(rng, nops - 1), float_lit(rng)
    else:
        k = rng.randint(0, nops - 1)
        left, right = gen_float(rng, k), gen_float(rng, nops - 1 - k)
    return ("bin", op, left, right, rng.random() < 0.1)


def render(node, lang, sp="", intdiv=False):
    """Text of node in one syntax: vemo, bc, awk or py; intdiv makes the
    Python division an integer one."""
    kind = node[0]
    if kind == "lit":
        return node[1]
    if kind == "neg":
        inner = render(node[1], lang, sp, intdiv)
        return "~" + inner if lang == "vemo" else "(-" + inner + ")"
    if kind == "fn":
        fn, arg = node[1], node[2]
        inner = render(arg, lang, sp, intdiv)
        if lang == "vemo":
            return "@" + fn + ("" if inner.startswith("(") else " ") + inner
        if arg[0] == "bin" and arg[4]:
            inner = inner[1:-1]  # the call's own parentheses group it
        if lang == "bc":
            return FN_BC[fn] + "(" + inner + ")"
        if lang == "awk":
            return FN_AWK[fn] + "(" + inner + (",1)" if fn == "a" else ")")
        return FN_PY[fn] + "(" + inner + ")"
    _, op, left, right, extra = node
    p = PREC[op]
    lt = render(left, lang, sp, intdiv)
    rt = render(right, lang, sp, intdiv)
    if left[0] == "bin" and PREC[left[1]] < p and not left[4]:
        lt = "(" + lt + ")"
    if right[0] == "bin" and PREC[right[1]] <= p and not right[4]:
        rt = "(" + rt + ")"
    sym = "//" if lang == "py" and op == "/" and intdiv else op
    text = lt + sp + sym + sp + rt
    return "(" + text + ")" if extra else text


def eval32(node):
    """The value of an integer expression in signed 32-bit arithmetic."""
    kind = node[0]
    if kind == "lit":
        return wrap32(node[2])
    if kind == "neg":
        return wrap32(-eval32(node[1]))
    _, op, left, right, _ = node
    a, b = eval32(left), eval32(right)
    if op == "+":
        return wrap32(a + b)
    if op == "-":
        return wrap32(a - b)
    if op == "*":
        return wrap32(a * b)
    q = abs(a) // abs(b)
    if (a < 0) != (b < 0):
        q = -q
    return wrap32(q) if op == "/" else wrap32(a - q * b)


def wrap32(v):
    v &= M32 - 1
    return v - M32 if v >= 1 << 31 else v


# ------------------------------------------------------------------ workloads

class Workload:
    """The files of one workload: the vemo text (also fed to the floor), the
    translations for the peers, and what vemo's output should be, if known."""

    def __init__(self, name, count):
        self.name = name
        self.count = count
        self.vemo_args = []
        self.files = {}       # lang -> path
        self.expected = None  # list of output lines, when --check can tell
        self.describe = ""


def write(path, text):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    return path


def awk_program(prints, prelude=""):
    return prelude + "BEGIN {\n" + prints + "}\n"


def make_expr_workload(tmp, name, count, rng, gen, want_check):
    w = Workload(name, count)
    out = {"vemo": [], "bc": [], "awk": [], "py": []}
    expected = [] if want_check else None
    for _ in range(count):
        node = gen(rng, rng.randint(3, 6) if name == "ints" else rng.randint(2, 5))
        sp = " " if rng.random() < 0.5 else ""
        for lang, lines in out.items():
            lines.append(render(node, lang, sp, name == "ints"))
        if expected is not None:
            expected.append(str(eval32(node)))
    w.expected = expected
    w.files["vemo"] = write(os.path.join(tmp, name + ".vemo"),
                            "\n".join(out["vemo"]) + "\n")
    bc_head = "scale=20\n" if name == "floats" else ""
    w.files["bc"] = write(os.path.join(tmp, name + ".bc"),
                          bc_head + "\n".join(out["bc"]) + "\n")
    w.files["awk"] = write(os.path.join(tmp, name + ".awk"), awk_program(
        "".join("print " + line + "\n" for line in out["awk"])))
    w.files["py"] = write(os.path.join(tmp, name + ".py"),
                          "\n".join(out["py"]) + "\n")
    return w


AWK_POW = """function mulmod(a, b) {
    return ((a * int(b / 65536)) % 65536 * 65536 + a * (b % 65536)) % 4294967296
}
function powmod(b, e,    r) {
    r = 1
    b %= 4294967296
    while (e > 0) {
        if (e % 2 == 1) r = mulmod(r, b)
        b = mulmod(b, b)
        e = int(e / 2)
    }
    return r
}
"""
BC_POW = """define p(b, e) {
    auto r
    r = 1
    b %= 4294967296
    while (e > 0) {
        if (e % 2 == 1) r = (r * b) % 4294967296
        b = (b * b) % 4294967296
        e /= 2
    }
    return (r)
}
"""


def make_workloads(tmp, names, quick, want_check):
    rng = random.Random(20240601)
    scale = QUICK if quick else 1
    made = {}
    for name in names:
        count = max(1, SIZES[name] // scale)
        if name == "ints":
            w = make_expr_workload(tmp, name, count, rng, gen_int, want_check)
            w.describe = "%d lines, 3 to 6 of + - * / %% and parentheses" % count
        elif name == "floats":
            w = make_expr_workload(tmp, name, count, rng, gen_float, False)
            w.describe = "%d lines, float literals, @s @c @a @l @e @r" % count
        elif name == "longline":
            w = Workload(name, count)
            line = "+".join(["1"] * count) + "\n"
            w.files["vemo"] = write(os.path.join(tmp, "longline.vemo"), line)
            w.files["bc"] = w.files["py"] = w.files["vemo"]
            w.files["awk"] = write(os.path.join(tmp, "longline.awk"),
                                   awk_program("print " + line))
            w.expected = [str(wrap32(count))] if want_check else None
            w.describe = "one line 1+1+...+1, %d terms" % count
        elif name == "bignum":
            w = Workload(name, count)
            digits = str(rng.randint(1, 9)) + "".join(
                rng.choice("0123456789") for _ in range(count - 1))
            line = digits + "\n"
            w.files["vemo"] = write(os.path.join(tmp, "bignum.vemo"), line)
            w.files["bc"] = w.files["py"] = w.files["vemo"]
            w.files["awk"] = write(os.path.join(tmp, "bignum.awk"),
                                   awk_program("print " + line))
            # Beyond 2^63 the integer reading saturates: pattern 0xFFFFFFFF.
            w.expected = ["-1"] if want_check and count > 19 else None
            w.describe = "one number of %d digits" % count
        elif name == "blank":
            w = Workload(name, count)
            w.files["vemo"] = write(os.path.join(tmp, "blank.vemo"), "\n" * count)
            w.files["bc"] = w.files["py"] = w.files["vemo"]
            w.files["awk"] = write(os.path.join(tmp, "blank.awk"),
                                   awk_program("\n" * count))
            w.expected = [] if want_check else None
            w.describe = "%d empty lines" % count
        elif name == "pow":
            w = Workload(name, count)
            w.vemo_args = ["-n"]
            pairs = [(3, M32 - 1)] + [
                (rng.randint(2, 99999), rng.randint(1 << 31, M32 - 1))
                for _ in range(count - 1)]
            w.files["vemo"] = write(os.path.join(tmp, "pow.vemo"), "".join(
                "%d^%d\n" % p for p in pairs))
            w.files["bc"] = write(os.path.join(tmp, "pow.bc"), BC_POW + "".join(
                "p(%d, %d)\n" % p for p in pairs))
            w.files["awk"] = write(os.path.join(tmp, "pow.awk"), awk_program(
                "".join("print powmod(%d, %d)\n" % p for p in pairs), AWK_POW))
            w.files["py"] = write(os.path.join(tmp, "pow.py"), "".join(
                "pow(%d, %d, 4294967296)\n" % p for p in pairs))
            w.expected = ([str(pow(b, e, M32)) for b, e in pairs]
                          if want_check else None)
            w.describe = "%d lines B^E, E near 2^32, option -n" % count
        else:  # startup
            w = Workload(name, count)
            w.files["vemo"] = write(os.path.join(tmp, "startup.vemo"), "1+2\n")
            w.files["bc"] = w.files["vemo"]
            w.describe = "vemo -e 1+2, %d starts per run" % count
        made[name] = w
    return made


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
        self.kind = kind  # floor, vemo, bc, awk, py
        self.exe = exe

    def command(self, w):
        """(argv, stdin path) for workload w, or None when not applicable."""
        if self.kind == "floor":
            return [self.exe], w.files["vemo"]
        if self.kind == "vemo":
            if w.name == "startup":
                return [self.exe, "-e", "1+2"], os.devnull
            return [self.exe] + w.vemo_args, w.files["vemo"]
        if self.kind == "bc":
            flags = "-lq" if w.name == "floats" else "-q"
            return [self.exe, flags], w.files["bc"]
        if self.kind == "awk":
            if w.name == "startup":
                return [self.exe, "BEGIN { print 1+2 }"], os.devnull
            return [self.exe, "-f", w.files["awk"]], os.devnull
        if self.kind == "py":
            if w.name == "startup":
                return [self.exe, "-c", "print(1+2)"], os.devnull
            return [self.exe, "-c", PY_PEER], w.files["py"]
        return None


def find_programs(vemo, floor_exe, use_peers):
    progs = [Program("floor", "floor", floor_exe), Program("vemo", "vemo", vemo)]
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
            if w.name == "startup":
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

def callgrind(vemo, floor_exe, tmp, lines, quick, env):
    valgrind = shutil.which("valgrind")
    if not valgrind:
        return ["callgrind: valgrind not installed, skipped"]
    n = max(1, lines // (QUICK if quick else 1))
    rng = random.Random(7)
    text = "\n".join(render(gen_int(rng, rng.randint(3, 6)), "vemo",
                            " " if rng.random() < 0.5 else "")
                     for _ in range(n)) + "\n"
    small = write(os.path.join(tmp, "cg_ints.vemo"), text)
    empty = write(os.path.join(tmp, "cg_empty.vemo"), "")
    report = []
    for label, exe in (("vemo", vemo), ("floor", floor_exe)):
        counts = []
        for inp in (small, empty):
            outfile = os.path.join(tmp, "callgrind.out")
            with open(inp, "rb") as fin, open(os.devnull, "wb") as fout:
                proc = subprocess.run(
                    [valgrind, "--tool=callgrind",
                     "--callgrind-out-file=" + outfile, exe],
                    stdin=fin, stdout=fout, stderr=subprocess.PIPE, env=env)
            m = re.search(rb"Collected\s*:\s*(\d+)", proc.stderr)
            counts.append(int(m.group(1)) if m else None)
        if None in counts:
            report.append("callgrind %-5s: no instruction count (valgrind failed)" % label)
            continue
        total, base = counts
        report.append(
            "callgrind %-5s: %.0f instructions per line of ints "
            "(%d lines, %d instructions; %.0f per line net of the %d of an empty run)"
            % (label, total / n, n, total, (total - base) / n, base))
    return report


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
                fmt(ratio(vw, w) if good and p.kind != "vemo" else None, 2),
                fmt(ratio(vu, u) if good and p.kind != "vemo" else None, 2),
                fmt(ratio(vp, pk) if good and p.kind != "vemo" else None, 2),
                status.replace("|", "/")))
    return rows


def targets(all_results):
    rows = []
    for name, measure, limit, text in TARGETS:
        if name not in all_results:
            continue
        results, _ = all_results[name]
        v, f = results["vemo"], results["floor"]
        if not v.ok():
            rows.append("%-9s %-26s vemo %s: target missed" % (name, text, v.status()))
            continue
        if measure == "wall":
            value = ratio(v.med("wall"), f.med("wall"))
            shown = "%.2fx floor" % value
        else:
            value = v.med("peak_kib") * 1024 / 1e6
            shown = "%.1f MB" % value
        verdict = "target met" if value <= limit else "target missed"
        rows.append("%-9s %-26s %-14s %s" % (name, text, shown, verdict))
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
    ap.add_argument("--no-peers", action="store_true", help="only vemo and the floor")
    ap.add_argument("--no-callgrind", action="store_true", help="skip the instruction count")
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
        # Static when the toolchain can, to keep the launcher as small as
        # possible; the dynamic one is small enough too.
        launcher = build(cxx, tmp, "launch", ["-static"]) or build(cxx, tmp, "launch", [])
        if not floor_exe or not launcher:
            sys.exit("cannot build bench/floor.cpp or bench/launch.cpp with %s" % cxx)
        progs, notes = find_programs(vemo, floor_exe, not args.no_peers)
        print("generating workloads ...", file=sys.stderr)
        wls = make_workloads(tmp, names, args.quick, args.check)
        all_results = {}
        for name in names:
            w = wls[name]
            print("%s: %s" % (name, w.describe), file=sys.stderr)
            all_results[name] = run_workload(w, progs, runs, tmp, launcher, env,
                                             args.timeout, args.slow, args.check)
        cg = []
        if "ints" in names and not args.no_callgrind:
            print("callgrind ...", file=sys.stderr)
            cg = callgrind(vemo, floor_exe, tmp, CALLGRIND_LINES, args.quick, env)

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
        for row in targets(all_results):
            print(row)
        print()
        print("lines vemo wrote on standard error (first run): " + ", ".join(
            "%s %d" % (name, all_results[name][1].get("vemo_err", 0)) for name in names))
        if cg:
            print()
            for row in cg:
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
