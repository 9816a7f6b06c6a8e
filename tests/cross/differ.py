#!/usr/bin/env python3
"""The same inputs through two vemo programs must give the same bytes.

Usage:
    python3 tests/cross/differ.py --vemo REF --other PROGRAM [--wrap CMD]
                                  [--jobs N] [--show N]

REF is a native build (x86-64 in continuous integration); PROGRAM is a build
for another architecture, run through CMD (qemu-s390x-static, ...).  The
inputs are those of the end-to-end table (its arguments, standard input and
file; cases that need a terminal, a closed descriptor or a full disk are
about input and output, not numbers, and are left out) and a generated
batch of float work: every operator and function over operands at the edges
of the format (signed zeros, subnormals, the largest float, infinities,
quiet and signalling NaNs of either sign with payloads, halfway sums and
products), the same over random operands, NaN bits read as integers and
as a power's exponent, and decimal texts around rounding ties.  Standard
output, standard error and the exit status are compared; for each input
that differs the first differing line of each is shown.  The last line is
"N inputs, N differ"; the exit status is 0 only when none differs.
"""

import argparse
import concurrent.futures
import os
import random
import shlex
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, '..', 'e2e'))
import run as e2e  # noqa: E402  (the table's own reader)

# Float operands at the edges of the format, as bit patterns.
EDGES = [
    0x00000000, 0x80000000,                  # +0, -0
    0x3f800000, 0xbf800000, 0x3f000000,      # 1, -1, 0.5
    0x3fc00000, 0x40400000, 0xc0000000,      # 1.5, 3, -2
    0x3dcccccd, 0x40490fdb,                  # 0.1, pi
    0x3f800001, 0x33800000, 0x34000000,      # 1 + ulp, 2^-24, 2^-23: ties
    0x4b800001, 0x7f7fffff, 0x00800000,      # 2^24 + 2, largest, smallest normal
    0x00000001, 0x00000003, 0x00400000,      # subnormals
    0x807fffff,
    0x7f800000, 0xff800000,                  # infinities
    0x7fc00000, 0xffc00000, 0x7fc12345,      # quiet NaNs
    0xffe00001,
    0x7f800001, 0x7fa00000, 0xff812345,      # signalling NaNs
    0xffbfffff,
]
OPERATORS = '+-*/^'
FUNCTIONS = ['~', '@s', '@c', '@a', '@l', '@e', '@r']


def setup(patterns):
    """Input that puts each pattern into $fN as a float: the integer is set
    in hexadecimal, then | puts its bits into a float zero."""
    lines = ['X'] + ['$v%d=%x' % (i, p) for i, p in enumerate(patterns)] + ['F']
    lines += ['$f%d=0.0|$v%d' % (i, i) for i in range(len(patterns))]
    return lines


def float_runs(patterns, tag):
    """Every operator over every ordered pair, every function over each; each
    result shown in hexadecimal (its bits) and as the line's result, so that
    each line of the setup prints one line and each line after it two."""
    n = len(patterns)
    runs = []
    for op in OPERATORS:
        body = ['$f%d%s$f%d X' % (i, op, j) for i in range(n) for j in range(n)]
        runs.append(('%s: %s over every pair' % (tag, op), setup(patterns), body))
    body = ['%s$f%d X' % (fn, i) for fn in FUNCTIONS for i in range(n)]
    runs.append(('%s: the functions and ~' % tag, setup(patterns), body))
    return runs


def random_patterns(rng, count):
    """Floats of moderate size (2^-30 to 2^30) and either sign, so that the
    functions and the power mostly give ordinary values."""
    return [rng.getrandbits(1) << 31 | rng.randrange(97, 157) << 23 | rng.getrandbits(23)
            for _ in range(count)]


def mixed_run(patterns):
    """NaN bits leave the floats: through & and | into integers, as a
    power's exponent (whose sign decides between integer and float power)
    and in the conversions to integers."""
    n = len(patterns)
    body = []
    for i in range(n):
        body += ['S', '~1&$f%d' % i, '2^(~1&$f%d)' % i, '3^($f%d|1)' % i,
                 '$f%d S' % i, '$f%d N' % i, 'F', '$f%d&~.75' % i]
    body += ['(~.8^.5)&~.75', '(~.8^.5) S', '.8', '~', '&~.75', '^2',
             'S', '2^(~1&(0.0/~0.0))', '2^(1&(0.0/~0.0))']
    return ('NaN bits read as integers', setup(patterns) + body, None)


def decimal_run(rng):
    """Decimal texts read as floats: ties of float and double, texts of up
    to 16 characters (the short way) and longer ones."""
    texts = ['1.00000005960464477539062500', '1.000000059604644775390625001',
             '1.000000178813934326171875', '16777217.0', '16777219.0',
             '3.4028235677973366e38', '3.4028235677973362e38', '1.4e-45', '7e-46',
             '7.006492321624085e-46', '1.1754942e-38', '0.1', '.5', '5.',
             '9007199254740993.0', '123456789012345.6', '0.30000000000000004']
    for _ in range(400):
        digits = ''.join(rng.choice('0123456789') for _ in range(rng.randint(1, 15)))
        at = rng.randint(0, len(digits))
        texts.append(digits[:at] + '.' + digits[at:])
    for _ in range(100):
        digits = ''.join(rng.choice('0123456789') for _ in range(rng.randint(16, 40)))
        texts.append(digits[:1] + '.' + digits[1:] + 'e' + str(rng.randint(-50, 38)))
    return ('decimal texts', ['F'], ['%s X' % t for t in texts])


def generated():
    rng = random.Random(27)
    runs = float_runs(EDGES, 'edge operands')
    runs += float_runs(random_patterns(rng, 40), 'random operands')
    many = random_patterns(rng, 2000)
    runs.append(('many random operands: the functions', setup(many),
                 ['%s$f%d X' % (fn, i) for fn in FUNCTIONS[1:] for i in range(len(many))]))
    runs.append(mixed_run(EDGES))
    runs.append(decimal_run(rng))
    inputs = []
    for name, head, body in runs:
        data = ('\n'.join(head + (body or [])) + '\n').encode()
        inputs.append((name, [], data, None, (len(head), body) if body else None))
    return inputs


def from_table():
    inputs = []
    for path in e2e.collect([]):
        for case in e2e.parse_file(path):
            if case.stdin_mode in ('tty', 'closed') or case.stdout_mode != 'pipe':
                continue
            data = case.texts['in'].value() if 'in' in case.texts else b''
            file = case.texts['file'].value() if 'file' in case.texts else None
            inputs.append(('%s [%s]' % (case.where, case.name), case.args, data, file, None))
    return inputs


def execute(cmd, args, data, file, timeout):
    with tempfile.TemporaryDirectory(prefix='vemo_differ_') as tmp:
        os.mkdir(os.path.join(tmp, 'dir'))
        if file is not None:
            with open(os.path.join(tmp, 'input'), 'wb') as f:
                f.write(file)
        words = [w.replace(b'{file}', b'input').replace(b'{dir}', b'dir') for w in args]
        try:
            p = subprocess.run(cmd + words, cwd=tmp, input=data, capture_output=True,
                               env={'PATH': os.environ.get('PATH', os.defpath)}, timeout=timeout)
        except subprocess.TimeoutExpired:
            return (b'', b'timed out', -1)
        return (p.stdout, p.stderr, p.returncode)


def first_difference(a, b):
    la, lb = a.split(b'\n'), b.split(b'\n')
    for n, (x, y) in enumerate(zip(la, lb)):
        if x != y:
            return n, x, y
    n = min(len(la), len(lb))
    return n, b'\n'.join(la[n:])[:60], b'\n'.join(lb[n:])[:60]


def compare(item, opts):
    name, args, data, file, layout = item
    ref = execute(opts.ref, args, data, file, opts.timeout)
    got = execute(opts.other, args, data, file, opts.timeout * 10)
    if ref == got:
        return None
    problems = []
    for stream, a, b in (('stdout', ref[0], got[0]), ('stderr', ref[1], got[1])):
        if a != b:
            n, x, y = first_difference(a, b)
            problems.append('%s line %d: %s, got %s' % (stream, n + 1, e2e.quote(x), e2e.quote(y)))
            if stream == 'stdout' and layout and n >= layout[0]:
                head, body = layout
                problems.append('from the line %s' % e2e.quote(body[(n - head) // 2].encode()))
    if ref[2] != got[2]:
        problems.append('status %d, got %d' % (ref[2], got[2]))
    return '%s: %s' % (name, '; '.join(problems))


def main():
    ap = argparse.ArgumentParser(description='Compare two vemo programs on the same inputs.')
    ap.add_argument('--vemo', required=True, help='the reference program (native)')
    ap.add_argument('--other', required=True, help='the program compared with it')
    ap.add_argument('--wrap', default='', help='command put in front of the other, e.g. qemu')
    ap.add_argument('--jobs', type=int, default=os.cpu_count() or 2)
    ap.add_argument('--timeout', type=float, default=20.0)
    opts = ap.parse_args()
    opts.ref = [os.path.abspath(opts.vemo)]
    opts.other = shlex.split(opts.wrap) + [os.path.abspath(opts.other)]

    inputs = generated() + from_table()
    differ = 0
    with concurrent.futures.ThreadPoolExecutor(max(1, opts.jobs)) as pool:
        for problem in pool.map(lambda item: compare(item, opts), inputs):
            if problem:
                differ += 1
                print('DIFFER ' + problem)
    print('%d inputs, %d differ' % (len(inputs), differ))
    return 1 if differ else 0


if __name__ == '__main__':
    sys.exit(main())
