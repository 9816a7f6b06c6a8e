#!/usr/bin/env python3
r"""End-to-end tests of vemo: run the real binary on the cases of *.cases files
and compare standard output, standard error and the exit status byte for byte.

Usage:
    python3 tests/e2e/run.py --vemo PATH [--wrap "CMD ..."] [--only SUBSTR]
                             [--jobs N] [--timeout-scale F] [FILE or DIR ...]

Without FILE or DIR every *.cases file beside this script is run. A DIR
stands for the *.cases files in it. --wrap puts a command in front of vemo
(for instance "valgrind --error-exitcode=99 -q"); its own exit status and
its own output count like vemo's, so a complaint of the wrapper fails the
case. --only runs the cases whose name contains SUBSTR. --timeout-scale
multiplies every timeout (slow wrappers).

Each case runs in a fresh temporary directory (its working directory,
removed afterwards) with an environment that holds PATH only. Cases run in
parallel. A failing case gets one line: where it is, its name and, for each
stream that differs, what was expected and what came, with escapes shown.
The last line is "N passed, N failed"; the exit status is 0 only when no case
failed.

Format of a .cases file
-----------------------
Lines whose first non-blank character is '#' are comments; blank lines are
ignored. A case starts with a line "== NAME" and is followed by key lines:

    == name of the case
    args    -x "two words" ""
    in      "ff\n"
    out     "ff\n\r"
    err     ""
    status  0

A key line is a key, blanks, and its value. A line that starts with a blank
continues the value of the line above (the pieces are joined), so long texts
can be written one line of output per line of the file.

Keys:
    args     the command-line words after the program name: bare words, or
             C-style quoted strings for empty words, blanks, escapes and
             words that begin with '#' or '"'.
             "{file}" in a word becomes the name of the case's file (key
             file), "{dir}" the name of an existing empty directory, both
             relative to the case's working directory.
    in       standard input (default: empty).
    stdin    how standard input is given: pipe (default, a pipe holding the
             text of `in`), file (a regular file holding the text of `in`),
             null (/dev/null), zero (/dev/zero, zero bytes without end),
             closed (the descriptor is closed, as with <&-),
             tty (a terminal without echo that gets the text of `in` and
             then end of file; keep it short, lines below 4096 bytes).
    stdout   pipe (default, captured), full (/dev/full), closed (as >&-).
             With full or closed, `out` is not given.
    file     the content of a file created in the case's directory.
    out      expected standard output (required when stdout is a pipe).
    err      expected standard error (default: empty).
    unread   with stdin file: what `cat` prints when it runs after vemo on
             the same open standard input, as in "(vemo; cat) < file": the
             bytes that vemo left unread.
    status   expected exit status (default: 0).
    timeout  seconds before the case is killed and fails (default: 20).

A text value (in, file, out, err) is one or more pieces, concatenated:
    "..."    a literal in C notation: \n \r \t \0 (one zero byte) \xHH
             \\ \" ; any other character stands for itself (keep files
             ASCII).
    ~"..."   a regular expression (Python syntax, over bytes, '.' not
             matching a newline), written in the same C notation first:
             ~"[^\n]+\n" is any non-empty line, and a backslash that the
             expression itself needs is doubled (~"1\\.5"). A value with a
             regular expression piece must match as a whole.
    NAME     a text defined earlier in the same file (see define).
Or it is generated: "= EXPR" with a Python expression giving a str (each
character one byte, 0-255) or bytes, for instance
    in      = "(" * 9995 + "1" + ")" * 9995 + "\n"
Only str, bytes, chr and range are available to such an expression.

    define NAME
             "first line\n"
             "second line\n"

defines a text for the cases below it in the same file (NAME: upper-case
letters, digits and '_'). A define line ends the case before it.
"""

import argparse
import concurrent.futures
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import termios

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_TIMEOUT = 20.0
TEXT_KEYS = ('in', 'file', 'out', 'err', 'unread')
WORD_KEYS = ('args', 'stdin', 'stdout', 'status', 'timeout')
STDIN_MODES = ('pipe', 'file', 'null', 'zero', 'closed', 'tty')
STDOUT_MODES = ('pipe', 'full', 'closed')
NAME_RE = re.compile(r'[A-Z][A-Z0-9_]*')
SIMPLE_ESCAPES = {'n': 10, 'r': 13, 't': 9, '0': 0, '\\': 92, '"': 34}


class CaseError(Exception):
    pass


# ---------------------------------------------------------------- values

class Text:
    """An expected or given text: exact bytes, or a pattern to match."""

    def __init__(self, pieces=None, gen=None):
        self.pieces = pieces or []      # list of (is_regex, bytes)
        self.gen = gen                  # python expression, evaluated lazily

    def is_pattern(self):
        return any(rx for rx, _ in self.pieces)

    def value(self):
        if self.gen is not None:
            v = eval(self.gen, {'__builtins__': {}, 'str': str,
                                'bytes': bytes, 'chr': chr, 'range': range})
            if isinstance(v, str):
                v = v.encode('latin-1')
            if not isinstance(v, bytes):
                raise CaseError('generated value is not a str: ' + self.gen)
            return v
        return b''.join(b for _, b in self.pieces)

    def regex(self):
        return re.compile(b''.join(b if rx else re.escape(b)
                                   for rx, b in self.pieces))

    def matches(self, got):
        if self.is_pattern():
            return self.regex().fullmatch(got) is not None
        return self.value() == got

    def describe(self):
        if self.gen is not None:
            return '= ' + self.gen
        if self.is_pattern():
            return ' '.join(('~' if rx else '') + quote(b)
                            for rx, b in self.pieces)
        return quote(self.value())


def unescape(s, where):
    out = bytearray()
    i = 0
    while i < len(s):
        c = s[i]
        if c != '\\':
            out += c.encode('utf-8')
            i += 1
            continue
        if i + 1 >= len(s):
            raise CaseError(where + ': lone backslash')
        e = s[i + 1]
        if e in SIMPLE_ESCAPES:
            out.append(SIMPLE_ESCAPES[e])
            i += 2
        elif e == 'x' and re.fullmatch(r'[0-9a-fA-F]{2}', s[i + 2:i + 4]):
            out.append(int(s[i + 2:i + 4], 16))
            i += 4
        else:
            raise CaseError(where + ': unknown escape \\' + e)
    return bytes(out)


def scan_quoted(s, i, where):
    """s[i] is '"'; returns (bytes, index after the closing quote)."""
    j = i + 1
    while j < len(s) and s[j] != '"':
        j += 2 if s[j] == '\\' else 1
    if j >= len(s):
        raise CaseError(where + ': unterminated string')
    return unescape(s[i + 1:j], where), j + 1


def parse_text(s, defines, where):
    s = s.strip()
    if s.startswith('='):
        return Text(gen=s[1:].strip())
    pieces = []
    i = 0
    while i < len(s):
        if s[i].isspace():
            i += 1
        elif s[i] == '"':
            b, i = scan_quoted(s, i, where)
            pieces.append((False, b))
        elif s.startswith('~"', i):
            b, i = scan_quoted(s, i + 1, where)
            pieces.append((True, b))
        else:
            m = NAME_RE.match(s, i)
            if not m:
                raise CaseError(where + ': cannot read value at: ' + s[i:])
            if m.group() not in defines:
                raise CaseError(where + ': undefined name ' + m.group())
            pieces.extend(defines[m.group()].pieces)
            i = m.end()
    return Text(pieces)


def parse_words(s, where):
    words = []
    i = 0
    while i < len(s):
        if s[i].isspace():
            i += 1
        elif s[i] == '"':
            b, i = scan_quoted(s, i, where)
            words.append(b)
        else:
            j = i
            while j < len(s) and not s[j].isspace():
                j += 1
            words.append(s[i:j].encode('utf-8'))
            i = j
    return words


def quote(b):
    out = ['"']
    for c in b:
        if c == 10:
            out.append('\\n')
        elif c == 13:
            out.append('\\r')
        elif c == 9:
            out.append('\\t')
        elif c == 0:
            out.append('\\0')
        elif c in (34, 92):
            out.append('\\' + chr(c))
        elif 32 <= c < 127:
            out.append(chr(c))
        else:
            out.append('\\x%02x' % c)
    out.append('"')
    return ''.join(out)


# ---------------------------------------------------------------- cases

class Case:
    def __init__(self, name, where):
        self.name = name
        self.where = where
        self.args = []
        self.stdin_mode = 'pipe'
        self.stdout_mode = 'pipe'
        self.texts = {}
        self.status = 0
        self.timeout = DEFAULT_TIMEOUT

    def check(self):
        if 'in' in self.texts and self.stdin_mode in ('null', 'zero', 'closed'):
            raise CaseError(self.where + ': "in" given with stdin '
                            + self.stdin_mode)
        if self.stdout_mode == 'pipe' and 'out' not in self.texts:
            raise CaseError(self.where + ': no "out"')
        if self.stdout_mode != 'pipe' and 'out' in self.texts:
            raise CaseError(self.where + ': "out" given with stdout '
                            + self.stdout_mode)
        if 'unread' in self.texts and self.stdin_mode != 'file':
            raise CaseError(self.where + ': "unread" needs stdin file')
        for k in ('in', 'file'):
            if k in self.texts and self.texts[k].is_pattern():
                raise CaseError(self.where + ': "%s" cannot be a pattern' % k)
        self.texts.setdefault('err', Text([(False, b'')]))


def parse_file(path):
    with open(path, encoding='utf-8') as f:
        lines = f.read().split('\n')
    rel = path
    if os.path.dirname(os.path.abspath(path)) == HERE:
        rel = os.path.basename(path)
    cases, defines = [], {}
    entries = []            # [lineno, key, value text, owner]
    owner = None            # the current Case, or ('define', NAME)
    for n, line in enumerate(lines, 1):
        stripped = line.strip()
        if not stripped or stripped.startswith('#'):
            continue
        where = '%s:%d' % (rel, n)
        if line[0] in ' \t':
            if not entries or entries[-1][3] is not owner:
                raise CaseError(where + ': continuation without a key')
            entries[-1][2] += ' ' + stripped
            continue
        if line.startswith('=='):
            owner = Case(line[2:].strip(), where)
            cases.append(owner)
            continue
        key, _, rest = stripped.partition(' ')
        rest = rest.strip()
        if key == 'define':
            if not NAME_RE.fullmatch(rest):
                raise CaseError(where + ': bad name for define: ' + rest)
            owner = ('define', rest)
            entries.append([where, 'define', '', owner])
            continue
        if not isinstance(owner, Case):
            raise CaseError(where + ': key outside a case: ' + key)
        if key not in TEXT_KEYS + WORD_KEYS:
            raise CaseError(where + ': unknown key ' + key)
        entries.append([where, key, rest, owner])

    # Values are read after all continuations are joined; defines are seen in
    # file order, so a name must be defined above its first use.
    seen_keys = {}
    for where, key, text, who in entries:
        if key == 'define':
            defines[who[1]] = parse_text(text, defines, where)
            continue
        if (id(who), key) in seen_keys:
            raise CaseError(where + ': key given twice: ' + key)
        seen_keys[(id(who), key)] = True
        if key in TEXT_KEYS:
            who.texts[key] = parse_text(text, defines, where)
        elif key == 'args':
            who.args = parse_words(text, where)
        elif key == 'stdin':
            if text not in STDIN_MODES:
                raise CaseError(where + ': stdin is one of '
                                + ' '.join(STDIN_MODES))
            who.stdin_mode = text
        elif key == 'stdout':
            if text not in STDOUT_MODES:
                raise CaseError(where + ': stdout is one of '
                                + ' '.join(STDOUT_MODES))
            who.stdout_mode = text
        elif key == 'status':
            if not re.fullmatch(r'\d+', text):
                raise CaseError(where + ': status is a number')
            who.status = int(text)
        elif key == 'timeout':
            try:
                who.timeout = float(text)
            except ValueError:
                raise CaseError(where + ': timeout is a number of seconds')
    for c in cases:
        c.check()
    return cases


# ---------------------------------------------------------------- running

def window(b, start, width=72):
    s = quote(b[start:start + width])
    if start > 0:
        s = '...' + s
    if start + width < len(b):
        s += '...'
    return s


def diff_text(stream, expect, got):
    if expect.is_pattern():
        shown = got if len(got) <= 200 else got[:200]
        return '%s: expected to match %s, got %s%s (%d bytes)' % (
            stream, expect.describe()[:400], quote(shown),
            '...' if len(got) > 200 else '', len(got))
    want = expect.value()
    if len(want) <= 100 and len(got) <= 100:
        return '%s: expected %s, got %s' % (stream, quote(want), quote(got))
    i = 0
    while i < len(want) and i < len(got) and want[i] == got[i]:
        i += 1
    start = max(0, i - 24)
    return '%s: first difference at byte %d of %d/%d (expected/got): ' \
           'expected %s, got %s' % (stream, i, len(want), len(got),
                                    window(want, start), window(got, start))


def run_case(case, opts):
    cmd = opts.wrap + [opts.vemo]
    with tempfile.TemporaryDirectory(prefix='vemo_e2e_') as tmp:
        os.mkdir(os.path.join(tmp, 'dir'))
        file_path = os.path.join(tmp, 'input')
        if 'file' in case.texts:
            with open(file_path, 'wb') as f:
                f.write(case.texts['file'].value())
        # Relative names: the case runs in tmp, and the temporary path itself
        # could hold text such as "-h" that vemo looks for in its argument.
        for w in case.args:
            cmd.append(w.replace(b'{file}', b'input')
                        .replace(b'{dir}', b'dir'))

        redirect = []
        if case.stdin_mode == 'closed':
            redirect.append('<&-')
        if case.stdout_mode == 'closed':
            redirect.append('>&-')
        if redirect:
            cmd = [b'sh', b'-c', ('exec "$@" ' + ' '.join(redirect)).encode(),
                   b'sh'] + cmd

        data = case.texts['in'].value() if 'in' in case.texts else b''
        to_close, master, shared_stdin = [], None, None
        stdin, feed = subprocess.PIPE, data
        if case.stdin_mode == 'file':
            stdin_path = os.path.join(tmp, 'stdin')
            with open(stdin_path, 'wb') as f:
                f.write(data)
            stdin, feed = open(stdin_path, 'rb'), None
            if 'unread' in case.texts:
                shared_stdin = stdin    # cat reads on from vemo's offset
            else:
                to_close.append(stdin)
        elif case.stdin_mode in ('null', 'closed'):
            stdin, feed = open(os.devnull, 'rb'), None
            to_close.append(stdin)
        elif case.stdin_mode == 'zero':
            stdin, feed = open('/dev/zero', 'rb'), None
            to_close.append(stdin)
        elif case.stdin_mode == 'tty':
            master, slave = os.openpty()
            mode = termios.tcgetattr(slave)
            mode[3] &= ~termios.ECHO
            termios.tcsetattr(slave, termios.TCSANOW, mode)
            # The text is queued before the program starts; end of file is
            # ^D at the start of a line (a second one ends a partial line).
            eof = b'\x04' if data.endswith(b'\n') or not data else b'\x04\x04'
            os.write(master, data + eof)
            stdin, feed = os.fdopen(slave, 'rb'), None
            to_close.append(stdin)
        stdout = subprocess.PIPE
        if case.stdout_mode == 'full':
            stdout = open('/dev/full', 'wb')
            to_close.append(stdout)
        elif case.stdout_mode == 'closed':
            stdout = subprocess.DEVNULL

        timeout = case.timeout * opts.timeout_scale
        try:
            try:
                proc = subprocess.Popen(cmd, cwd=tmp, env=opts.env,
                                        stdin=stdin, stdout=stdout,
                                        stderr=subprocess.PIPE,
                                        start_new_session=True)
            finally:
                for f in to_close:
                    f.close()
            try:
                out, err = proc.communicate(feed, timeout=timeout)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.communicate()
                return 'timed out after %g s' % timeout
            if shared_stdin is not None:
                unread = subprocess.run(['cat'], stdin=shared_stdin,
                                        stdout=subprocess.PIPE,
                                        timeout=timeout).stdout
        except OSError as e:
            return 'cannot start %s: %s' % (cmd[0].decode(errors='replace'), e)
        finally:
            if master is not None:
                os.close(master)
            if shared_stdin is not None:
                shared_stdin.close()

    problems = []
    if case.stdout_mode == 'pipe' and not case.texts['out'].matches(out):
        problems.append(diff_text('stdout', case.texts['out'], out))
    if not case.texts['err'].matches(err):
        problems.append(diff_text('stderr', case.texts['err'], err))
    if shared_stdin is not None and not case.texts['unread'].matches(unread):
        problems.append(diff_text('unread', case.texts['unread'], unread))
    if proc.returncode != case.status:
        got = str(proc.returncode)
        if proc.returncode < 0:
            got = 'killed by signal %d' % -proc.returncode
        problems.append('status: expected %d, got %s' % (case.status, got))
    return '; '.join(problems) or None


def guarded(case, opts):
    try:
        return run_case(case, opts)
    except Exception as e:          # a broken case must not stop the others
        return 'runner error: %s: %s' % (type(e).__name__, e)


def collect(paths):
    files = []
    for p in paths or [HERE]:
        if os.path.isdir(p):
            files.extend(sorted(os.path.join(p, f) for f in os.listdir(p)
                                if f.endswith('.cases')))
        else:
            files.append(p)
    return files


def main():
    ap = argparse.ArgumentParser(
        description='Run the end-to-end cases of vemo.')
    ap.add_argument('--vemo', required=True, help='the binary under test')
    ap.add_argument('--wrap', default='',
                    help='command put in front of vemo, e.g. valgrind')
    ap.add_argument('--only', default='', help='run cases whose name '
                    'contains this text')
    ap.add_argument('--jobs', type=int, default=os.cpu_count() or 2)
    ap.add_argument('--timeout-scale', type=float, default=1.0)
    ap.add_argument('paths', nargs='*', metavar='FILE or DIR')
    opts = ap.parse_args()

    opts.vemo = os.fsencode(os.path.abspath(opts.vemo))
    if not os.access(opts.vemo, os.X_OK):
        print('not an executable: %s' % os.fsdecode(opts.vemo))
        print('0 passed, 1 failed')
        return 1
    opts.wrap = [os.fsencode(w) for w in shlex.split(opts.wrap)]
    opts.env = {'PATH': os.environ.get('PATH', os.defpath)}

    cases = []
    try:
        for path in collect(opts.paths):
            cases.extend(parse_file(path))
    except (CaseError, OSError) as e:
        print('error in cases: %s' % e)
        print('0 passed, 1 failed')
        return 1
    cases = [c for c in cases if opts.only in c.name]
    if not cases:
        print('no case selected')
        print('0 passed, 1 failed')
        return 1

    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max(1, opts.jobs)) as pool:
        for case, problem in zip(cases, pool.map(lambda c: guarded(c, opts),
                                                 cases)):
            if problem is None:
                passed += 1
            else:
                failed += 1
                print('FAIL %s [%s]: %s' % (case.where, case.name, problem),
                      flush=True)
    print('%d passed, %d failed' % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == '__main__':
    sys.exit(main())
