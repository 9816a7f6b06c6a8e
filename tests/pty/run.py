#!/usr/bin/env python3
"""vemo at a terminal and behind an interactive pipe driver.

    python3 tests/pty/run.py --vemo PATH [--expect-line-editing yes|no|auto]

Each case starts vemo on a pseudo-terminal or on pipes, types one line at a
time and waits for that line's result before it types the next, so a program
that holds a result back until it has read more input fails on a timeout
instead of hanging the run.  The last line of the report is "N passed, N
failed"; the exit status is 0 only when nothing failed.

--expect-line-editing says what the binary reads a terminal with: "yes", a
line editor (arrows, history, Ctrl-A/E/U); "no", the plain reader of the
terminal's own line discipline; "auto" (the default) finds out by recalling a
line with the up arrow.

With the editor the cases also check that it delivers the bytes typed (Tab,
bytes 128-255 and control characters that are no editing key, in the C and
a UTF-8 locale), its Ctrl-D, that the terminal stays in the editor's mode for
the whole run (a Ctrl-D or a long line typed the instant a result appears is
not lost) and gets its own mode back at the end, while suspended and when a
signal ends the program, that interrupted reads are retried, and that an
unknown TERM gives no warning.  A failed read of the terminal is a read
failure with either reader.
"""

import argparse
import errno
import fcntl
import os
import pty
import re
import select
import shutil
import struct
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time

TIMEOUT = 5.0  # seconds for any single wait; a hang fails the case
SETTLE = 0.3   # after the exit: time for stray bytes still on their way

EOF = object()  # stands for the terminal's end-of-file character

ENTER = b"\r"
UP, LEFT = b"\x1b[A", b"\x1b[D"
BACKSPACE = b"\x7f"
CTRL_A, CTRL_D, CTRL_E, CTRL_U = b"\x01", b"\x04", b"\x05", b"\x15"
CTRL_C, CTRL_R, CTRL_Z = b"\x03", b"\x12", b"\x1a"

# Every prompt vemo can show: one mode letter and a space.
PROMPTS = (b"B ", b"O ", b"D ", b"X ", b"b ", b"o ", b"d ", b"x ", b"f ")

# Control sequences a line editor may write around its prompt.
ESCAPES = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]|\x1b[=>]")


# --- cases -----------------------------------------------------------------

# Plain reader at a terminal.  Each case: options, the prompt shown before
# any input, then steps of (keys typed, result line on stdout, prompt on
# stderr after it).  Every case ends by typing the end-of-file character at
# the start of a line, which must write "\r" on stdout and exit with 0.
TERMINAL_CASES = [
    ("the prompt is on by default",
     [], b"d ",
     [(b"1+2" + ENTER, b"3\n", b"d ")]),
    ("-p turns the prompt off",
     ["-p"], b"",
     [(b"1+2" + ENTER, b"3\n", b""),
      (b"X" + ENTER, b"3\n", b"")]),
    ("each result is out before the next line is typed",
     [], b"d ",
     [(b"X" + ENTER, b"0\n", b"x "),
      (b"ff" + ENTER, b"ff\n", b"x "),
      (b"*2" + ENTER, b"1fe\n", b"x ")]),
    ("an empty line gives only the prompt",
     [], b"d ",
     [(ENTER, b"", b"d "),
      (b"7" + ENTER, b"7\n", b"d ")]),
    ("end of file before any line",
     [], b"d ",
     []),
]

# Interactive pipe driver.  Each case: options, what stderr shows before any
# input, then steps of (line written, stdout bytes, stderr bytes it causes).
# Closing stdin must then write "\r" on stdout and exit with 0.
PIPE_CASES = [
    ("results come back line by line",
     [], b"",
     [(b"1+2\n", b"3\n", b""),
      (b"*2\n", b"6\n", b"")]),
    ("-p turns the prompt on for a pipe",
     ["-p"], b"d ",
     [(b"1+2\n", b"3\n", b"d "),
      (b"*2\n", b"6\n", b"d "),
      (b"X\n", b"6\n", b"x ")]),
]

# Line editing.  Steps of (keys typed, result line on stdout, prompt after
# it), in one run; Ctrl-D on the empty line after them ends it.
EDITING_STEPS = [
    (b"1+2" + ENTER, b"3\n", b"d "),
    (UP + ENTER, b"3\n", b"d "),                                # recall
    (b"1+23" + LEFT + BACKSPACE + ENTER, b"4\n", b"d "),        # 1+3
    (b"5" + CTRL_A + b"1" + ENTER, b"15\n", b"d "),
    (b"99" + CTRL_U + b"7" + ENTER, b"7\n", b"d "),
    (b"2" + CTRL_A + b"1" + CTRL_E + b"0" + ENTER, b"120\n", b"d "),
    (b"X" + ENTER, b"78\n", b"x "),
    (b"11+1" + ENTER, b"12\n", b"x "),
    (b"5" + ENTER, b"5\n", b"x "),
    (CTRL_R + b"11" + ENTER, b"12\n", b"x "),                 # search
    (b"12\x0034\x1bw\x19" + ENTER, b"123434\n", b"x "),        # ^@ mark, M-w, ^Y
    # Escape sequences that are off: a repeat count, the editor's command
    # line, the copy of the previous word (here it would pass 1024 bytes).
    (b"\x1b3f" + ENTER, b"f\n", b"x "),
    (b"\x1bx1" + ENTER, b"1\n", b"x "),
    (b"7 #x" + b"\x1b\x1f" * 12 + ENTER, b"7\n", b"x "),
]

# Lines typed at the editor, each ended by Enter.  Each must give what the
# same bytes give on a pipe: the editor changes only its editing keys.
TYPED_LINES = [
    b"1\t2",              # Tab is a blank: two numbers, not 12
    b"$a\xe9=1",          # bytes 128-255 are characters of their own
    b"7\x80",
    b"\xc3\xa9+1",        # UTF-8 text is its bytes
    b"5\xe2\xc4\xff",     # bytes that the key map takes for Meta keys
    b"1\x072", b"1\x0c2", b"1\x0f2", b"1\x142",    # ^G ^L ^O ^T
    b"1\x182", b"1\x1d2", b"1\x1e2", b"1\x1f2",    # ^X ^] ^^ ^_
]

LOCALES = ("C", "C.UTF-8")

# Ctrl-D: name, keys typed one batch after the other, stdout up to the end,
# a text the terminal must show.
CTRL_D_CASES = [
    ("at the end of a line it hands the line over without a newline",
     [b"1+2", CTRL_D, CTRL_D], b"\r", b"syntax error"),
    ("what is typed after it continues the line",
     [b"1+2", CTRL_D, b"+3" + ENTER, CTRL_D], b"6\n\r", None),
    ("inside a line it deletes the character under the cursor",
     [b"1+23" + LEFT + CTRL_D + ENTER, CTRL_D], b"3\n\r", None),
]

# Lines longer than the 80x24 screen, the cursor sent to their start and
# back to their end before more is typed at the end: name, keys, result.
# The editor scrolls such a line within the screen; typing at its end after
# the cursor has been away must neither lose a key nor crash.
LONG = b"0" + b"+1" * 1000           # 2,001 columns: more than the screen
END_KEY = b"\x1b[F"
LONG_LINE_CASES = [
    ("plain characters, Ctrl-A and Ctrl-E between them",
     b"0" + (b"+1" * 100 + CTRL_A + CTRL_E) * 14, b"1400\n"),
    ("bytes shown in four columns, Ctrl-A and Ctrl-E between them",
     b"7 #" + (b"\xff" * 60 + CTRL_A + CTRL_E) * 8, b"7\n"),
    ("the End key, then typing", LONG + CTRL_A + END_KEY + b"+1" * 200, b"1200\n"),
    ("a digit first after Ctrl-E", LONG + CTRL_A + CTRL_E + b"000" + b"+1" * 100,
     b"2099\n"),
    ("a quoted key first after Ctrl-E",
     LONG + CTRL_A + CTRL_E + b"\x16+1" + b"+1" * 99, b"1100\n"),
    ("Ctrl-@ (the mark) and a byte after Ctrl-E, many times",
     LONG + b" #" + (CTRL_A + CTRL_E + b"\x00\xff") * 40, b"1000\n"),
    ("left and right at the end, then typing",
     LONG + LEFT + b"\x1b[C" + b"+1" * 100, b"1100\n"),
]

# How often the Ctrl-D that follows a result at once is tried.
RACE_TRIES = 25


# A small job-control shell, the session leader of the terminal: it starts
# vemo in a process group of its own, in the foreground ("fg"), or in the
# background with SIGTTIN and SIGTTOU ignored ("bg"), where every read of the
# terminal fails with EIO.  On the descriptor it is given it reports vemo's
# pid, each stop and the exit status.
JOB_SHELL = r"""
import fcntl, os, signal, sys, termios
fcntl.ioctl(0, termios.TIOCSCTTY, 0)
where, report, argv = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
pid = os.fork()
if pid == 0:
    os.close(report)
    os.setpgid(0, 0)
    for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGTSTP):
        signal.signal(sig, signal.SIG_DFL)
    if where == "fg":
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)
        os.tcsetpgrp(0, os.getpgrp())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    else:
        signal.signal(signal.SIGTTIN, signal.SIG_IGN)
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.execv(argv[0], argv)
os.write(report, b"pid %d\n" % pid)
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        os.write(report, b"stopped\n")
    else:
        os.write(report, b"exit %d\n" % os.waitstatus_to_exitcode(status))
        break
"""


# --- plumbing --------------------------------------------------------------

class Failure(Exception):
    pass


class Skip(Exception):
    pass


class Stream:
    """What one descriptor has delivered so far, and how much of it the
    case has already matched."""

    def __init__(self, fd, name):
        self.fd, self.name = fd, name
        self.data, self.pos, self.eof = b"", 0, False

    def pending(self):
        return self.data[self.pos:]

    def _read(self, deadline):
        left = deadline - time.monotonic()
        if self.eof or left <= 0:
            return False
        ready, _, _ = select.select([self.fd], [], [], left)
        if not ready:
            return False
        try:
            chunk = os.read(self.fd, 4096)
        except OSError as e:
            if e.errno != errno.EIO:  # a terminal whose other side closed
                raise
            chunk = b""
        self.eof = not chunk
        self.data += chunk
        return True

    def wait(self, done, what, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while not done(self.pending()):
            if not self._read(deadline):
                why = "end of stream" if self.eof else "timeout"
                raise Failure("%s: %s while waiting for %s; it holds %r"
                              % (self.name, why, what, self.pending()))

    def expect(self, want):
        """The next bytes are exactly want."""
        if want:
            self.wait(lambda got: len(got) >= len(want)
                      or not want.startswith(got), repr(want))
        got = self.data[self.pos:self.pos + len(want)]
        if got != want:
            raise Failure("%s: expected %r, got %r"
                          % (self.name, want, self.pending()))
        self.pos += len(want)

    def expect_prompt(self, prompt):
        """Wait until the terminal's last line shows just the prompt."""
        self.wait(lambda got: last_line(got) == prompt,
                  "the prompt %r on a line of its own" % prompt)
        self.pos = len(self.data)

    def rest(self, timeout=TIMEOUT):
        """Everything up to the end of the stream."""
        deadline = time.monotonic() + timeout
        while not self.eof:
            if not self._read(deadline):
                raise Failure("%s: did not end; it holds %r"
                              % (self.name, self.pending()))
        got, self.pos = self.pending(), len(self.data)
        return got


def last_line(text):
    line = text.rsplit(b"\n", 1)[-1]
    return ESCAPES.sub(b"", line).replace(b"\r", b"")


class Run:
    """One vemo process.  layout: "tty" puts stdin, stdout and stderr on one
    pseudo-terminal; "tty+pipe" keeps stdin and stderr on it and gives
    stdout a pipe; "pipes" uses a pipe for each."""

    def __init__(self, vemo, args, layout, echo=True, env=None,
                 preexec=None, job=None):
        self.master = self.slave = None
        self.report = None
        self.eof_key = CTRL_D
        self.editor_ready = False
        # A known terminal type, and no personal key map of an editor.
        base = dict(os.environ, TERM="xterm",
                    INPUTRC=os.devnull, EDITRC=os.devnull)
        base.update(env or {})
        env = base
        if layout == "pipes":
            self.proc = subprocess.Popen(
                [vemo] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, env=env, start_new_session=True)
            self.out = Stream(self.proc.stdout.fileno(), "stdout")
            self.err = Stream(self.proc.stderr.fileno(), "stderr")
            return
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ,
                    struct.pack("HHHH", 24, 80, 0, 0))
        attrs = termios.tcgetattr(self.slave)
        if not echo:
            # The terminal then shows vemo's bytes and nothing else.
            attrs[3] &= ~(termios.ECHO | termios.ECHONL)
            attrs[1] &= ~termios.OPOST
            termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        self.eof_key = attrs[6][termios.VEOF]
        self.initial_mode = termios.tcgetattr(self.slave)
        out = self.slave if layout == "tty" else subprocess.PIPE
        cmd, fds = [vemo] + args, ()
        if job:
            report, w = os.pipe()
            cmd = [sys.executable, "-c", JOB_SHELL, job, str(w)] + cmd
            fds, preexec = (w,), os.setsid
        self.proc = subprocess.Popen(
            cmd, stdin=self.slave, stdout=out, stderr=self.slave,
            env=env, start_new_session=not job, pass_fds=fds,
            preexec_fn=preexec or take_terminal)
        if job:
            os.close(w)
            self.report = Stream(report, "job report")
            self.report.wait(lambda got: b"\n" in got, "the pid")
            first = self.report.pending().split(b"\n", 1)[0]
            self.pid = int(first.split()[1])
            self.report.pos += len(first) + 1
        self.term = Stream(self.master, "terminal")
        self.out = (self.term if layout == "tty"
                    else Stream(self.proc.stdout.fileno(), "stdout"))
        self.err = self.term

    # Set when vemo reads the terminal through a line editor.  The editor
    # holds the terminal in its own mode from its start to the end of the
    # run; keys typed before it starts are taken by the terminal's line
    # discipline (which turns a Ctrl-D into a byte of its own), so the first
    # keys wait until the editor has taken the terminal.
    editor = False

    def wait_for_editor(self):
        deadline = time.monotonic() + TIMEOUT
        while termios.tcgetattr(self.slave)[3] & termios.ICANON:
            if time.monotonic() > deadline:
                raise Failure("the line editor never took the terminal")
            time.sleep(0.005)

    def send(self, keys):
        if keys is EOF:
            keys = self.eof_key
        if self.master is not None and Run.editor and not self.editor_ready:
            self.wait_for_editor()
            self.editor_ready = True
        try:
            if self.master is None:
                self.proc.stdin.write(keys)
                self.proc.stdin.flush()
            else:
                os.write(self.master, keys)
        except OSError as e:
            raise Failure("typing %r: %s" % (keys, e))

    def close_input(self):
        self.proc.stdin.close()

    def status(self):
        try:
            return self.proc.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("vemo did not end")

    def mode(self):
        return termios.tcgetattr(self.slave)

    def expect_editor_mode(self, when):
        if self.mode()[3] & termios.ICANON:
            raise Failure("%s: the terminal is in its line mode, not in the "
                          "editor's" % when)

    def expect_own_mode(self, when):
        """The terminal has the mode it had before vemo started."""
        got = self.mode()
        if got != self.initial_mode:
            names = ("iflag", "oflag", "cflag", "lflag", "ispeed", "ospeed",
                     "cc")
            diff = [n for n, a, b in zip(names, self.initial_mode, got)
                    if a != b]
            raise Failure("%s: the terminal's mode was not given back "
                          "(%s differ)" % (when, ", ".join(diff)))

    def terminal_rest(self):
        """Once vemo has ended: what it still wrote on the terminal."""
        os.close(self.slave)
        self.slave = None
        return self.term.rest()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if f is not None:
                f.close()
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)
        if self.report is not None:
            os.close(self.report.fd)


def take_terminal():
    """In the child: make stdin its controlling terminal and give the job
    signals their default actions, as a shell would (a test run started in
    the background of a script, or under nohup, would hand on ignored
    ones)."""
    try:
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    except OSError:
        pass
    for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGTSTP,
                signal.SIGTTIN, signal.SIGTTOU, signal.SIGHUP, signal.SIGTERM):
        signal.signal(sig, signal.SIG_DFL)


def check_end(run, want_out=b"\r"):
    """vemo has been sent its end of input: it writes "\r", exits 0 and
    leaves the terminal in its own mode.  Returns what the terminal showed
    after the last of it that the case matched."""
    code = run.status()
    if run.master is not None:
        run.expect_own_mode("after the end")
    if run.out is not getattr(run, "term", None):
        rest = run.out.rest()
        if rest != want_out:
            raise Failure("stdout at the end: expected %r, got %r"
                          % (want_out, rest))
    else:
        run.out.expect(want_out)
    shown = b""
    if run.master is not None:
        time.sleep(SETTLE)
        shown = run.terminal_rest()
        if run.out is run.term and shown:
            raise Failure("terminal after the end: unexpected %r" % shown)
    if code != 0:
        raise Failure("exit status %d, expected 0" % code)
    return shown


# --- tests -----------------------------------------------------------------

def terminal_transcript(vemo, args, first, steps):
    """All three streams on one terminal that does not echo, so the
    terminal shows exactly what vemo writes, in the order it writes it."""
    run = Run(vemo, args, "tty", echo=False)
    try:
        run.term.expect(first)
        for keys, result, prompt in steps:
            run.send(keys)
            run.term.expect(result + prompt)
        run.send(EOF)
        check_end(run)
    finally:
        run.close()


def terminal_streams(vemo, args, first, steps):
    """stdin and stderr on an echoing terminal, stdout on a pipe: results
    must reach stdout alone and the prompt must stand on the terminal."""
    run = Run(vemo, args, "tty+pipe")
    try:
        if first:
            run.term.expect_prompt(first)
        for keys, result, prompt in steps:
            run.send(keys)
            run.out.expect(result)
            if prompt:
                run.term.expect_prompt(prompt)
            elif not result:
                raise Failure("case needs a result or a prompt to wait for")
        run.send(EOF)
        check_end(run)
        if not first:
            shown = ESCAPES.sub(b"", run.term.data)
            for p in PROMPTS:
                if p in shown:
                    raise Failure("prompt %r on the terminal: %r" % (p, shown))
    finally:
        run.close()


def pipe_driver(vemo, args, first, steps):
    run = Run(vemo, args, "pipes")
    try:
        run.err.expect(first)
        for line, result, prompt in steps:
            run.send(line)
            run.out.expect(result)
            run.err.expect(prompt)
        run.close_input()
        check_end(run)
        rest = run.err.rest()
        if rest:
            raise Failure("stderr: unexpected %r" % rest)
    finally:
        run.close()


def line_editing(vemo):
    """stdin and stderr on the terminal, stdout on a pipe: the editor's
    prompt and echo stay off stdout, which carries only the results.  The
    terminal stays in the editor's mode between lines, and the Ctrl-D that
    ends the run is not echoed."""
    run = Run(vemo, [], "tty+pipe")
    try:
        run.term.expect_prompt(b"d ")
        for keys, result, prompt in EDITING_STEPS:
            run.send(keys)
            run.out.expect(result)
            run.expect_editor_mode("after the result of %r" % keys)
            run.term.expect_prompt(prompt)
        run.send(CTRL_D)
        shown = printable(check_end(run))
        if shown:
            raise Failure("terminal after Ctrl-D: unexpected %r" % shown)
    finally:
        run.close()


def printable(text):
    """What a terminal shows of text, control sequences left out."""
    return bytes(c for c in ESCAPES.sub(b"", text) if c >= 32 or c == 9)


def reference(vemo, lines):
    """What the lines give on a pipe: stdout's lines and stderr's lines."""
    done = subprocess.run([vemo], input=b"\n".join(lines) + b"\n",
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=TIMEOUT)
    out = done.stdout[:-1] if done.stdout.endswith(b"\r") else done.stdout
    return out.splitlines(keepends=True), done.stderr.splitlines()


def expect_in_order(shown, texts, what):
    pos = 0
    for text in texts:
        at = shown.find(text, pos)
        if at < 0:
            raise Failure("%s: %r missing from the terminal, which shows %r"
                          % (what, text, shown[pos:]))
        pos = at + len(text)


def typed_bytes(vemo, locale):
    """Tab, bytes 128-255 and control characters that are no editing key
    reach the calculator as the bytes a terminal without the editor gives."""
    results, diagnostics = reference(vemo, TYPED_LINES)
    if len(results) != len(TYPED_LINES):
        raise Failure("reference on a pipe: %d result lines for %d lines"
                      % (len(results), len(TYPED_LINES)))
    run = Run(vemo, [], "tty+pipe", env={"LC_ALL": locale, "LANG": locale})
    try:
        run.term.expect_prompt(b"d ")
        for keys, result in zip(TYPED_LINES, results):
            run.send(keys + ENTER)
            run.out.expect(result)
        run.send(CTRL_D)
        check_end(run)
        expect_in_order(run.term.data, diagnostics, "diagnostics")
    finally:
        run.close()


def ctrl_d(vemo, batches, want_out, want_shown):
    run = Run(vemo, [], "tty+pipe")
    try:
        run.term.expect_prompt(b"d ")
        for keys in batches:
            run.send(keys)
            time.sleep(0.05)  # one batch after the other, as typed
        check_end(run, want_out)
        if want_shown:
            expect_in_order(run.term.data, [want_shown], "Ctrl-D")
    finally:
        run.close()


def ctrl_d_race(vemo):
    """A Ctrl-D typed the instant a result appears, before the editor reads
    again, still ends the run; tried many times, as it is a race."""
    for i in range(RACE_TRIES):
        run = Run(vemo, [], "tty+pipe")
        try:
            run.term.expect_prompt(b"d ")
            run.send(b"1+2" + ENTER)
            run.out.expect(b"3\n")
            run.send(CTRL_D)
            check_end(run)
        except Failure as e:
            raise Failure("try %d of %d: %s" % (i + 1, RACE_TRIES, e))
        finally:
            run.close()


def pump(run, want, what):
    """Reads stdout and the terminal until stdout holds want; the next
    match on stdout starts after it."""
    deadline = time.monotonic() + TIMEOUT
    while want not in run.out.pending():
        ready, _, _ = select.select([run.out.fd, run.term.fd], [], [],
                                    max(0.0, deadline - time.monotonic()))
        if not ready:
            raise Failure("%s: stdout ends in %r" % (what,
                                                     run.out.pending()[-80:]))
        for stream in (run.out, run.term):
            if stream.fd in ready and not stream._read(deadline):
                raise Failure("%s: %s ended; stdout ends in %r"
                              % (what, stream.name, run.out.pending()[-80:]))
    run.out.pos += run.out.pending().index(want) + len(want)


def typed_while_busy(vemo):
    """Keys typed while vemo is busy writing results, with a line far longer
    than the terminal's 4 KB line limit among them, arrive whole: the help
    text, 40 times over, fills the stdout pipe that nobody reads yet, and
    the next line is typed meanwhile."""
    terms = 3000
    line = b"1" + b"+1" * (terms - 1) + ENTER
    run = Run(vemo, [], "tty+pipe")
    try:
        run.term.expect_prompt(b"d ")
        run.send(b"H" * 40 + ENTER)
        time.sleep(0.3)
        # The editor echoes as it reads, so the terminal is drained while
        # the keys go in.
        writer = threading.Thread(target=run.send, args=(line + CTRL_D,))
        writer.start()
        try:
            pump(run, b"%d\n" % terms, "the long line's result")
        finally:
            writer.join()
        check_end(run)
    finally:
        run.close()


def type_long(run, keys, result):
    """Types keys a few at a time while the editor's echo is drained, until
    stdout shows result."""
    chunks = [keys[i:i + 16] for i in range(0, len(keys), 16)]
    writer = threading.Thread(target=lambda: [run.send(c) for c in chunks])
    writer.start()
    try:
        pump(run, result, "the long line's result")
    finally:
        writer.join()


def long_line(vemo, keys, result):
    run = Run(vemo, [], "tty+pipe")
    try:
        run.term.expect_prompt(b"d ")
        type_long(run, keys + ENTER + CTRL_D, result)
        check_end(run)
    finally:
        run.close()


def mode_changed_between_lines(vemo):
    """Another program sets the terminal to its line mode, with ^K as the
    literal-next character, between two lines: the editor's keys stay as
    they are (^K kills to the end of the line), and a line longer than the
    screen can still be edited at its end."""
    run = Run(vemo, [], "tty+pipe")
    try:
        run.term.expect_prompt(b"d ")
        run.send(b"1" + ENTER)
        run.out.expect(b"1\n")
        attrs = termios.tcgetattr(run.slave)
        attrs[3] |= termios.ICANON | termios.IEXTEN | termios.ECHO
        attrs[6][termios.VLNEXT] = b"\x0b"
        termios.tcsetattr(run.slave, termios.TCSANOW, attrs)
        type_long(run, LONG + b" #" + (CTRL_A + CTRL_E + b"\x0b\xff") * 40 + ENTER,
                  b"1000\n")
        run.send(CTRL_D)
        check_end(run)
    finally:
        run.close()


def ignore_sigint():
    take_terminal()
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def new_window_size(run):
    """The kernel tells the terminal's foreground of it with SIGWINCH."""
    fcntl.ioctl(run.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))


# What happens while a line is typed: the name, how vemo is started, what
# is done.  The line must come through whole: 1+2, then +3, gives 6.
MID_LINE = [
    ("Ctrl-C with SIGINT ignored keeps the line", ignore_sigint,
     lambda run: run.send(CTRL_C)),
    ("a new window size interrupts no read for good", None, new_window_size),
    ("SIGCONT interrupts no read for good", None,
     lambda run: run.proc.send_signal(signal.SIGCONT)),
]


def mid_line(vemo, preexec, disturb):
    run = Run(vemo, [], "tty+pipe", preexec=preexec)
    try:
        run.term.expect_prompt(b"d ")
        run.send(b"1+2")
        run.term.wait(lambda got: got.endswith(b"1+2"), "the echo of 1+2")
        disturb(run)
        time.sleep(0.1)
        run.send(b"+3" + ENTER)
        run.out.expect(b"6\n")
        run.send(CTRL_D)
        check_end(run)
    finally:
        run.close()


def unknown_terminal(vemo):
    """An unknown TERM: no warning of the editor, and lines still work."""
    run = Run(vemo, [], "tty+pipe", env={"TERM": "vemo-no-such-terminal"})
    try:
        run.term.expect_prompt(b"d ")
        run.send(b"1+2" + ENTER)
        run.out.expect(b"3\n")
        run.term.expect_prompt(b"d ")
        run.send(CTRL_D)
        check_end(run)
        shown = printable(run.term.data)
        for word in (b"dumb", b"termcap", b"terminal type", b"entry"):
            if word in shown:
                raise Failure("a warning on the terminal: %r" % shown)
    finally:
        run.close()


def suspended(vemo):
    """Ctrl-Z: while vemo is stopped the terminal has its own mode; when it
    goes on, the editor's again, and the line typed before is still there."""
    run = Run(vemo, [], "tty+pipe", job="fg")
    try:
        run.term.expect_prompt(b"d ")
        run.send(b"1+")
        run.term.wait(lambda got: got.endswith(b"1+"), "the echo of 1+")
        run.send(CTRL_Z)
        run.report.expect(b"stopped\n")
        run.expect_own_mode("while suspended")
        os.kill(run.pid, signal.SIGCONT)
        run.wait_for_editor()
        run.send(b"2" + ENTER)
        run.out.expect(b"3\n")
        run.send(CTRL_D)
        run.report.expect(b"exit 0\n")
        run.expect_own_mode("after the end")
    finally:
        run.close()


def read_failure(vemo):
    """A read of the terminal that fails (EIO, in the background) is a read
    failure: its message, status 2, and the terminal's own mode back."""
    run = Run(vemo, [], "tty+pipe", job="bg")
    try:
        run.term.wait(lambda got: b"error reading input" in got,
                      "the read-failure message")
        run.report.expect(b"exit 2\n")
        run.term.wait(lambda got: b"Input/output error\r\n" in got,
                      "the whole message")
        shown = printable(run.term.data)
        if shown.count(b"vemo: error reading input: ") != 1:
            raise Failure("expected the message once, the terminal shows %r"
                          % shown)
        run.expect_own_mode("after the read failure")
    finally:
        run.close()


# Ways a run ends: the keys or the signal, and the exit status.
ENDINGS = [
    ("the end of the input", CTRL_D, None, 0),
    ("command q", b"q" + ENTER, None, 0),
    ("Ctrl-C", CTRL_C, None, -signal.SIGINT),
    ("SIGTERM", None, signal.SIGTERM, -signal.SIGTERM),
    ("SIGHUP", None, signal.SIGHUP, -signal.SIGHUP),
]


def ending(vemo, keys, sig, want_status):
    """However the run ends, the terminal gets its own mode back."""
    run = Run(vemo, [], "tty+pipe")
    try:
        run.term.expect_prompt(b"d ")
        run.send(b"1+2" + ENTER)
        run.out.expect(b"3\n")
        run.expect_editor_mode("between two lines")
        if keys is not None:
            run.send(keys)
        else:
            run.proc.send_signal(sig)
        code = run.status()
        run.expect_own_mode("after the end")
        if code != want_status:
            raise Failure("exit status %d, expected %d" % (code, want_status))
    finally:
        run.close()


def plain_reader_survives_keys(vemo):
    """Without an editor the key sequences reach the calculator as they
    are; each line still gets its output and Ctrl-D still ends the run."""
    run = Run(vemo, [], "tty+pipe")
    try:
        run.term.expect_prompt(b"d ")
        for keys, _, _ in EDITING_STEPS:
            if b"\x00" in keys:
                continue  # the terminal ends the line there, and a zero byte the input
            run.send(keys)
            run.out.wait(lambda got: got.endswith(b"\n"),
                         "the output of %r" % keys)
            run.out.pos = len(run.out.data)
        run.send(EOF)
        code = run.status()
        rest = run.out.rest()
        if not rest.endswith(b"\r"):
            raise Failure("stdout at the end: expected '\\r', got %r" % rest)
        if code != 0:
            raise Failure("exit status %d, expected 0" % code)
    finally:
        run.close()


def detect_line_editing(vemo):
    """Recall "1+2" with the up arrow and add "+1": an editor gives 4."""
    run = Run(vemo, [], "tty+pipe")
    try:
        run.term.expect_prompt(b"d ")
        run.send(b"1+2" + ENTER)
        run.out.expect(b"3\n")
        run.term.expect_prompt(b"d ")
        run.send(UP + b"+1" + ENTER)
        run.out.wait(lambda got: got.endswith(b"\n"), "a result")
        return run.out.pending() == b"4\n"
    except Failure:
        return False
    finally:
        run.close()


def rlwrap_session(vemo, hist, steps):
    """One run under rlwrap -a -H hist: steps of (keys, result shown), then q."""
    run = Run("rlwrap", ["-a", "-H", hist, vemo], "tty")
    try:
        run.term.expect_prompt(b"d ")
        for keys, result in steps:
            run.send(keys + ENTER)
            run.term.wait(lambda got, r=result: b"\n" + r + b"\r" in got,
                          "the result %r of %r" % (result, keys))
            run.term.expect_prompt(b"d ")
        run.send(b"q" + ENTER)
        code = run.status()
        if code != 0:
            raise Failure("exit status %d, expected 0" % code)
    finally:
        run.close()


def rlwrap_history(vemo):
    """The manual page's way to a history file: rlwrap -a -H FILE vemo keeps
    the lines typed in one run, and the next run recalls them."""
    if not shutil.which("rlwrap"):
        raise Skip("rlwrap is not installed")
    with tempfile.TemporaryDirectory() as work:
        hist = os.path.join(work, "history")
        rlwrap_session(vemo, hist, [(b"1+2", b"3"), (b"*3", b"9")])
        try:
            with open(hist, "rb") as fh:
                kept = fh.read()
        except OSError as e:
            raise Failure("no history file: %s" % e)
        if kept != b"1+2\n*3\nq\n":
            raise Failure("history file holds %r" % kept)
        # In a new run, three lines up is the first line of the last run.
        rlwrap_session(vemo, hist, [(UP * 3, b"3")])


# --- runner ----------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--vemo", required=True, help="the vemo binary")
    ap.add_argument("--expect-line-editing", choices=("yes", "no", "auto"),
                    default="auto")
    opts = ap.parse_args()
    vemo = os.path.abspath(opts.vemo)
    if not os.access(vemo, os.X_OK):
        print("cannot run %s" % opts.vemo)
        print("0 passed, 1 failed")
        return 1

    editing = {"yes": True, "no": False}.get(opts.expect_line_editing)
    if editing is None:
        editing = detect_line_editing(vemo)
        print("# line editing %s" % ("detected" if editing else "not detected"))
    Run.editor = editing

    tests = []
    for name, args, first, steps in TERMINAL_CASES:
        tests.append(("terminal transcript: " + name,
                      lambda a=args, f=first, s=steps:
                      terminal_transcript(vemo, a, f, s) if not editing
                      else skip("a line editor does its own echo")))
        tests.append(("terminal, stdout on a pipe: " + name,
                      lambda a=args, f=first, s=steps:
                      terminal_streams(vemo, a, f, s)))
    for name, args, first, steps in PIPE_CASES:
        tests.append(("pipe driver: " + name,
                      lambda a=args, f=first, s=steps:
                      pipe_driver(vemo, a, f, s)))
    if editing:
        tests.append(("line editing: recall, cursor keys, Ctrl-A/E/U/R, "
                      "Ctrl-D", lambda: line_editing(vemo)))
        for loc in LOCALES:
            tests.append(("line editing: Tab, bytes 128-255 and other keys "
                          "reach the calculator (%s)" % loc,
                          lambda l=loc: typed_bytes(vemo, l)))
        for name, batches, out, shown in CTRL_D_CASES:
            tests.append(("line editing: Ctrl-D " + name,
                          lambda b=batches, o=out, t=shown:
                          ctrl_d(vemo, b, o, t)))
        tests.append(("line editing: Ctrl-D the instant a result appears "
                      "(%d tries)" % RACE_TRIES, lambda: ctrl_d_race(vemo)))
        tests.append(("line editing: keys typed while results are written "
                      "arrive whole", lambda: typed_while_busy(vemo)))
        for name, keys, result in LONG_LINE_CASES:
            tests.append(("line editing: a line longer than the screen: " + name,
                          lambda k=keys, r=result: long_line(vemo, k, r)))
        tests.append(("line editing: the terminal's mode changed by another "
                      "program between two lines", lambda: mode_changed_between_lines(vemo)))
        for name, preexec, disturb in MID_LINE:
            tests.append(("line editing: " + name,
                          lambda p=preexec, d=disturb: mid_line(vemo, p, d)))
        tests.append(("line editing: an unknown TERM gives no warning",
                      lambda: unknown_terminal(vemo)))
        for name, keys, sig, status in ENDINGS:
            tests.append(("line editing: the terminal's mode comes back "
                          "after " + name,
                          lambda k=keys, g=sig, c=status:
                          ending(vemo, k, g, c)))
        tests.append(("line editing: the terminal's mode comes back while "
                      "suspended", lambda: suspended(vemo)))
    else:
        tests.append(("plain reader: editing keys reach the calculator",
                      lambda: plain_reader_survives_keys(vemo)))
    tests.append(("a failed read of the terminal is a read failure",
                  lambda: read_failure(vemo)))
    tests.append(("rlwrap -a -H FILE keeps a history between runs",
                  lambda: rlwrap_history(vemo)))

    passed = failed = 0
    for name, test in tests:
        try:
            test()
        except Skip as e:
            print("skip %s (%s)" % (name, e))
            continue
        except Failure as e:
            failed += 1
            print("FAIL %s\n     %s" % (name, e))
            continue
        passed += 1
        print("ok   %s" % name)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


def skip(why):
    raise Skip(why)


if __name__ == "__main__":
    sys.exit(main())
