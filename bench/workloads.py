"""The benchmark's workloads: seeded generators and one builder per workload.

Each builder writes one workload's files into a folder: the vemo text (also
fed to the floor) and its translation for every peer that can run it, and
says what vemo's output should be when that is known.  WORKLOADS lists them
in the order they are generated and run, with their full size and target;
adding a workload is one builder and one entry.
"""

import os
import random

M32 = 1 << 32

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
        self.runs_as = {}     # program kind -> (arguments, stdin path), when not the file
        self.expected = None  # list of output lines, when --check can tell
        self.starts = False   # each run starts the program `count` times
        self.describe = ""


def write(path, text):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    return path


def awk_program(prints, prelude=""):
    return prelude + "BEGIN {\n" + prints + "}\n"


def expr_files(w, tmp, rng, gen, nops, want_check):
    """The files of an expression workload: one generated expression a line,
    in every peer's syntax."""
    out = {"vemo": [], "bc": [], "awk": [], "py": []}
    expected = [] if want_check else None
    for _ in range(w.count):
        node = gen(rng, rng.randint(*nops))
        sp = " " if rng.random() < 0.5 else ""
        for lang, lines in out.items():
            lines.append(render(node, lang, sp, w.name == "ints"))
        if expected is not None:
            expected.append(str(eval32(node)))
    w.expected = expected
    w.files["vemo"] = write(os.path.join(tmp, w.name + ".vemo"),
                            "\n".join(out["vemo"]) + "\n")
    bc_head = "scale=20\n" if w.name == "floats" else ""
    w.files["bc"] = write(os.path.join(tmp, w.name + ".bc"),
                          bc_head + "\n".join(out["bc"]) + "\n")
    w.files["awk"] = write(os.path.join(tmp, w.name + ".awk"), awk_program(
        "".join("print " + line + "\n" for line in out["awk"])))
    w.files["py"] = write(os.path.join(tmp, w.name + ".py"),
                          "\n".join(out["py"]) + "\n")


def one_line_files(w, tmp, line):
    """A workload of one line that bc and Python take as it is."""
    w.files["vemo"] = write(os.path.join(tmp, w.name + ".vemo"), line)
    w.files["bc"] = w.files["py"] = w.files["vemo"]
    w.files["awk"] = write(os.path.join(tmp, w.name + ".awk"),
                           awk_program("print " + line))


def build_ints(w, tmp, rng, want_check):
    expr_files(w, tmp, rng, gen_int, (3, 6), want_check)
    w.describe = "%d lines, 3 to 6 of + - * / %% and parentheses" % w.count


def build_floats(w, tmp, rng, want_check):
    expr_files(w, tmp, rng, gen_float, (2, 5), False)
    w.runs_as = {"bc": (["-lq"], w.files["bc"])}
    w.describe = "%d lines, float literals, @s @c @a @l @e @r" % w.count


def build_longline(w, tmp, rng, want_check):
    one_line_files(w, tmp, "+".join(["1"] * w.count) + "\n")
    w.expected = [str(wrap32(w.count))] if want_check else None
    w.describe = "one line 1+1+...+1, %d terms" % w.count


def build_bignum(w, tmp, rng, want_check):
    digits = str(rng.randint(1, 9)) + "".join(
        rng.choice("0123456789") for _ in range(w.count - 1))
    one_line_files(w, tmp, digits + "\n")
    # Beyond 2^63 the integer reading saturates: pattern 0xFFFFFFFF.
    w.expected = ["-1"] if want_check and w.count > 19 else None
    w.describe = "one number of %d digits" % w.count


def build_blank(w, tmp, rng, want_check):
    w.files["vemo"] = write(os.path.join(tmp, "blank.vemo"), "\n" * w.count)
    w.files["bc"] = w.files["py"] = w.files["vemo"]
    w.files["awk"] = write(os.path.join(tmp, "blank.awk"),
                           awk_program("\n" * w.count))
    w.expected = [] if want_check else None
    w.describe = "%d empty lines" % w.count


# The mixed workload: blocks of lines in one base (hex, octal, binary,
# decimal), each opened by a command; the types switched between unsigned
# and signed; 50 variables assigned and used; whole-line and trailing
# comments; leading and trailing commands; omitted operands.  Every line
# is one item rendered in each syntax: vemo's, bc's (obase for the base,
# literals always decimal) and awk's (printf %x and %o; binary as decimal).
MIXED_VARS = 50
MIXED_BASES = [("X", 16, "%x"), ("O", 8, "%o"), ("B", 2, "%d"), ("D", 10, "%d")]


def base_digits(v, base):
    if base == 10:
        return str(v)
    digits = "0123456789abcdef"
    out = ""
    while True:
        out = digits[v % base] + out
        v //= base
        if not v:
            return out


def mixed_items(rng, count):
    """(vemo, bc, awk) lines of the mixed workload."""
    lines = []
    # Every variable is set once at the start, in decimal.
    for i in range(MIXED_VARS):
        v = rng.randint(1, 9999)
        lines.append(("$v%d=%d" % (i, v), "v%d=%d" % (i, v),
                      "v%d=%d; last=v%d" % (i, v, i)))
    base, fmt = 10, "%d"
    while len(lines) < count:
        name, base, fmt = rng.choice(MIXED_BASES)
        lines.append(("# %s block" % name, "# block", "# block"))
        types = rng.choice(["", "N", "S"])
        if types:
            lines.append((types, "last", "last=last"))
        first = True
        for _ in range(rng.randint(8, 24)):
            if len(lines) >= count:
                break
            hi = 255 if base == 2 else 65535
            lit = lambda: rng.randint(1, hi)
            var = lambda: rng.randrange(MIXED_VARS)
            kind = rng.random()
            a, b, k, j = lit(), lit(), var(), var()
            op = rng.choice("+-*&|")
            if kind < 0.25:
                v_text = "%s %s $v%d" % (base_digits(a, base), op, k)
                bc_text = "%d %s v%d" % (a, op if op in "+-*" else "+", k)
            elif kind < 0.45:
                v_text = "$v%d = $v%d %s %s" % (k, j, op, base_digits(a, base))
                bc_text = "v%d = v%d %s %d" % (k, j, op if op in "+-*" else "+", a)
            elif kind < 0.65:
                # An omitted left operand: the last result.
                v_text = "%s %s" % (op, base_digits(a, base))
                bc_text = "last %s %d" % (op if op in "+-*" else "+", a)
            elif kind < 0.8:
                v_text = "(%s + $v%d) * %s # trailing" % (base_digits(a, base), k, base_digits(b, base))
                bc_text = "(%d + v%d) * %d # trailing" % (a, k, b)
            elif kind < 0.9:
                v_text = "$v%d %s U" % (k, op)
                bc_text = "v%d %s last" % (k, op if op in "+-*" else "+")
            else:
                v_text = "%s*%s+$v%d" % (base_digits(a, base), base_digits(2, base), k)
                bc_text = "%d*2+v%d" % (a, k)
            # Peers keep their values to 32 bits, as vemo's wrap.
            if "=" in bc_text:
                target, expr = bc_text.split("=")
                bc_text = "%s= (%s) %% 4294967296" % (target, expr.strip())
            else:
                expr, _, note = bc_text.partition("#")
                bc_text = "(%s) %% 4294967296" % expr.strip() + (" #" + note if note else "")
            awk_text = bc_text.split("#")[0]
            if "=" in awk_text:
                awk_text = awk_text + "; last=" + awk_text.split("=")[0].strip()
            else:
                awk_text = "last=" + awk_text
            awk_text += '; printf "%s\\n", last' % fmt
            if first:
                # The block's leading command, with a type switch before it.
                v_text = name + " " + v_text
                bc_text = "obase=%d; %s" % (base, bc_text)
                first = False
            lines.append((v_text, bc_text, awk_text))
        lines.append(("_ D", "obase=10; last", 'printf "%d\\n", last'))
    return lines[:count]


def build_mixed(w, tmp, rng, want_check):
    items = mixed_items(rng, w.count)
    w.files["vemo"] = write(os.path.join(tmp, "mixed.vemo"),
                            "\n".join(i[0] for i in items) + "\n")
    w.files["bc"] = write(os.path.join(tmp, "mixed.bc"),
                          "\n".join(i[1] for i in items) + "\n")
    w.files["awk"] = write(os.path.join(tmp, "mixed.awk"), awk_program(
        "".join(i[2] + "\n" for i in items)))
    w.describe = ("%d lines, hex/octal/binary blocks, %d variables, N S U, "
                  "comments, commands, omitted operands" % (w.count, MIXED_VARS))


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


def build_pow(w, tmp, rng, want_check):
    w.vemo_args = ["-n"]
    pairs = [(3, M32 - 1)] + [
        (rng.randint(2, 99999), rng.randint(1 << 31, M32 - 1))
        for _ in range(w.count - 1)]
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
    w.describe = "%d lines B^E, E near 2^32, option -n" % w.count


def build_startup(w, tmp, rng, want_check):
    w.files["vemo"] = write(os.path.join(tmp, "startup.vemo"), "1+2\n")
    w.files["bc"] = w.files["vemo"]
    w.runs_as = {
        "vemo": (["-e", "1+2"], os.devnull),
        "awk": (["BEGIN { print 1+2 }"], os.devnull),
        "py": (["-c", "print(1+2)"], os.devnull),
    }
    w.starts = True
    w.describe = "vemo -e 1+2, %d starts per run" % w.count


class Entry:
    """One workload of the table: its builder, its full size (--quick divides
    it by QUICK) and its target (measure "wall": the median of the ratios of
    vemo's wall time to a floor's in the same run, the block-reading floor's
    where `floor` is "block" and the getc floor's where it is "floor";
    "peak": vemo's peak memory in MB)."""

    def __init__(self, name, size, build, measure, limit, text, floor="floor"):
        self.name = name
        self.size = size
        self.build = build
        self.target = (measure, limit, text)
        self.floor = floor


WORKLOADS = [
    Entry("ints", 1_000_000, build_ints, "wall", 5.0, "wall <= 5x block floor", "block"),          # lines
    Entry("floats", 200_000, build_floats, "wall", 6.0, "wall <= 6x block floor", "block"),        # lines
    Entry("longline", 2_000_000, build_longline, "wall", 6.0, "wall <= 6x block floor", "block"),  # terms
    Entry("mixed", 500_000, build_mixed, "wall", 3.0, "wall <= 3x block floor", "block"),          # lines
    Entry("bignum", 1_000_000, build_bignum, "wall", 2.0, "wall <= 2x floor"),          # digits
    Entry("blank", 10_000_000, build_blank, "peak", 100.0, "peak memory <= 100 MB"),    # lines
    Entry("pow", 100_000, build_pow, "wall", 2.0, "wall <= 2x floor"),                  # lines
    Entry("startup", 200, build_startup, "wall", 1.2, "start-up <= 1.2x floor's"),      # starts
]
NAMES = [e.name for e in WORKLOADS]
QUICK = 10


def make_workloads(tmp, names, quick, want_check):
    """The workloads named, built into tmp in the order named, from one
    seeded generator."""
    rng = random.Random(20240601)
    scale = QUICK if quick else 1
    entries = {e.name: e for e in WORKLOADS}
    made = {}
    for name in names:
        e = entries[name]
        w = Workload(e.name, max(1, e.size // scale))
        e.build(w, tmp, rng, want_check)
        made[e.name] = w
    return made
