#!/usr/bin/env python3
"""The hint row at a terminal, as the user sees it.

    python3 tests/hint/run.py --vemo PATH

vemo runs on a pseudo-terminal whose output is fed to a VT100 emulator
(pyte).  For every line of a table the line is typed without Enter, the hint
is read from the screen, Enter is pressed, and the hint's result must be the
result line printed, with no hint where Enter prints none or a diagnostic.
Further cases: working out hints changes nothing (U, $x=5, P hinted and
erased with Ctrl-U), the hint key, no hint outliving its line (checked after every
chunk written), the erasing at Enter (screen, scrollback
and standard output as with the hint off), Ctrl-C, a resize, the first
prompt's tip, the bottom row, and no hint in the plain reader.  The last
line of the report is "N passed, N failed"; the exit status is 0 when
nothing failed, 1 when something failed, and 77 (skipped) when pyte is
missing.

Most of the time goes into waiting (for a hint that is due, or long enough
to know that none comes), so the groups, and the line table in parts, run in
processes of their own at the same time, each with its own terminal.  They
are forked directly and report through a pipe: no shared memory, which a
container may not have writable (/dev/shm).
"""

import argparse
import fcntl
import json
import os
import pty
import select
import struct
import subprocess
import sys
import termios
import time

# The tests leave no bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vt import pyte  # noqa: E402  (None when it is missing)

TIMEOUT = 5.0   # seconds for any wait that must end; a hang fails the case
QUIET = 0.25    # the screen unchanged this long: nothing more is coming
HINT_WAIT = 1.0 # the longest a due hint may take to appear

ENTER = b"\r"
HINT_KEY = b"\x0f"  # Ctrl-O
CTRL_C, CTRL_D, CTRL_L, CTRL_U = b"\x03", b"\x04", b"\x0c", b"\x15"
MARK = "= "


class Session:
    """vemo on a pseudo-terminal with standard input and standard error on
    it; standard output on it too, or on a pipe of its own (`out_pipe`)."""

    def __init__(self, vemo, args=(), rows=24, cols=80, out_pipe=False, term="xterm", history=False):
        self.master, slave = pty.openpty()
        self._winsize(slave, rows, cols)
        if history:
            self.screen = pyte.HistoryScreen(cols, rows, history=10000)
        else:
            self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""  # every byte written to the terminal
        self.out = b""  # standard output, when on a pipe
        out_r = None
        stdout = slave
        if out_pipe:
            out_r, out_w = os.pipe()
            stdout = out_w

        def controlling():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": term, "LC_ALL": "C.UTF-8"}
        self.proc = subprocess.Popen([vemo, *args], stdin=slave, stdout=stdout, stderr=slave, env=env,
                                     preexec_fn=controlling, close_fds=True)
        os.close(slave)
        if out_pipe:
            os.close(out_w)
        self.out_fd = out_r

    @staticmethod
    def _winsize(fd, rows, cols):
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    def pump(self, seconds):
        """Takes in what vemo writes for `seconds`; False once it has ended
        and everything is read."""
        end = time.monotonic() + seconds
        fds = [self.master] + ([self.out_fd] if self.out_fd is not None else [])
        while True:
            left = end - time.monotonic()
            if left <= 0 or not fds:
                return bool(fds)
            r, _, _ = select.select(fds, [], [], left)
            for fd in r:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    fds.remove(fd)
                    if fd == self.out_fd:
                        os.close(fd)
                        self.out_fd = None
                    continue
                if fd == self.master:
                    self.raw += chunk
                    self.stream.feed(chunk)
                else:
                    self.out += chunk

    def settle(self, at_least=0.0):
        """Waits until the screen has been still for QUIET seconds."""
        start = time.monotonic()
        seen = (len(self.raw), len(self.out))
        still_since = time.monotonic()
        while time.monotonic() - start < TIMEOUT:
            self.pump(0.02)
            now = (len(self.raw), len(self.out))
            if now != seen:
                seen, still_since = now, time.monotonic()
            elif time.monotonic() - still_since >= QUIET and time.monotonic() - start >= at_least:
                return
        raise AssertionError("the screen never came to rest")

    def wait_for(self, test, seconds=TIMEOUT):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if test():
                return True
            self.pump(0.01)
        return test()

    def type(self, keys):
        os.write(self.master, keys)

    def rows(self):
        return [row.rstrip() for row in self.screen.display]

    def cursor(self):
        return self.screen.cursor.y, self.screen.cursor.x

    def hint_row(self):
        """The text of the row under the cursor's row when it holds a hint."""
        y = self.screen.cursor.y
        rows = self.rows()
        for below in rows[y + 1:y + 2]:
            if below.startswith(MARK):
                return below
        return None

    def any_hint(self):
        return any(row.startswith(MARK) for row in self.rows())

    def resize(self, rows, cols):
        self._winsize(self.master, rows, cols)
        self.screen.resize(rows, cols)

    def finish(self):
        """Ends the run with Ctrl-D on an empty line; its exit status."""
        try:
            self.type(CTRL_U + CTRL_D)
        except OSError:
            pass
        end = time.monotonic() + TIMEOUT
        while self.proc.poll() is None and time.monotonic() < end:
            self.pump(0.02)
        if self.proc.poll() is None:
            self.proc.kill()
        status = self.proc.wait()
        self.pump(0.1)
        os.close(self.master)
        if self.out_fd is not None:
            os.close(self.out_fd)
        return status


# --- the table --------------------------------------------------------------

# Lines typed one after the other in one run (the prompt on, standard output
# on a pipe), so that the state the table builds up is what each line is
# evaluated on.  Each must give a hint that starts with its result line, or
# none where Enter prints no result line or a diagnostic.
LINES = [
    b"1+2", b"255", b"256*256", b"~1", b"~2^2", b"2*(3+4)", b"7%4|8&12", b"1+2 # a comment",
    b"1,000",
    # omitted operands and the last result
    b"5", b"+2", b"*(+2)", b"~", b"_", b"()", b"1+", b"U",
    # variables
    b"$x=7", b"$x*2", b"$a=2+3", b"$a", b"$b=", b"V",
    # leading and trailing commands, every mode
    b"X 255", b"~1", b"ff+1", b"N", b"~1", b"X 255 D", b"S", b"O 17", b"B 101", b"~1", b"D",
    b"1.5 B", b"2.5*2", b"~1.5", b"@r 2", b"2^~1", b"S 7", b"F", b"\\x 10", b"5 N",
    # no result line
    b"", b"   ", b";;", b"# only a comment",
    # diagnostics
    b"1 2", b"(1", b"1+)", b"= 5", b"x=1", b"$a=$b=1", b"1/0", b"$nowhere", b"A", b"12 A",
    b"B 12", b"D", b"@q 1", b"F 1%2", b"@l 0", b"S",
    # the help text
    b"h",
]


class Report:
    """The outcome of one group's cases, kept to be printed in order."""

    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.lines = []

    def case(self, name, problems):
        if problems:
            self.failed += 1
            self.lines.append(f"FAIL {name}")
            self.lines.extend(f"     {p}" for p in problems)
        else:
            self.passed += 1
            self.lines.append(f"ok   {name}")


def type_and_read_hint(s, line, hint_on=True):
    """Types `line` without Enter and returns the hint shown (None: none).
    With the hint turned off there is none to wait for."""
    s.type(line)
    if line and hint_on:
        s.wait_for(lambda: s.hint_row() is not None, HINT_WAIT)
    s.settle(at_least=0.15)
    return s.hint_row()


def started(vemo, hint_on=True):
    """A session on a pipe for standard output, at its first prompt, with
    the hint row on or turned off."""
    s = Session(vemo, out_pipe=True)
    s.wait_for(lambda: s.cursor() == (0, 2))
    s.settle()
    if not hint_on:
        s.type(HINT_KEY)
    return s


def line_table(vemo, report, lines=LINES, quits=True):
    s = started(vemo)
    for line in lines:
        name = f"table: {line.decode()!r}"
        problems = []
        # Ctrl-L puts the prompt on the top row: the rows under it are then
        # the hint, and after Enter the diagnostics (standard output is on a
        # pipe) up to the next prompt.
        s.type(CTRL_L)
        s.wait_for(lambda: s.cursor() == (0, 2))
        s.settle()
        hint = type_and_read_hint(s, line)
        if hint is not None and s.cursor() != (0, 2 + len(line)):
            problems.append(f"the cursor stands at {s.cursor()} with the hint shown")
        if hint is not None and b"\x1b[2m" + hint.encode() not in s.raw:
            problems.append("the hint is not drawn dim")
        out_before = len(s.out)
        s.type(ENTER)
        s.wait_for(lambda: s.cursor()[0] > 0 and s.cursor()[1] == 2)
        s.settle()
        printed = s.out[out_before:].decode("utf-8", "replace")
        rows = s.rows()
        y = s.cursor()[0]
        diagnostics = [r for r in rows[1:y] if r]
        help_text = "Usage: " in printed
        due = printed.endswith("\n") and not diagnostics and not help_text
        if s.any_hint():
            problems.append("a hint row is left on the screen after Enter")
        if due:
            result = printed.splitlines()[-1]
            if hint is None:
                problems.append(f"no hint; Enter printed {result!r}")
            elif not (hint == MARK + result or hint.startswith(MARK + result + "  ")):
                problems.append(f"hint {hint!r} but Enter printed {result!r}")
        elif hint is not None:
            problems.append(f"hint {hint!r} but Enter printed {printed!r} and {diagnostics!r}")
        report.case(name, problems)
    # A line that would quit gets no hint, and then quits.
    for line in (b"q", b"Q", b"1+2 Q") if quits else ():
        hint = type_and_read_hint(s, line)
        report.case(f"table: {line.decode()!r} (quits)",
                    [f"hint {hint!r} for a line that quits"] if hint is not None else [])
        s.type(CTRL_U)
        s.settle()
    s.type(b"q" + ENTER)
    s.wait_for(lambda: s.proc.poll() is not None)
    status = s.finish()
    report.case("table: q ends the run with status 0", [] if status == 0 else [f"status {status}"])


# --- state ------------------------------------------------------------------

def state_unchanged(vemo, report):
    """Hints worked out for U, $x=5 and P, each line erased with Ctrl-U, leave
    V, _ and the prompt as a run without those hints shows them."""
    def run(hint_on):
        s = Session(vemo, out_pipe=True)
        s.wait_for(lambda: s.cursor() == (0, 2))
        if not hint_on:
            s.type(HINT_KEY)
        s.settle()
        for line in (b"7", b"$x=3", b"9"):
            s.type(line + ENTER)
            s.settle()
        hints = []
        for line in (b"U", b"$x=5", b"P"):
            hints.append(type_and_read_hint(s, line))
            s.type(CTRL_U)
            s.settle()
        s.type(b"V" + ENTER)
        s.settle()
        s.type(b"_" + ENTER)
        s.settle()
        rows = s.rows()
        y = s.cursor()[0]
        prompt_row = rows[y]
        s.finish()
        return hints, s.out, prompt_row

    hints_on, out_on, prompt_on = run(True)
    hints_off, out_off, prompt_off = run(False)
    problems = []
    if None in hints_on:
        problems.append(f"a hint is missing: {hints_on}")
    if any(h is not None for h in hints_off):
        problems.append(f"hints with the hint off: {hints_off}")
    if out_on != out_off:
        problems.append(f"standard output {out_on!r} with hints, {out_off!r} without")
    if out_on != b"7\n3\n9\n$x = 3\n9\n9\n\r":
        problems.append(f"standard output {out_on!r}")
    if prompt_on != "d" or prompt_off != "d":
        problems.append(f"the prompt rows {prompt_on!r} and {prompt_off!r}")
    report.case("state: U, $x=5 and P hinted and erased change nothing", problems)


# --- the screen -------------------------------------------------------------

# Lines of every kind; three times over, they scroll a screen of 24 rows
# well into its scrollback.
SCREEN_LINES = [b"1+2", b"X 255", b"~1", b"1 2", b"$x=7", b"", b"1.5 B", b"V", b"U"]


def screen_run(vemo, hint_on, rows=24, cols=80):
    """Types SCREEN_LINES three times with a hint worked out for each when `hint_on`;
    the scrollback and screen rows and the cursor after the last Enter, and
    again once Ctrl-D has ended the run (standard output is on the
    terminal, so the results are on the screen as well)."""
    s = Session(vemo, rows=rows, cols=cols, history=True)
    s.wait_for(lambda: s.cursor() == (0, 2))
    s.settle()
    if not hint_on:
        s.type(HINT_KEY)
        s.settle()
    for line in SCREEN_LINES * 3:
        type_and_read_hint(s, line, hint_on)
        s.type(ENTER)
        s.settle()
    during = [*(render(r) for r in s.screen.history.top), *s.rows()], s.cursor()
    s.finish()
    after = [*(render(r) for r in s.screen.history.top), *s.rows()], s.cursor()
    return during, after


def differences(a, b):
    out = []
    for i in range(max(len(a), len(b))):
        ra = a[i] if i < len(a) else None
        rb = b[i] if i < len(b) else None
        if ra != rb:
            out.append(f"  row {i}: {ra!r} with, {rb!r} without")
    return out


def render(line):
    return "".join(line[x].data for x in sorted(line)).rstrip()


def erased_at_enter(vemo, report):
    (during_on, after_on) = screen_run(vemo, True)
    (during_off, after_off) = screen_run(vemo, False)
    problems = []
    # At the end of the run, everything shown is exactly what a run without
    # hints shows.
    if after_on != after_off:
        problems.append("at the end, the screen and scrollback differ from a run without hints:")
        problems += differences(after_on[0], after_off[0])
        if after_on[1] != after_off[1]:
            problems.append(f"  cursor {after_on[1]} with, {after_off[1]} without")
    # Before it, the new line's prompt stands on the row above the bottom
    # one, which is kept for its hint; the rows above and the prompt are
    # those of the run without hints.
    rows_on, rows_off = list(during_on[0]), list(during_off[0])
    if during_on[1][0] == 22 and not rows_on[-1]:
        rows_on.pop()
    else:
        problems.append(f"after the last Enter, no row kept for the hint under the prompt: "
                        f"cursor {during_on[1]}, last row {rows_on[-1]!r}")
    if rows_on != rows_off or during_on[1][1] != during_off[1][1]:
        problems.append("after the last Enter, the screen and scrollback differ from a run without hints:")
        problems += differences(rows_on, rows_off)
    report.case("screen: the hint row is erased at Enter (screen and scrollback as without it)", problems)


def output_as_without(vemo, report):
    """Standard output byte for byte, on a pipe, with the hint row and
    without it."""
    outs = []
    for hint_on in (True, False):
        s = started(vemo, hint_on)
        for line in SCREEN_LINES:
            type_and_read_hint(s, line, hint_on)
            s.type(ENTER)
            s.settle()
        s.finish()
        outs.append(s.out)
    report.case("screen: standard output is byte for byte that of a run without hints",
                [] if outs[0] == outs[1] else [f"{outs[0]!r} with, {outs[1]!r} without"])


def hint_key(vemo, report):
    s = Session(vemo)
    s.wait_for(lambda: s.cursor() == (0, 2))
    s.settle()
    problems = []
    hint = type_and_read_hint(s, b"1+2")
    if hint != "= 3  hex 3  oct 3  bin 00000011":
        problems.append(f"first hint {hint!r}")
    cursor = s.cursor()
    s.type(HINT_KEY)
    s.settle()
    if s.any_hint():
        problems.append("the hint key left the hint on the screen")
    if s.cursor() != cursor:
        problems.append(f"the cursor moved from {cursor} to {s.cursor()}")
    hint = type_and_read_hint(s, b"+3")
    if hint is not None:
        problems.append(f"a hint {hint!r} while turned off")
    s.type(HINT_KEY)
    s.wait_for(lambda: s.hint_row() is not None, HINT_WAIT)
    s.settle()
    if s.hint_row() != "= 6  hex 6  oct 6  bin 00000110":
        problems.append(f"turned on again: {s.hint_row()!r}")
    if s.rows()[0] != "d 1+2+3":
        problems.append(f"the line is shown as {s.rows()[0]!r}")
    s.type(ENTER)
    s.settle()
    if s.rows()[:3] != ["d 1+2+3", "6", "d"]:
        problems.append(f"after Enter: {s.rows()[:3]}")
    s.finish()
    report.case("screen: Ctrl-O turns the hint off and on, the line and the cursor stay", problems)


def ctrl_c(vemo, report):
    s = Session(vemo)
    s.wait_for(lambda: s.cursor() == (0, 2))
    s.settle()
    problems = []
    if type_and_read_hint(s, b"1+2") is None:
        problems.append("no hint before Ctrl-C")
    s.type(CTRL_C)
    s.settle()
    if s.any_hint():
        problems.append("the hint stays after Ctrl-C")
    hint = type_and_read_hint(s, b"4")
    if hint != "= 4  hex 4  oct 4  bin 00000100":
        problems.append(f"the next line's hint {hint!r}")
    s.type(ENTER)
    s.settle()
    if s.any_hint():
        problems.append("a hint stays after Enter")
    status = s.finish()
    if status != 0:
        problems.append(f"status {status}")
    report.case("screen: Ctrl-C throws the line and its hint away", problems)


def never_stale(vemo, report):
    """After every chunk vemo writes, the hint row shows the value of the
    line as the screen shows it, or nothing: a key that changes the line
    takes the old hint away with its echo, and the new one comes after the
    pause."""
    s = Session(vemo)
    s.wait_for(lambda: s.cursor() == (0, 2))
    s.settle()
    problems = []

    def shown():
        line = s.rows()[0][2:]
        hint = s.hint_row()
        return line, hint

    def check(what):
        line, hint = shown()
        if hint is not None and line.isdigit() and not hint.startswith(f"{MARK}{int(line)}  "):
            problems.append(f"{what}: the line {line!r} under the hint {hint!r}")

    for key, line in ((b"7", "7"), (b"8", "78"), (b"9", "789"), (b"\x7f", "78"), (b"0", "780"),
                      (b"\x01", "780"), (b"\x05", "780")):
        s.type(key)
        end = time.monotonic() + TIMEOUT
        # One chunk at a time, so that a hint that stays a moment is seen.
        while time.monotonic() < end:
            r, _, _ = select.select([s.master], [], [], 0.05)
            if r:
                chunk = os.read(s.master, 65536)
                s.raw += chunk
                s.stream.feed(chunk)
                check(f"after {key!r}")
            if shown()[0] == line and (s.hint_row() or "").startswith(f"{MARK}{int(line)}  "):
                break
        else:
            problems.append(f"after {key!r}: no hint of {line!r} came: {s.rows()[:2]}")
    s.finish()
    report.case("screen: the hint row never shows the value of a line that is no longer there", problems)


def resize(vemo, report):
    s = Session(vemo)
    s.wait_for(lambda: s.cursor() == (0, 2))
    s.settle()
    problems = []
    # The forms that fit whole, and no mark for the ones left out.
    wide = "= -1  unsigned 4294967295  hex ffffffff  oct 37777777777"
    hint = type_and_read_hint(s, b"~1")
    if hint != wide:
        problems.append(f"hint at 80 columns {hint!r}")
    s.resize(24, 40)
    s.wait_for(lambda: s.hint_row() is not None and len(s.hint_row()) <= 40, HINT_WAIT)
    s.settle()
    hint = s.hint_row()
    if hint != "= -1  unsigned 4294967295  hex ffffffff":
        problems.append(f"hint at 40 columns {hint!r}")
    if s.cursor() != (0, 4):
        problems.append(f"cursor {s.cursor()} after the resize")
    if "\u2026".encode() in s.raw:
        problems.append("a cut mark was written")
    s.type(ENTER)
    s.settle()
    if s.rows()[:3] != ["d ~1", "-1", "d"] or s.any_hint():
        problems.append(f"after Enter: {s.rows()[:3]}")
    s.finish()
    report.case("screen: a resize draws the hint again, the forms that fit the new width whole", problems)


def wrap_mark(vemo, report):
    """A line whose result wrapped shows the mark, dim with the rest of the
    row, and Enter prints the same bytes as with the hint off."""
    line = b"N 4294967295+1"
    outs = []
    problems = []
    for hint_on in (True, False):
        s = started(vemo, hint_on)
        hint = type_and_read_hint(s, line, hint_on)
        if hint_on:
            want = "= 0  wrapped  hex 0  oct 0  bin 00000000"
            if hint != want:
                problems.append(f"hint {hint!r}, not {want!r}")
            elif b"\x1b[2m" + want.encode() + b"\x1b[m" not in s.raw:
                problems.append("the row is not drawn dim as a whole")
        s.type(ENTER)
        s.settle()
        if s.any_hint():
            problems.append("a hint row is left on the screen after Enter")
        s.finish()
        outs.append(s.out)
    if outs[0] != outs[1] or outs[0] != b"0\n\r":
        problems.append(f"Enter printed {outs[0]!r} with the hint, {outs[1]!r} without")
    report.case("screen: a wrapped result shows the mark, dim, and Enter prints what it printed", problems)


def tip(vemo, report):
    s = Session(vemo)
    s.wait_for(lambda: s.cursor() == (0, 2))
    s.settle()
    problems = []
    rows = s.rows()
    if rows[0] != "d" or "h: help" not in rows[1] or "q" not in rows[1] or "Ctrl-D" not in rows[1]:
        problems.append(f"the first prompt shows {rows[:2]}")
    s.type(b"1")
    s.settle()
    if "help" in s.rows()[1]:
        problems.append(f"the tip stays after the first key: {s.rows()[:2]}")
    s.type(CTRL_U + ENTER)
    s.settle()
    if any("help" in r for r in s.rows()):
        problems.append(f"the tip came back: {s.rows()[:3]}")
    s.finish()
    report.case("screen: the tip at the first prompt, gone at the first key", problems)

    s = Session(vemo, args=["-p"])
    s.pump(0.3)
    s.settle()
    if any(r for r in s.rows()):
        problems = [f"with -p the screen shows {s.rows()[:2]}"]
    else:
        problems = []
    s.type(b"1+1" + ENTER)
    s.settle()
    if s.rows()[:2] != ["1+1", "2"]:
        problems.append(f"with -p: {s.rows()[:3]}")
    s.finish()
    report.case("screen: no tip with -p", problems)


def bottom_row(vemo, report):
    rows, cols = 10, 80
    s = Session(vemo, rows=rows, cols=cols, history=True)
    s.wait_for(lambda: s.cursor() == (0, 2))
    s.settle()
    for i in range(12):
        s.type(b"%d" % i + ENTER)
        s.settle()
    problems = []
    y = s.cursor()[0]
    if y != rows - 2:
        problems.append(f"the prompt is on row {y}, not the one above the bottom row")
    scrolled = len(s.screen.history.top)
    for key in b"1+2+3+4":
        type_and_read_hint(s, bytes([key]))
    if len(s.screen.history.top) != scrolled:
        problems.append(f"the screen scrolled {len(s.screen.history.top) - scrolled} more rows while typing")
    if s.cursor()[0] != y or s.hint_row() != "= 10  hex a  oct 12  bin 00001010":
        problems.append(f"cursor {s.cursor()}, hint {s.hint_row()!r}")
    s.type(ENTER)
    s.settle()
    after = s.rows()
    # The new prompt makes room for its own hint row in turn.
    if after[rows - 4:] != ["d 1+2+3+4", "10", "d", ""] or s.cursor() != (rows - 2, 2):
        problems.append(f"after Enter the last rows are {after[rows - 4:]}, cursor {s.cursor()}")
    s.finish()
    report.case("screen: on the bottom row the screen scrolls once a line, not at every key", problems)


def continued_line(vemo, report):
    """The rest of a line that Ctrl-D handed over is evaluated in the
    middle of that line at Enter: no hint for it, whether what was handed
    over raised the print request (12) or not (a comment, which the rest
    then continues)."""
    for first, rest, printed in ((b"12", b"34", b"1234\n"), (b"# note", b"1+2", b"")):
        s = started(vemo)
        problems = []
        if first == b"12" and type_and_read_hint(s, first) != "= 12  hex c  oct 14  bin 00001100":
            problems.append(f"no hint for 12: {s.rows()[:2]}")
        elif first != b"12":
            s.type(first)
            s.settle()
        s.type(CTRL_D)
        s.settle()
        hint = type_and_read_hint(s, rest)
        if hint is not None or s.any_hint():
            problems.append(f"a hint for the rest of the line: {s.rows()[:3]}")
        s.type(ENTER)
        s.settle()
        if s.out != printed:
            problems.append(f"Enter printed {s.out!r}")
        if type_and_read_hint(s, b"1") is None:
            problems.append("no hint on the next line")
        s.finish()
        report.case(f"screen: no hint for the rest of a line handed over with Ctrl-D ({first.decode()})", problems)


def plain_reader(vemo, report):
    problems = []
    for term, rows in (("dumb", 24), ("xterm", 1)):
        s = Session(vemo, term=term, rows=rows)
        s.pump(0.3)
        s.type(b"1+2")
        s.settle(at_least=0.3)
        if "= 3" in s.raw.decode("utf-8", "replace") or "help" in s.raw.decode("utf-8", "replace"):
            problems.append(f"TERM={term}, {rows} rows: a hint or tip was written: {s.raw!r}")
        s.type(ENTER)
        s.settle()
        s.finish()
    report.case("screen: no hint or tip with TERM=dumb or on a single row", problems)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--vemo", required=True)
    args = ap.parse_args()
    vemo = os.path.abspath(args.vemo)
    if pyte is None:
        print("skipped: cannot import pyte, the VT100 emulator these tests watch the screen "
              "with (Debian: apt-get install python3-pyte)")
        print("0 passed, 0 failed")
        return 77
    # The line table in parts of this many lines, each in a run of its own;
    # the quitting lines go with the last part.
    part = 10
    tasks = [(line_table, (LINES[i:i + part], i + part >= len(LINES)))
             for i in range(0, len(LINES), part)]
    # The longest groups first, so that the short ones fill in beside them.
    tasks = [(group, ()) for group in (erased_at_enter, output_as_without)] + tasks
    tasks += [(group, ()) for group in (state_unchanged, hint_key, ctrl_c, never_stale, resize, wrap_mark,
                                        tip, bottom_row, continued_line, plain_reader)]
    results = run_forked(vemo, tasks, 6)
    passed = failed = 0
    for p, f, lines in results:
        passed += p
        failed += f
        print("\n".join(lines))
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


def run_group(vemo, group, extra):
    report = Report()
    try:
        group(vemo, report, *extra)
    except Exception as e:  # a hang or a crash of the driver fails the group
        report.case(group.__name__, [f"{type(e).__name__}: {e}"])
    return report.passed, report.failed, report.lines


def run_forked(vemo, tasks, at_once):
    """run_group for every (group, extra) of `tasks`, each in a child process
    of its own, at most `at_once` at a time; the results in the order of
    `tasks`.  A child sends its result as JSON through a pipe, read while it
    runs so that a long report never blocks it."""
    results = [None] * len(tasks)
    waiting = list(enumerate(tasks))
    running = {}  # read end of the pipe: [index, pid, bytes read]
    while waiting or running:
        while waiting and len(running) < at_once:
            index, (group, extra) = waiting.pop(0)
            r, w = os.pipe()
            pid = os.fork()
            if pid == 0:
                status = 1
                try:
                    os.close(r)
                    data = json.dumps(run_group(vemo, group, extra)).encode()
                    view = memoryview(data)
                    while view:
                        view = view[os.write(w, view):]
                    status = 0
                finally:
                    os._exit(status)
            os.close(w)
            running[r] = [index, pid, b""]
        ready, _, _ = select.select(list(running), [], [])
        for r in ready:
            chunk = os.read(r, 65536)
            if chunk:
                running[r][2] += chunk
                continue
            index, pid, data = running.pop(r)
            os.close(r)
            _, status = os.waitpid(pid, 0)
            name = tasks[index][0].__name__
            try:
                results[index] = tuple(json.loads(data))
            except ValueError:
                results[index] = (0, 1, [f"FAIL {name}", f"     its process ended with no report "
                                                         f"(wait status {status})"])
    return results

if __name__ == "__main__":
    sys.exit(main())
