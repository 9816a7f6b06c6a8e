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
import subprocess
import sys
import tempfile
import termios
import time

TIMEOUT = 5.0  # seconds for any single wait; a hang fails the case
SETTLE = 0.3   # after the exit: time for stray bytes still on their way

EOF = object()  # stands for the terminal's end-of-file character

ENTER = b"\r"
UP, LEFT = b"\x1b[A", b"\x1b[D"
BACKSPACE = b"\x7f"
CTRL_A, CTRL_D, CTRL_E, CTRL_U = b"\x01", b"\x04", b"\x05", b"\x15"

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
]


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

    def __init__(self, vemo, args, layout, echo=True):
        self.master = self.slave = None
        self.eof_key = CTRL_D
        # A known terminal type, and no personal key map of an editor.
        env = dict(os.environ, TERM="xterm",
                   INPUTRC=os.devnull, EDITRC=os.devnull)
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
        out = self.slave if layout == "tty" else subprocess.PIPE
        self.proc = subprocess.Popen(
            [vemo] + args, stdin=self.slave, stdout=out, stderr=self.slave,
            env=env, start_new_session=True, preexec_fn=take_terminal)
        self.term = Stream(self.master, "terminal")
        self.out = (self.term if layout == "tty"
                    else Stream(self.proc.stdout.fileno(), "stdout"))
        self.err = self.term

    # Set when vemo reads the terminal through a line editor.  The editor
    # puts the terminal into raw mode only while it reads a line; keys typed
    # before that are taken by the terminal's own line discipline (a Ctrl-D
    # there is lost when the mode changes), so, like a person who waits for
    # the prompt, each batch of keys waits until the editor is reading.
    editor = False

    def wait_for_editor(self):
        deadline = time.monotonic() + TIMEOUT
        while termios.tcgetattr(self.slave)[3] & termios.ICANON:
            if time.monotonic() > deadline:
                raise Failure("the line editor never started reading")
            time.sleep(0.005)

    def send(self, keys):
        if keys is EOF:
            keys = self.eof_key
        if self.master is not None and Run.editor:
            self.wait_for_editor()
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


def take_terminal():
    """In the child: make stdin its controlling terminal, as a shell would."""
    try:
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    except OSError:
        pass


def check_end(run, want_out=b"\r"):
    """vemo has been sent its end of input: it writes "\r" and exits 0."""
    code = run.status()
    if run.out is not getattr(run, "term", None):
        rest = run.out.rest()
        if rest != want_out:
            raise Failure("stdout at the end: expected %r, got %r"
                          % (want_out, rest))
    else:
        run.out.expect(want_out)
    if run.master is not None:
        time.sleep(SETTLE)
        rest = run.terminal_rest()
        if run.out is run.term and rest:
            raise Failure("terminal after the end: unexpected %r" % rest)
    if code != 0:
        raise Failure("exit status %d, expected 0" % code)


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
    prompt and echo stay off stdout, which carries only the results."""
    run = Run(vemo, [], "tty+pipe")
    try:
        run.term.expect_prompt(b"d ")
        for keys, result, prompt in EDITING_STEPS:
            run.send(keys)
            run.out.expect(result)
            run.term.expect_prompt(prompt)
        run.send(CTRL_D)
        check_end(run)
    finally:
        run.close()


def plain_reader_survives_keys(vemo):
    """Without an editor the key sequences reach the calculator as they
    are; each line still gets its output and Ctrl-D still ends the run."""
    run = Run(vemo, [], "tty+pipe")
    try:
        run.term.expect_prompt(b"d ")
        for keys, _, _ in EDITING_STEPS:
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
        tests.append(("line editing: recall, cursor keys, Ctrl-A/E/U, Ctrl-D",
                      lambda: line_editing(vemo)))
    else:
        tests.append(("plain reader: editing keys reach the calculator",
                      lambda: plain_reader_survives_keys(vemo)))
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
