#!/usr/bin/env python3
"""vemo at a terminal and behind an interactive pipe driver.

    python3 tests/pty/run.py --vemo PATH [--only TEXT] [--part K/N]

Each case starts vemo on a pseudo-terminal or on pipes and types at it.
What vemo writes to the terminal is fed into a VT100 emulator (pyte), and
the screen's rows and its cursor are compared with what the user must see;
standard output, the exit status and the terminal's mode are compared too.
A case waits for each result before it goes on, so a program that holds a
result back until it has read more input fails on a timeout instead of
hanging the run.  The last line of the report is "N passed, N failed"; the
exit status is 1 when something failed, 77 (skipped) when nothing failed
but a tool that some cases need is missing (pyte: all of them; rlwrap: its
case), and 0 otherwise.  --part K/N runs the K-th of N parts of the cases
(every N-th case from the K-th on), so that CTest can run the parts at the
same time: most of a case's time is spent waiting for the screen to settle.

The cases cover the line editor's display (UTF-8, wide and combining
characters, bytes that are no UTF-8, Tab, lines that wrap), every editing
key in its common forms, history and its search, the signal keys with isig
on and off, suspension with and without job control, window changes,
windows from 1x1 to 65535x65535 under a 64 MB address-space limit, pastes
with and without bracketed paste, the terminal's mode given back on every
way out (crash signals included), the plain reader for TERM=dumb, and that
the editor delivers the bytes typed (Tab, bytes 128-255 and control
characters that are no editing key).

Needs pyte (on Debian: apt-get install python3-pyte).
"""

import argparse
import errno
import fcntl
import os
import pty
import resource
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
import unicodedata

# The tests leave no bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vt import pyte  # noqa: E402  (None when it is missing)
TIMEOUT = 5.0  # seconds for any single wait; a hang fails the case
SETTLE = 0.3   # after the exit: time for stray bytes still on their way

EOF = object()  # stands for the terminal's end-of-file character

ENTER = b"\r"
UP, DOWN, LEFT, RIGHT = b"\x1b[A", b"\x1b[B", b"\x1b[D", b"\x1b[C"
BACKSPACE, ESC = b"\x7f", b"\x1b"
CTRL_A, CTRL_B, CTRL_D, CTRL_E, CTRL_F = b"\x01", b"\x02", b"\x04", b"\x05", b"\x06"
CTRL_G, CTRL_H, CTRL_K, CTRL_L, CTRL_N = b"\x07", b"\x08", b"\x0b", b"\x0c", b"\x0e"
CTRL_O, CTRL_P, CTRL_R, CTRL_T, CTRL_U = b"\x0f", b"\x10", b"\x12", b"\x14", b"\x15"
CTRL_V, CTRL_W, CTRL_Y = b"\x16", b"\x17", b"\x19"
CTRL_C, CTRL_Z, CTRL_BACKSLASH = b"\x03", b"\x1a", b"\x1c"
PASTE_BEGIN, PASTE_END = b"\x1b[200~", b"\x1b[201~"
# After a case's keys: the cursor to the end, the line erased, the input
# ended.
CLEAR_AND_END = CTRL_E + CTRL_U + CTRL_D

# Every prompt vemo can show: one mode letter and a space.
PROMPTS = (b"B ", b"O ", b"D ", b"X ", b"b ", b"o ", b"d ", b"x ", b"f ")

# Control sequences a line editor may write around its prompt.
ESCAPES = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]|\x1b[=>]")


# --- cases -----------------------------------------------------------------

# The plain reader at a terminal (TERM=dumb).  Each case: options, the prompt shown before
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
    # Escape sequences of the old editor library that were off (a repeat
    # count, its command line, its copy of the previous word): unbound
    # Alt keys, consumed whole.
    (b"\x1b3f" + ENTER, b"f\n", b"x "),
    (b"\x1bx1" + ENTER, b"1\n", b"x "),
    (b"7 #x" + b"\x1b\x1f" * 12 + ENTER, b"7\n", b"x "),
]

# Lines typed at the editor, each ended by Enter.  Each must give what the
# same bytes give on a pipe: the editor changes only its editing keys.  A
# pair is the keys and the line they make (a quoted key is the key alone).
TYPED_LINES = [
    b"1\t2",              # Tab is a blank: two numbers, not 12
    b"$a\xe9=1",          # bytes 128-255 are characters of their own
    b"7\x80",
    b"\xc3\xa9+1",        # UTF-8 text is its bytes
    b"5\xe2\xc4\xff",     # bytes that do not make UTF-8
    b"1\x182", b"1\x1d2", b"1\x1e2", b"1\x1f2",  # ^X ^] ^^ ^_
    # ^G (which leaves a search, and does nothing outside one), ^L ^O ^T,
    # quoted with ^V
    (b"1\x16\x072", b"1\x072"),
    (b"1\x16\x0c2", b"1\x0c2"), (b"1\x16\x0f2", b"1\x0f2"),
    (b"1\x16\x142", b"1\x142"),
    # CR, ^C and Escape, quoted
    (b"1\x16\r2", b"1\r2"), (b"1\x16\x032", b"1\x032"), (b"1\x16\x1b2", b"1\x1b2"),
]

LOCALES = ("C", "C.UTF-8")

# What the user sees.  Each case: name, options, the window (columns, rows),
# batches of keys (typed one after the other, the screen left to settle
# between them), the screen's rows from the top (the rows after them must
# be empty), the cursor (column, row), and stdout up to the end.  Standard
# output is a pipe, so the screen shows only what the editor draws.  After
# the check, the line is erased and the input ended with Ctrl-D.
WIDE = "\u65e5\u672c".encode()        # two East Asian wide characters
E_ACUTE = "e\u0301".encode()          # e and a combining acute accent
N20 = b"1+" * 15 + b"1"               # 31 characters
SCREEN_CASES = [
    ("ASCII", [], (80, 24), [b"1+2"], ["d 1+2"], (5, 0), b""),
    ("a character of two bytes", [], (80, 24), ["1 # caf\u00e9".encode()],
     ["d 1 # caf\u00e9"], (10, 0), b""),
    ("wide characters take two columns each", [], (80, 24), [b"1 # " + WIDE],
     ["d 1 # " + WIDE.decode()], (10, 0), b""),
    ("a combining mark takes none", [], (80, 24), [b"1 # " + E_ACUTE + b"x"],
     ["d 1 # " + E_ACUTE.decode() + "x"], (8, 0), b""),
    ("a byte that is no UTF-8 is shown as \\xNN, one unit",
     [], (80, 24), [b"1 #\xff2", LEFT, LEFT, b"3"], ["d 1 #3\\xff2"], (6, 0), b""),
    ("e with two combining marks is one unit", [], (80, 24),
     [b"1 #" + E_ACUTE + b"\xcc\x82", LEFT, b"x"], ["d 1 #x" + E_ACUTE.decode() + "\u0302"], (6, 0), b""),
    ("Tab goes to the next tab stop", [], (80, 24), [b"1\t2"], ["d 1     2"], (9, 0), b""),
    ("a control character is shown as ^X", [], (80, 24), [b"1" + CTRL_V + CTRL_L + b"2"],
     ["d 1^L2"], (6, 0), b""),
    ("a line wraps at 20 columns", [], (20, 6), [N20],
     ["d " + "1+" * 9, "1+" * 6 + "1"], (13, 1), b""),
    ("a line that fills its row puts the cursor on the next one", [], (20, 6),
     [b"1+" * 9], ["d " + "1+" * 9], (0, 1), b""),
    ("the cursor moved back over a row boundary", [], (20, 6), [N20, LEFT * 16],
     ["d " + "1+" * 9, "1+" * 6 + "1"], (17, 0), b""),
    ("the cursor moved to the start of a wrapped line and back", [], (20, 6),
     [N20, CTRL_A, b"9", CTRL_E, b"0"],
     ["d 9" + "1+" * 8 + "1", "+" + "1+" * 6 + "10"], (15, 1), b""),
    ("a line wraps at 80 columns", [], (80, 24), [b"1+" * 50 + b"1"],
     ["d " + "1+" * 39, "+".join("1" * 12)], (23, 1), b""),
    ("a wide character that does not fit on the row goes to the next",
     [], (10, 6), [b"1 #abcd" + WIDE], ["d 1 #abcd", WIDE.decode()], (4, 1), b""),
    ("Enter leaves the line and begins a new row", [], (80, 24),
     [b"1+2" + ENTER], ["d 1+2", "d"], (2, 1), b"3\n"),
    ("Ctrl-L clears the screen and draws the line at the top", [], (80, 24),
     [b"1" + ENTER, b"2" + ENTER, b"3+4" + CTRL_L], ["d 3+4"], (5, 0), b"1\n2\n"),
    ("Ctrl-T transposes characters, not bytes", [], (80, 24),
     ["7 # a\u00e9".encode() + CTRL_T], ["d 7 # \u00e9a"], (8, 0), b""),
    ("Ctrl-C on a line that holds something gives a fresh prompt", [], (80, 24),
     [b"1+2", CTRL_C], ["d 1+2^C", "d"], (2, 1), b""),
    ("with -p there is no prompt", ["-p"], (80, 24), [b"1+2" + ENTER + b"4"],
     ["1+2", "4"], (1, 1), b"3\n"),
    ("a paste of lines: each line end is Enter, CR LF is one", [], (80, 24),
     [PASTE_BEGIN + b"1\r\n2\r3" + PASTE_END], ["d 1", "d 2", "d 3"], (3, 2), b"1\n2\n"),
    ("an unknown escape sequence leaves nothing", [], (80, 24),
     [b"1\x1b[1;5P\x1b[99~\x1b[5;3~\x1bOZ2"], ["d 12"], (4, 0), b""),
]

# The keys.  Each case: name, batches of keys (the last ends the line), and
# the result it gives.  Lines typed before (1+2, then 5) are in the history.
HISTORY = [(b"1+2", b"3\n"), (b"5", b"5\n")]
KEY_CASES = [
    ("Left", [b"1+23", LEFT, b"0" + ENTER], b"1+203"),
    ("Left, SS3 form", [b"1+23", b"\x1bOD", b"0" + ENTER], b"1+203"),
    ("Right", [b"1+23", LEFT * 2, RIGHT, b"0" + ENTER], b"1+203"),
    ("Right, SS3 form", [b"1+23", LEFT * 2, b"\x1bOC", b"0" + ENTER], b"1+203"),
    ("Ctrl-B and Ctrl-F", [b"2+3", CTRL_B * 2 + CTRL_F, b"0" + ENTER], b"2+03"),
    ("Home", [b"2+3", b"\x1b[H", b"1" + ENTER], b"12+3"),
    ("Home, SS3 form", [b"2+3", b"\x1bOH", b"1" + ENTER], b"12+3"),
    ("Home, \\e[1~", [b"2+3", b"\x1b[1~", b"1" + ENTER], b"12+3"),
    ("Home, \\e[7~", [b"2+3", b"\x1b[7~", b"1" + ENTER], b"12+3"),
    ("Ctrl-A", [b"2+3", CTRL_A, b"1" + ENTER], b"12+3"),
    ("End", [b"2+3", CTRL_A + b"\x1b[F", b"0" + ENTER], b"2+30"),
    ("End, SS3 form", [b"2+3", CTRL_A + b"\x1bOF", b"0" + ENTER], b"2+30"),
    ("End, \\e[4~", [b"2+3", CTRL_A + b"\x1b[4~", b"0" + ENTER], b"2+30"),
    ("End, \\e[8~", [b"2+3", CTRL_A + b"\x1b[8~", b"0" + ENTER], b"2+30"),
    ("Ctrl-E", [b"2+3", CTRL_A + CTRL_E, b"0" + ENTER], b"2+30"),
    ("Alt-B", [b"11+22+33", b"\x1bb", b"9" + ENTER], b"11+22+933"),
    ("Alt-B twice", [b"11+22+33", b"\x1bb\x1bb", b"9" + ENTER], b"11+922+33"),
    ("Ctrl-Left", [b"11+22+33", b"\x1b[1;5D", b"9" + ENTER], b"11+22+933"),
    ("Alt-Left", [b"11+22+33", b"\x1b[1;3D", b"9" + ENTER], b"11+22+933"),
    ("Alt-F", [b"11+22+33", CTRL_A + b"\x1bf", b"9" + ENTER], b"119+22+33"),
    ("Ctrl-Right", [b"11+22+33", CTRL_A + b"\x1b[1;5C", b"9" + ENTER], b"119+22+33"),
    ("Alt-Right", [b"11+22+33", CTRL_A + b"\x1b[1;3C", b"9" + ENTER], b"119+22+33"),
    ("Backspace (DEL)", [b"1+23", BACKSPACE + ENTER], b"1+2"),
    ("Backspace (^H)", [b"1+23", CTRL_H + ENTER], b"1+2"),
    ("Backspace after a wide character", [b"1 #" + WIDE, BACKSPACE, b"2" + ENTER],
     b"1 #\xe6\x97\xa52"),
    ("Backspace over a byte that is no UTF-8", [b"1 #\xe6\x97", BACKSPACE + ENTER],
     b"1 #\xe6"),
    ("Delete", [b"1+23", LEFT + b"\x1b[3~" + ENTER], b"1+2"),
    ("Ctrl-W", [b"2* 34", CTRL_W, b"5" + ENTER], b"2* 5"),
    ("Alt-Backspace", [b"2*34", b"\x1b\x7f", b"5" + ENTER], b"2*5"),
    ("Alt-D", [b"34*2", CTRL_A + b"\x1bd", b"5" + ENTER], b"5*2"),
    ("Ctrl-K", [b"12*34", LEFT * 3 + CTRL_K, b"+1" + ENTER], b"12+1"),
    ("Ctrl-U at the end", [b"99", CTRL_U, b"7" + ENTER], b"7"),
    ("Ctrl-U in the middle", [b"12+34", LEFT * 2 + CTRL_U + ENTER], b"34"),
    ("Ctrl-Y yanks what Ctrl-K killed", [b"+34", CTRL_A + CTRL_K, b"12" + CTRL_Y + ENTER],
     b"12+34"),
    ("Ctrl-Y yanks what Ctrl-W killed", [b"5 7", CTRL_W + b"+", CTRL_Y + ENTER], b"5 +7"),
    ("Ctrl-T", [b"12+3", LEFT * 2 + CTRL_T + ENTER], b"1+23"),
    ("Ctrl-T at the end", [b"13+", CTRL_T, b"2" + ENTER], b"1+32"),
    ("Ctrl-V then Ctrl-M inserts a CR", [b"1", CTRL_V + b"\r", b"2" + ENTER], b"1\r2"),
    ("Ctrl-V then Tab", [b"1", CTRL_V + b"\t", b"2" + ENTER], b"1\t2"),
    ("Ctrl-V then Ctrl-C", [b"1", CTRL_V + CTRL_C, b"2" + ENTER], b"1\x032"),
    ("Ctrl-L keeps the line", [b"1+2", CTRL_L, b"0" + ENTER], b"1+20"),
    ("Up", [UP + UP + ENTER], b"1+2"),
    ("Up, SS3 form", [b"\x1bOA\x1bOA" + ENTER], b"1+2"),
    ("Down", [UP + UP, DOWN + ENTER], b"5"),
    ("Down, SS3 form", [UP + UP, b"\x1bOB" + ENTER], b"5"),
    ("Ctrl-P and Ctrl-N", [CTRL_P * 2 + CTRL_N + ENTER], b"5"),
    ("Down past the newest line gives back the line being typed",
     [b"7", UP, DOWN + ENTER], b"7"),
    ("a recalled line is edited", [UP + UP, b"0" + ENTER], b"1+20"),
    ("Ctrl-R", [CTRL_R, b"1+", ENTER], b"1+2"),
    ("Ctrl-R, then editing the line found (the cursor at the match)",
     [CTRL_R + b"1+", RIGHT + b"0" + ENTER], b"10+2"),
    ("Ctrl-G leaves the search", [b"7", CTRL_R + b"1+", CTRL_G, ENTER], b"7"),
    ("Escape leaves the search", [b"7", CTRL_R + b"1+", ESC, ENTER], b"7"),
    ("Ctrl-R with no match", [b"7", CTRL_R + b"zz", CTRL_G, ENTER], b"7"),
    ("Enter is CR or LF", [b"1+1\n"], b"1+1"),
    ("a lone Escape inserts nothing", [b"1", ESC, b"2" + ENTER], b"12"),
    ("a bracketed paste into the middle of the line", [b"12", LEFT,
     PASTE_BEGIN + b"00" + PASTE_END, ENTER], b"1002"),
    ("an Enter inside a bracketed paste ends the line, the rest goes on",
     [PASTE_BEGIN + b"1+1\r2" + PASTE_END, b"0" + ENTER], b"1+1\n20"),
    ("an unbracketed paste of lines", [b"1+1\r2+2\r3+3\r"], b"1+1\n2+2\n3+3"),
    ("Ctrl-O (the hint key) inserts nothing", [b"1", CTRL_O, b"2" + ENTER], b"12"),
    ("Ctrl-C throws the line away", [b"1+2", CTRL_C, b"4" + ENTER], b"4"),
]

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
    if where in ("fg", "shell"):
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)
        os.tcsetpgrp(0, os.getpgrp())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    else:
        signal.signal(signal.SIGTTIN, signal.SIG_IGN)
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.execv(argv[0], argv)
os.write(report, b"pid %d\n" % pid)
if where == "shell":
    # As a shell: the terminal taken back when the job stops, and SIGUSR1
    # stands for the command fg.
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    def fg(*_):
        os.tcsetpgrp(0, pid)
        os.killpg(pid, signal.SIGCONT)
    signal.signal(signal.SIGUSR1, fg)
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        if where == "shell":
            os.tcsetpgrp(0, os.getpgrp())
        os.write(report, b"stopped\n")
    else:
        os.write(report, b"exit %d\n" % os.waitstatus_to_exitcode(status))
        break
"""


# --- plumbing --------------------------------------------------------------

class Failure(Exception):
    pass


class Skip(Exception):
    """A case that does not apply to this build (the sanitizers' own signal
    handlers)."""


class Missing(Skip):
    """A case whose tool is not installed: the run reports itself skipped."""


class Stream:
    """What one descriptor has delivered so far, and how much of it the
    case has already matched."""

    def __init__(self, fd, name, size=None):
        self.fd, self.name = fd, name
        self.data, self.pos, self.eof = b"", 0, False
        # A terminal's bytes also go to a screen of their own, on which a
        # prompt is looked for as the user sees it: the hint row under the
        # line is drawn after the prompt and the cursor moved back.
        self.screen = None
        if size is not None:
            self.screen = pyte.Screen(*size)
            self.screen_feed = pyte.ByteStream(self.screen)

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
        if self.screen is not None:
            self.screen_feed.feed(chunk)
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
        """Wait until the terminal's last line shows just the prompt, or, on
        a terminal, the cursor's row holds the prompt and nothing else and
        the cursor stands after it (the hint row's tip under the first
        prompt is drawn after the prompt, and the cursor moved back)."""
        def done(got):
            if last_line(got) == prompt:
                return True
            if self.screen is None or not got:
                return False
            cursor = self.screen.cursor
            row = self.screen.display[cursor.y].rstrip()
            return row == prompt.decode().rstrip() and cursor.x == len(prompt)
        self.wait(done, "the prompt %r on a line of its own" % prompt)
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
    stdout a pipe; "tty+closed" starts it with stdout closed; "pipes" uses
    a pipe for each.  size is the window's (columns, rows); lflag_off the
    local modes turned off before the start (stty -isig), cc the special
    characters set then (stty intr ^X); nonblocking
    leaves the terminal non-blocking; limit_as is an address-space limit
    in bytes.  With TERM=dumb (or editor=False) no editor is expected."""

    def __init__(self, vemo, args, layout, echo=True, env=None,
                 preexec=None, job=None, size=(80, 24), lflag_off=0, cc=None,
                 nonblocking=False, limit_as=None, editor=True):
        self.master = self.slave = None
        self.report = None
        self.eof_key = CTRL_D
        self.editor_ready = False
        self.editor = editor and (env or {}).get("TERM") != "dumb"
        self.size = size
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
                    struct.pack("HHHH", size[1], size[0], 0, 0))
        attrs = termios.tcgetattr(self.slave)
        if not echo:
            # The terminal then shows vemo's bytes and nothing else.
            attrs[3] &= ~(termios.ECHO | termios.ECHONL)
            attrs[1] &= ~termios.OPOST
        attrs[3] &= ~lflag_off
        for index, key in (cc or {}).items():
            attrs[6][index] = key
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        if nonblocking:
            os.set_blocking(self.slave, False)
        self.eof_key = attrs[6][termios.VEOF]
        self.initial_mode = termios.tcgetattr(self.slave)
        out = {"tty": self.slave, "tty+pipe": subprocess.PIPE}.get(layout)
        cmd, fds = [vemo] + args, ()
        if job:
            report, w = os.pipe()
            cmd = [sys.executable, "-c", JOB_SHELL, job, str(w)] + cmd
            fds, preexec = (w,), os.setsid
        first = preexec or take_terminal

        def child():
            first()
            # No core file from a case that ends by a signal.
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            if limit_as:
                resource.setrlimit(resource.RLIMIT_AS, (limit_as, limit_as))
            if layout == "tty+closed":
                os.close(1)

        self.proc = subprocess.Popen(
            cmd, stdin=self.slave, stdout=out, stderr=self.slave,
            env=env, start_new_session=not job, pass_fds=fds,
            preexec_fn=child)
        if job:
            os.close(w)
            self.report = Stream(report, "job report")
            self.report.wait(lambda got: b"\n" in got, "the pid")
            first = self.report.pending().split(b"\n", 1)[0]
            self.pid = int(first.split()[1])
            self.report.pos += len(first) + 1
        self.term = Stream(self.master, "terminal", size)
        self.out = (Stream(self.proc.stdout.fileno(), "stdout")
                    if self.proc.stdout else self.term)
        self.err = self.term

    # The editor holds the terminal in its own mode from its start to the
    # end of the run; keys typed before it starts are taken by the
    # terminal's line discipline (which turns a Ctrl-D into a byte of its
    # own), so the first keys wait until the editor has taken the terminal.

    def wait_for_editor(self):
        deadline = time.monotonic() + TIMEOUT
        while termios.tcgetattr(self.slave)[3] & termios.ICANON:
            if time.monotonic() > deadline:
                raise Failure("the line editor never took the terminal")
            time.sleep(0.005)

    def send(self, keys):
        if keys is EOF:
            keys = self.eof_key
        if self.master is not None and self.editor and not self.editor_ready:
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

    def hint_off(self):
        """The editor's screen cases watch the line alone: the hint row
        (tests/hint has its cases) is turned off by its key before the
        first key of the case, which also takes the first prompt's tip
        away."""
        self.send(CTRL_O)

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

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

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

DUMB = {"TERM": "dumb"}


def terminal_transcript(vemo, args, first, steps):
    """The plain reader (TERM=dumb): all three streams on one terminal that
    does not echo, so the terminal shows exactly what vemo writes, in the
    order it writes it."""
    with Run(vemo, args, "tty", echo=False, env=DUMB) as run:
        run.term.expect(first)
        for keys, result, prompt in steps:
            run.send(keys)
            run.term.expect(result + prompt)
        run.send(EOF)
        check_end(run)


def terminal_streams(vemo, args, first, steps, env=None):
    """stdin and stderr on an echoing terminal, stdout on a pipe: results
    must reach stdout alone and the prompt must stand on the terminal."""
    with Run(vemo, args, "tty+pipe", env=env) as run:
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


def pipe_driver(vemo, args, first, steps):
    with Run(vemo, args, "pipes") as run:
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


def line_editing(vemo):
    """stdin and stderr on the terminal, stdout on a pipe: the editor's
    prompt and echo stay off stdout, which carries only the results.  The
    terminal stays in the editor's mode between lines, and the Ctrl-D that
    ends the run is not echoed."""
    with Run(vemo, [], "tty+pipe") as run:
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
    typed = [t if isinstance(t, tuple) else (t, t) for t in TYPED_LINES]
    results, diagnostics = reference(vemo, [line for _, line in typed])
    if len(results) != len(typed):
        raise Failure("reference on a pipe: %d result lines for %d lines"
                      % (len(results), len(typed)))
    with Run(vemo, [], "tty+pipe", env={"LC_ALL": locale, "LANG": locale}) as run:
        run.term.expect_prompt(b"d ")
        for (keys, _), result in zip(typed, results):
            run.send(keys + ENTER)
            run.out.expect(result)
        run.send(CTRL_D)
        check_end(run)
        expect_in_order(run.term.data, diagnostics, "diagnostics")


def ctrl_d(vemo, batches, want_out, want_shown):
    with Run(vemo, [], "tty+pipe") as run:
        run.term.expect_prompt(b"d ")
        for keys in batches:
            run.send(keys)
            time.sleep(0.05)  # one batch after the other, as typed
        check_end(run, want_out)
        if want_shown:
            expect_in_order(run.term.data, [want_shown], "Ctrl-D")


def ctrl_d_race(vemo):
    """A Ctrl-D typed the instant a result appears, before the editor reads
    again, still ends the run; tried many times, as it is a race."""
    for i in range(RACE_TRIES):
        with Run(vemo, [], "tty+pipe") as run:
            try:
                run.term.expect_prompt(b"d ")
                run.send(b"1+2" + ENTER)
                run.out.expect(b"3\n")
                run.send(CTRL_D)
                check_end(run)
            except Failure as e:
                raise Failure("try %d of %d: %s" % (i + 1, RACE_TRIES, e))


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
    with Run(vemo, [], "tty+pipe") as run:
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
    with Run(vemo, [], "tty+pipe") as run:
        run.term.expect_prompt(b"d ")
        type_long(run, keys + ENTER + CTRL_D, result)
        check_end(run)


def mode_changed_between_lines(vemo):
    """Another program sets the terminal to its line mode, with ^K as the
    literal-next character, between two lines: the editor's keys stay as
    they are (^K kills to the end of the line), and a line longer than the
    screen can still be edited at its end."""
    with Run(vemo, [], "tty+pipe") as run:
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


def ignore_sigint():
    take_terminal()
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def new_window_size(run):
    """The kernel tells the terminal's foreground of it with SIGWINCH."""
    fcntl.ioctl(run.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))


# What happens while a line is typed: the name, how vemo is started, what
# is done.  The line must come through whole: 1+2, then +3, gives 6.
MID_LINE = [
    ("Ctrl-C with SIGINT ignored on an empty line does nothing", ignore_sigint,
     lambda run: run.send(CTRL_U + CTRL_C + b"1+2")),
    ("a new window size interrupts no read for good", None, new_window_size),
    ("SIGCONT interrupts no read for good", None,
     lambda run: run.proc.send_signal(signal.SIGCONT)),
]


def mid_line(vemo, preexec, disturb):
    with Run(vemo, [], "tty+pipe", preexec=preexec) as run:
        run.term.expect_prompt(b"d ")
        run.send(b"1+2")
        run.term.wait(lambda got: last_line(got).endswith(b"1+2"), "the echo of 1+2")
        disturb(run)
        time.sleep(0.1)
        run.send(b"+3" + ENTER)
        run.out.expect(b"6\n")
        run.send(CTRL_D)
        check_end(run)


def unknown_terminal(vemo):
    """An unknown TERM: no warning of the editor, and lines still work."""
    with Run(vemo, [], "tty+pipe", env={"TERM": "vemo-no-such-terminal"}) as run:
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


def suspended(vemo):
    """Ctrl-Z: while vemo is stopped the terminal has its own mode; when it
    goes on, the editor's again, and the line typed before is still there."""
    with Run(vemo, [], "tty+pipe", job="fg") as run:
        run.term.expect_prompt(b"d ")
        run.send(b"1+")
        run.term.wait(lambda got: last_line(got).endswith(b"1+"), "the echo of 1+")
        run.send(CTRL_Z)
        run.report.expect(b"stopped\n")
        run.expect_own_mode("while suspended")
        run.term.wait(lambda got: not paste_mode(got), "bracketed paste off")
        os.kill(run.pid, signal.SIGCONT)
        run.wait_for_editor()
        # The hint row may follow the redrawn line at once.
        run.term.wait(lambda got: paste_mode(got) and
                      b"d 1+" in ESCAPES.sub(b"", got[got.rfind(b"\x1b[?2004h"):]),
                      "bracketed paste on and the line drawn again")
        run.send(b"2" + ENTER)
        run.out.expect(b"3\n")
        run.send(CTRL_D)
        run.report.expect(b"exit 0\n")
        run.expect_own_mode("after the end")


def read_failure(vemo):
    """A read of the terminal that fails (EIO, in the background) is a read
    failure: its message, status 2, and the terminal's own mode back."""
    with Run(vemo, [], "tty+pipe", job="bg") as run:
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


# Ways a run ends: the keys or the signal, and the exit status.
ENDINGS = [
    ("the end of the input", CTRL_D, None, 0),
    ("command q", b"q" + ENTER, None, 0),
    ("Ctrl-C", CTRL_C, None, -signal.SIGINT),
    ("Ctrl-\\", CTRL_BACKSLASH, None, -signal.SIGQUIT),
    ("SIGTERM", None, signal.SIGTERM, -signal.SIGTERM),
    ("SIGHUP", None, signal.SIGHUP, -signal.SIGHUP),
]


def ending(vemo, keys, sig, want_status):
    """However the run ends, the terminal gets its own mode back."""
    with Run(vemo, [], "tty+pipe") as run:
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
        time.sleep(SETTLE)
        run.terminal_rest()
        if paste_mode(run.term.data):
            raise Failure("bracketed paste is still on")


def plain_reader_survives_keys(vemo):
    """Without an editor (TERM=dumb) the key sequences reach the calculator
    as they are; each line still gets its output and Ctrl-D still ends the
    run, and the terminal stays in its line mode."""
    with Run(vemo, [], "tty+pipe", env=DUMB) as run:
        run.term.expect_prompt(b"d ")
        for keys, _, _ in EDITING_STEPS:
            if b"\x00" in keys:
                continue  # the terminal ends the line there, and a zero byte the input
            run.send(keys)
            run.out.wait(lambda got: got.endswith(b"\n"),
                         "the output of %r" % keys)
            run.out.pos = len(run.out.data)
            if not run.mode()[3] & termios.ICANON:
                raise Failure("the terminal left its line mode")
        run.send(EOF)
        code = run.status()
        rest = run.out.rest()
        if not rest.endswith(b"\r"):
            raise Failure("stdout at the end: expected '\\r', got %r" % rest)
        if code != 0:
            raise Failure("exit status %d, expected 0" % code)


def rlwrap_session(vemo, hist, steps):
    """One run under rlwrap -H hist env TERM=dumb: steps of (keys, result
    shown), then q."""
    with Run("rlwrap", ["-H", hist, "env", "TERM=dumb", vemo], "tty") as run:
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


def rlwrap_history(vemo):
    """The manual page's way to a history file: rlwrap -H FILE env TERM=dumb vemo keeps
    the lines typed in one run, and the next run recalls them."""
    if not shutil.which("rlwrap"):
        raise Missing("rlwrap is not installed (Debian: apt-get install rlwrap)")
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


# --- the screen ------------------------------------------------------------

QUIET = 0.15  # no byte for this long: the screen has settled


class Screen:
    """What the user sees of a run's terminal: everything vemo wrote there,
    fed into a VT100 emulator."""

    def __init__(self, run):
        self.run = run
        self.screen = pyte.Screen(*run.size)
        self.stream = pyte.ByteStream(self.screen)
        self.fed = 0

    def settle(self):
        """Reads until vemo has written nothing for a while."""
        term = self.run.term
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline and term._read(
                min(deadline, time.monotonic() + QUIET)):
            pass
        self.stream.feed(term.data[self.fed:])
        self.fed = len(term.data)
        term.pos = len(term.data)

    def resize(self, columns, rows):
        self.settle()
        fcntl.ioctl(self.run.slave, termios.TIOCSWINSZ,
                    struct.pack("HHHH", rows, columns, 0, 0))
        self.screen.resize(rows, columns)
        self.run.size = (columns, rows)
        self.settle()

    def rows(self):
        # The emulator composes a combining mark with its base character.
        shown = [unicodedata.normalize("NFC", row.rstrip()) for row in self.screen.display]
        while shown and not shown[-1]:
            shown.pop()
        return shown

    def cursor(self):
        return (self.screen.cursor.x, self.screen.cursor.y)

    def expect(self, rows, cursor, what):
        self.settle()
        got_rows, got_cursor = self.rows(), self.cursor()
        rows = [unicodedata.normalize("NFC", row) for row in rows]
        if got_rows != rows or got_cursor != tuple(cursor):
            raise Failure("%s: the screen shows\n%s\n     cursor %r; expected\n%s\n"
                          "     cursor %r" % (what, show_rows(got_rows), got_cursor,
                                              show_rows(rows), tuple(cursor)))


def show_rows(rows):
    return "\n".join("     |%s|" % r for r in rows) or "     (empty)"


def type_batches(run, screen, batches):
    for keys in batches:
        run.send(keys)
        screen.settle()


def screen_case(vemo, args, size, batches, rows, cursor, want_out):
    with Run(vemo, args, "tty+pipe", size=size) as run:
        screen = Screen(run)
        run.wait_for_editor()
        run.hint_off()
        type_batches(run, screen, batches)
        screen.expect(rows, cursor, "after the keys")
        run.out.expect(want_out)
        if b"\x1b[3J" in run.term.data:
            raise Failure("the scrollback was cleared")
        run.send(CLEAR_AND_END)
        check_end(run)


def key_case(vemo, batches, line):
    """The history lines, then the keys: stdout is what a pipe gives for
    the same lines with `line` last."""
    lines = [h for h, _ in HISTORY] + line.split(b"\n")
    want, _ = reference(vemo, lines)
    with Run(vemo, [], "tty+pipe") as run:
        screen = Screen(run)
        run.wait_for_editor()
        for keys, result in HISTORY:
            run.send(keys + ENTER)
            run.out.expect(result)
        type_batches(run, screen, batches)
        run.send(CLEAR_AND_END)
        check_end(run, b"".join(want[len(HISTORY):]) + b"\r")


def resize_in_wrapped_line(vemo):
    """A window change while the cursor stands in the middle of a wrapped
    line: the line is drawn again for the new width with nothing garbled,
    narrower and then wider, and editing goes on at the cursor."""
    with Run(vemo, [], "tty+pipe", size=(40, 10)) as run:
        screen = Screen(run)
        run.wait_for_editor()
        run.hint_off()
        line = "1+" * 49 + "1"  # 99 characters, on three rows of 40
        type_batches(run, screen, [line.encode(), LEFT * 50])
        screen.expect(["d " + line[:38], line[38:78], line[78:]], (11, 1),
                      "before the window changes")
        screen.resize(20, 10)
        text = "d " + line
        rows = [text[i:i + 20] for i in range(0, len(text), 20)]
        # What the old rows left on the screen above the line does not
        # count; the line and everything under it do.
        got = screen.rows()
        at = len(got) - len(rows)
        if at < 0 or got[at:] != rows or screen.cursor() != (11, at + 2):
            raise Failure("after 40 to 20 columns the screen shows\n%s\n     cursor %r"
                          % (show_rows(got), screen.cursor()))
        screen.resize(100, 10)
        got = screen.rows()
        if got[-2:] != [text[:100], text[100:]] or screen.cursor() != (51, len(got) - 2):
            raise Failure("after 20 to 100 columns the screen shows\n%s\n     cursor %r"
                          % (show_rows(got), screen.cursor()))
        # The 25th 1, before the cursor, becomes a 2.
        run.send(b"0" + BACKSPACE + BACKSPACE + b"2" + ENTER)
        run.out.expect(b"51\n")
        run.send(CTRL_D)
        check_end(run)


def resize_keeps_earlier_results(vemo):
    """Earlier results above a wrapped line, and the window made wider and
    narrower in turn at a terminal that does not reflow: the results stay
    where they were, above the line, and the line is drawn whole for each
    width under them (rows of the old drawing may stay between: going up
    to the line's first row as this terminal keeps it would, at one that
    reflows, write over the results; tests/tmux has that side)."""
    with Run(vemo, [], "tty+pipe", size=(40, 14)) as run:
        screen = Screen(run)
        run.wait_for_editor()
        run.hint_off()
        earlier = ["d 1+1", "d 2+2", "d 3+3"]  # the results go to the pipe
        line = "1+" * 49 + "1"
        type_batches(run, screen, [b"1+1\r2+2\r3+3\r", line.encode(), LEFT * 5])
        text = "d " + line
        for width in (60, 25, 80, 33, 40):
            screen.resize(width, 14)
            got = screen.rows()
            want = [text[i:i + width] for i in range(0, len(text), width)]
            end = len(text) - 5
            if (got[:3] != earlier or got[-len(want):] != want
                    or screen.cursor() != (end % width, len(got) - len(want) + end // width)):
                raise Failure("after %d columns the screen shows\n%s\n     cursor %r"
                              % (width, show_rows(got), screen.cursor()))
        run.send(ENTER)
        run.out.expect(b"2\n4\n6\n50\n")
        run.send(CTRL_D)
        check_end(run)


def paste_mode(data):
    """Whether bracketed paste is on after the bytes data wrote."""
    on, off = data.rfind(b"\x1b[?2004h"), data.rfind(b"\x1b[?2004l")
    return on > off


def signal_keys_off(vemo):
    """With isig off (stty -isig before the start) Ctrl-C, Ctrl-\\ and
    Ctrl-Z are plain characters, as they are at the terminal itself."""
    lines = [b"1\x032", b"1\x1c2", b"1\x1a2", b"\x03"]
    want, _ = reference(vemo, lines)
    with Run(vemo, [], "tty+pipe", lflag_off=termios.ISIG) as run:
        run.term.expect_prompt(b"d ")
        for keys in lines:
            run.send(keys + ENTER)
        run.send(CTRL_D)
        check_end(run, b"".join(want) + b"\r")


def other_intr_key(vemo):
    """The signal keys are the terminal's: with stty intr ^X, Ctrl-X on an
    empty line ends the program by SIGINT and Ctrl-C is a character."""
    want, _ = reference(vemo, [b"1\x032"])
    with Run(vemo, [], "tty+pipe", cc={termios.VINTR: b"\x18"}) as run:
        run.term.expect_prompt(b"d ")
        run.send(b"1" + CTRL_C + b"2" + ENTER)
        run.out.expect(want[0])
        run.send(b"\x18")
        code = run.status()
        run.expect_own_mode("after Ctrl-X")
        if code != -signal.SIGINT:
            raise Failure("exit status %d, expected %d" % (code, -signal.SIGINT))


def suspend_without_job_control(vemo):
    """Ctrl-Z where no shell does job control (the process group is
    orphaned, as under tmux new-session 'vemo; echo $?'): the kernel does
    not stop vemo, which keeps the editor's mode and its line."""
    with Run(vemo, [], "tty+pipe") as run:
        screen = Screen(run)
        run.wait_for_editor()
        run.hint_off()
        type_batches(run, screen, [b"1+", CTRL_Z])
        run.expect_editor_mode("after Ctrl-Z")
        if not paste_mode(run.term.data):
            raise Failure("bracketed paste is off after Ctrl-Z")
        screen.expect(["d 1+"], (4, 0), "after Ctrl-Z")
        run.send(b"3" + LEFT + b"2" + ENTER)
        run.out.expect(b"24\n")
        run.send(CTRL_D)
        check_end(run)


def asan_build(vemo):
    with open(vemo, "rb") as fh:
        return b"__asan_init" in fh.read()


# Windows at the ends of the range, under a 64 MB address-space limit:
# name, options, (columns, rows), whether the editor is used, keys (Enter
# ends each line), the results.
LIMIT = 64 << 20
LONG_SUM = b"1" + b"+1" * 1499  # 2,999 characters
WINDOW_CASES = [
    ("1x1: too narrow for the prompt, the plain reader", [], (1, 1), False,
     b"1+2" + ENTER, b"3\n"),
    ("1x1 without a prompt: the editor", ["-p"], (1, 1), True,
     b"1+2" + LEFT + BACKSPACE + ENTER + LONG_SUM + CTRL_A + CTRL_E + b"+1" + ENTER,
     b"12\n1501\n"),
    ("0x0 is unknown: the editor, at 80x24", [], (0, 0), True,
     b"1+2" + LEFT + LEFT + b"0" + ENTER, b"12\n"),
    ("65535x65535", [], (65535, 65535), True,
     b"1+2" + LEFT + b"0" + CTRL_A + b"9" + ENTER + LONG_SUM + CTRL_A + CTRL_E + b"+1" + ENTER,
     b"93\n1501\n"),
    ("65535x65535 without a prompt", ["-p"], (65535, 65535), True,
     LONG_SUM + ENTER + UP + CTRL_A + b"2" + ENTER, b"1500\n1520\n"),
]


def window_case(vemo, args, size, editor, keys, want):
    # The sanitizers' shadow memory does not fit under the limit.
    limit = None if asan_build(vemo) else LIMIT
    with Run(vemo, args, "tty+pipe", size=size, limit_as=limit, editor=editor) as run:
        if editor:
            run.wait_for_editor()
        else:
            run.term.expect_prompt(b"d ")
        type_long(run, keys, want)
        if not editor and not run.mode()[3] & termios.ICANON:
            raise Failure("the terminal left its line mode")
        run.send(CTRL_D if editor else EOF)
        check_end(run)


def stdout_closed(vemo):
    """vemo >&- at a terminal: the editor opens nothing that would take
    descriptor 1, so the first result fails to be written, with the message
    and the status a run off the terminal gives."""
    off = subprocess.run([vemo, "-e", "1+2"], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, preexec_fn=lambda: os.close(1),
                         timeout=TIMEOUT)
    want = b"vemo: error writing standard output: Bad file descriptor\n"
    if (off.returncode, off.stderr) != (2, want):
        raise Failure("off the terminal: status %d, stderr %r" % (off.returncode, off.stderr))
    with Run(vemo, [], "tty+closed") as run:
        run.wait_for_editor()
        run.send(b"1+2" + ENTER)
        run.term.wait(lambda got: want.replace(b"\n", b"\r\n") in got, "the message")
        code = run.status()
        run.expect_own_mode("after the failure")
        if code != 2:
            raise Failure("exit status %d, expected 2" % code)


# The signals of a crash: the terminal's mode comes back, then the default
# action.  The sanitizers keep their own handlers of the first three.
CRASHES = [signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGABRT, signal.SIGILL]
SANITIZER_SIGNALS = (signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE)


def crash(vemo, sig):
    if sig in SANITIZER_SIGNALS and asan_build(vemo):
        raise Skip("the sanitizers handle %s" % signal.Signals(sig).name)
    with Run(vemo, [], "tty+pipe") as run:
        run.wait_for_editor()
        run.send(b"1+")
        run.term.wait(lambda got: last_line(got).endswith(b"1+"), "the echo of 1+")
        run.proc.send_signal(sig)
        code = run.status()
        run.expect_own_mode("after %s" % signal.Signals(sig).name)
        time.sleep(SETTLE)
        run.terminal_rest()
        if paste_mode(run.term.data):
            raise Failure("bracketed paste is still on")
        if code != -sig:
            raise Failure("exit status %d, expected %d" % (code, -sig))


def nonblocking_terminal(vemo, env):
    """A terminal left non-blocking by the program before is waited for."""
    with Run(vemo, [], "tty+pipe", nonblocking=True, env=env) as run:
        run.term.expect_prompt(b"d ")
        time.sleep(0.2)  # the first read finds nothing
        run.send(b"1+2" + ENTER)
        run.out.expect(b"3\n")
        run.send(CTRL_D if run.editor else EOF)
        check_end(run)


def bracketed_paste_mode(vemo):
    """Bracketed paste is on while the editor holds the terminal and off
    again at the end."""
    with Run(vemo, [], "tty+pipe") as run:
        run.term.expect_prompt(b"d ")
        if not paste_mode(run.term.data):
            raise Failure("bracketed paste is not on")
        run.send(CTRL_D)
        check_end(run)
        if paste_mode(run.term.data):
            raise Failure("bracketed paste is still on at the end")


# --- ways out: pauses, signals, window changes nobody told of ---------------

def split_paste_end(vemo):
    """A paste whose end marker comes in two pieces 200 ms apart (usual
    over ssh): the paste ends at the marker, and Ctrl-C and the arrows are
    keys again."""
    with Run(vemo, [], "tty+pipe") as run:
        screen = Screen(run)
        run.wait_for_editor()
        run.hint_off()
        run.send(PASTE_BEGIN + b"1+1\r2+2\x1b[2")
        run.out.expect(b"2\n")
        time.sleep(0.2)
        run.send(b"01~")
        time.sleep(0.1)
        run.send(LEFT + b"0" + CTRL_C)
        screen.expect(["d 1+1", "d 2+02^C", "d"], (2, 2), "after the paste and Ctrl-C")
        run.send(b"7" + ENTER)
        run.out.expect(b"7\n")
        run.send(CTRL_D)
        check_end(run)


def hint_shown(run, text):
    run.term.wait(lambda got: text in got, "the hint %r" % text)


def ctrl_l_hint(vemo):
    """Ctrl-L with the hint row shown: the screen a terminal keeps in its
    scrollback when it clears (tmux, VTE) holds no hint, and the hint comes
    back under the line at the top."""
    with Run(vemo, [], "tty+pipe", size=(40, 8)) as run:
        run.wait_for_editor()
        run.send(b"1+2")
        hint_shown(run, b"= 3")
        run.send(CTRL_L)
        run.term.wait(lambda got: b"\x1b[2J" in got, "the screen cleared")
        time.sleep(0.3)
        data = run.term.data
        cleared = pyte.Screen(40, 8)
        pyte.ByteStream(cleared).feed(data[:data.rindex(b"\x1b[2J")])
        kept = [row.rstrip() for row in cleared.display]
        if any("= 3" in row for row in kept):
            raise Failure("the screen cleared held the hint:\n%s" % show_rows(kept))
        screen = Screen(run)
        screen.settle()
        if screen.rows()[:1] != ["d 1+2"] or not screen.rows()[1].startswith("= 3"):
            raise Failure("after Ctrl-L:\n%s" % show_rows(screen.rows()))
        run.send(CLEAR_AND_END)
        check_end(run)


# Signals that end the run, sent from outside while a line is typed, with
# its hint shown or with hints off: the hint row goes, and the cursor is
# left at the start of a row of its own for the shell's message.
FATAL = [(sig, hint) for sig in CRASHES + [signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT]
         for hint in (True, False)]


def fatal_signal_screen(vemo, sig, hint):
    if sig in SANITIZER_SIGNALS and asan_build(vemo):
        raise Skip("the sanitizers handle %s" % signal.Signals(sig).name)
    with Run(vemo, [], "tty+pipe", size=(40, 8)) as run:
        screen = Screen(run)
        run.wait_for_editor()
        if not hint:
            run.hint_off()
        run.send(b"1+2")
        if hint:
            hint_shown(run, b"= 3")
        else:
            run.term.wait(lambda got: last_line(got).endswith(b"1+2"), "the echo of 1+2")
        run.proc.send_signal(sig)
        code = run.status()
        if code != -sig:
            raise Failure("exit status %d, expected %d" % (code, -sig))
        run.expect_own_mode("after %s" % signal.Signals(sig).name)
        screen.expect(["d 1+2"], (0, 1), "after %s" % signal.Signals(sig).name)


def resized_while_stopped(vemo):
    """Ctrl-Z, the window narrowed while vemo is stopped (the shell has the
    terminal then, so vemo is told nothing), then fg: the line is drawn for
    the new width, and keys land where they should."""
    with Run(vemo, [], "tty+pipe", job="shell", size=(40, 8)) as run:
        screen = Screen(run)
        run.wait_for_editor()
        run.hint_off()
        run.send(b"1+2+3+4+5+6+7+8+9")
        screen.settle()
        run.send(CTRL_Z)
        run.report.expect(b"stopped\n")
        screen.resize(12, 8)
        run.proc.send_signal(signal.SIGUSR1)
        run.wait_for_editor()
        screen.settle()
        run.send(CTRL_A + b"0")
        screen.expect(["d 01+2+3+4+5", "+6+7+8+9"], (3, 0), "after fg, Home and 0")
        run.send(ENTER)
        run.out.expect(b"45\n")
        run.send(CTRL_D)
        run.report.expect(b"exit 0\n")


def resized_without_a_controlling_terminal(vemo):
    """On a terminal that is not vemo's controlling terminal (setsid) no
    SIGWINCH comes: the size is read again before keys are drawn."""
    with Run(vemo, [], "tty+pipe", preexec=lambda: None, size=(40, 8)) as run:
        screen = Screen(run)
        run.wait_for_editor()
        run.hint_off()
        run.send(b"1+2+3+4+5+6+7+8+9")
        screen.settle()
        screen.resize(12, 8)
        run.send(CTRL_A + b"0")
        screen.expect(["d 01+2+3+4+5", "+6+7+8+9"], (3, 0), "after the change, Home and 0")
        run.send(ENTER)
        run.out.expect(b"45\n")
        run.send(CTRL_D)
        check_end(run)


def plain_reader_ctrl_c(vemo):
    """TERM=dumb: Ctrl-C throws the typed line away and shows the prompt on
    a row of its own, the run goes on; on an empty line it ends the run."""
    with Run(vemo, [], "tty+pipe", env=DUMB) as run:
        screen = Screen(run)
        run.term.expect_prompt(b"d ")
        run.send(b"$x=5" + ENTER)
        run.out.expect(b"5\n")
        run.term.expect_prompt(b"d ")
        run.send(b"1+2")
        run.term.wait(lambda got: got.endswith(b"1+2"), "the echo of 1+2")
        run.send(CTRL_C)
        run.term.wait(lambda got: got.endswith(b"\r\nd "), "the prompt again")
        run.send(b"$x*2" + ENTER)
        run.out.expect(b"10\n")
        run.term.expect_prompt(b"d ")
        screen.expect(["d $x=5", "d 1+2^C", "d $x*2", "d"], (2, 3), "after Ctrl-C")
        run.send(CTRL_C)
        code = run.status()
        if code != -signal.SIGINT:
            raise Failure("exit status %d, expected %d" % (code, -signal.SIGINT))
        run.expect_own_mode("after Ctrl-C on an empty line")


# Signals that end a run of the plain reader, from outside or by its key.
PLAIN_ENDINGS = [
    ("SIGTERM", None, signal.SIGTERM),
    ("SIGHUP", None, signal.SIGHUP),
    ("Ctrl-\\", CTRL_BACKSLASH, signal.SIGQUIT),
    ("SIGABRT", None, signal.SIGABRT),
]


def plain_reader_ending(vemo, name, keys, sig):
    """TERM=dumb: the plain reader keeps NOFLSH on while it reads; a signal
    that ends the run puts the terminal's mode back first, as Ctrl-C on an
    empty line does."""
    with Run(vemo, [], "tty+pipe", env=DUMB) as run:
        run.term.expect_prompt(b"d ")
        run.send(b"1+2" + ENTER)
        run.out.expect(b"3\n")
        run.term.expect_prompt(b"d ")
        if not run.mode()[3] & termios.NOFLSH:
            raise Failure("the plain reader has not set NOFLSH")
        if keys is not None:
            run.send(keys)
        else:
            run.proc.send_signal(sig)
        code = run.status()
        if code != -sig:
            raise Failure("exit status %d, expected %d" % (code, -sig))
        run.expect_own_mode("after " + name)


def edit_without_memory(vemo):
    """A line doubled by kills and yanks until an edit cannot get its
    memory (under an address-space limit): the edit is refused with the
    bell, the line can still be thrown away, and the variables are kept."""
    if asan_build(vemo):
        raise Skip("the sanitizers' shadow memory needs no address-space limit")
    with Run(vemo, [], "tty+pipe", limit_as=160 << 20) as run:
        run.wait_for_editor()
        run.hint_off()
        run.send(b"$x=5" + ENTER)
        run.out.expect(b"5\n")
        # The cursor stays before the X, so that every key draws no more
        # than the window.
        run.send(b"12345678X" + LEFT + (CTRL_U + CTRL_Y + CTRL_Y) * 26)
        run.term.wait(lambda got: b"\x07" in got, "the bell", timeout=60)
        run.send(CTRL_C + b"$x*2" + ENTER)
        run.out.expect(b"10\n")
        run.send(CTRL_D)
        check_end(run)


def zero_bytes(vemo):
    """A zero byte pasted is dropped, one quoted with Ctrl-V Ctrl-@ is
    refused: neither ends the input."""
    with Run(vemo, [], "tty+pipe") as run:
        run.wait_for_editor()
        run.hint_off()
        run.send(b"$x=5" + ENTER)
        run.out.expect(b"5\n")
        run.send(PASTE_BEGIN + b"1+\x002" + PASTE_END + ENTER)
        run.out.expect(b"3\n")
        run.send(b"2" + CTRL_V + b"\x00" + b"+$x" + ENTER)
        run.out.expect(b"7\n")
        run.term.wait(lambda got: b"\x07" in got, "the bell for the quoted zero byte")
        run.send(CTRL_D)
        check_end(run)


# --- runner ----------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--vemo", required=True, help="the vemo binary")
    ap.add_argument("--only", help="run only the cases whose name holds this text")
    ap.add_argument("--part", help="K/N: run the K-th of N parts of the cases")
    opts = ap.parse_args()
    vemo = os.path.abspath(opts.vemo)
    if not os.access(vemo, os.X_OK):
        print("cannot run %s" % opts.vemo)
        print("0 passed, 1 failed")
        return 1
    if pyte is None:
        print("skipped: cannot import pyte, the VT100 emulator these tests watch "
              "the screen with (Debian: apt-get install python3-pyte)")
        print("0 passed, 0 failed")
        return 77

    tests = []
    for name, args, first, steps in TERMINAL_CASES:
        tests.append(("plain reader (TERM=dumb), transcript: " + name,
                      lambda a=args, f=first, s=steps:
                      terminal_transcript(vemo, a, f, s)))
        tests.append(("plain reader (TERM=dumb), stdout on a pipe: " + name,
                      lambda a=args, f=first, s=steps:
                      terminal_streams(vemo, a, f, s, DUMB)))
        tests.append(("editor, stdout on a pipe: " + name,
                      lambda a=args, f=first, s=steps:
                      terminal_streams(vemo, a, f, s)))
    tests.append(("plain reader (TERM=dumb): editing keys reach the calculator",
                  lambda: plain_reader_survives_keys(vemo)))
    for name, args, first, steps in PIPE_CASES:
        tests.append(("pipe driver: " + name,
                      lambda a=args, f=first, s=steps:
                      pipe_driver(vemo, a, f, s)))
    for name, args, size, batches, rows, cursor, out in SCREEN_CASES:
        tests.append(("screen (%dx%d): %s" % (size + (name,)),
                      lambda a=args, z=size, b=batches, r=rows, c=cursor, o=out:
                      screen_case(vemo, a, z, b, r, c, o)))
    for name, batches, line in KEY_CASES:
        tests.append(("key: " + name, lambda b=batches, l=line: key_case(vemo, b, l)))
    tests.append(("screen: a window change in the middle of a wrapped line",
                  lambda: resize_in_wrapped_line(vemo)))
    tests.append(("screen: window changes keep the results above a wrapped line",
                  lambda: resize_keeps_earlier_results(vemo)))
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
    tests.append(("signal keys: with stty -isig Ctrl-C, Ctrl-\\ and Ctrl-Z "
                  "are characters", lambda: signal_keys_off(vemo)))
    tests.append(("signal keys: the terminal's own (stty intr ^X)",
                  lambda: other_intr_key(vemo)))
    tests.append(("Ctrl-Z without job control keeps the editor's mode",
                  lambda: suspend_without_job_control(vemo)))
    for name, keys, sig, status in ENDINGS:
        tests.append(("the terminal's mode comes back after " + name,
                      lambda k=keys, g=sig, c=status:
                      ending(vemo, k, g, c)))
    for sig in CRASHES:
        tests.append(("the terminal's mode comes back after the crash signal "
                      + signal.Signals(sig).name, lambda g=sig: crash(vemo, g)))
    tests.append(("the terminal's mode comes back while suspended (Ctrl-Z "
                  "under a job-control shell)", lambda: suspended(vemo)))
    tests.append(("bracketed paste on while the editor runs, off at the end",
                  lambda: bracketed_paste_mode(vemo)))
    for name, args, size, editor, keys, want in WINDOW_CASES:
        tests.append(("window " + name + ", under a 64 MB address-space limit",
                      lambda a=args, z=size, e=editor, k=keys, w=want:
                      window_case(vemo, a, z, e, k, w)))
    tests.append(("vemo >&- at a terminal: the write failure, status 2",
                  lambda: stdout_closed(vemo)))
    tests.append(("a non-blocking terminal is waited for (editor)",
                  lambda: nonblocking_terminal(vemo, None)))
    tests.append(("a non-blocking terminal is waited for (plain reader)",
                  lambda: nonblocking_terminal(vemo, DUMB)))
    tests.append(("a failed read of the terminal is a read failure",
                  lambda: read_failure(vemo)))
    tests.append(("rlwrap -H FILE env TERM=dumb vemo keeps a history between runs",
                  lambda: rlwrap_history(vemo)))
    tests.append(("a paste whose end marker comes in two pieces ends there",
                  lambda: split_paste_end(vemo)))
    tests.append(("Ctrl-L erases the hint row before the screen is cleared",
                  lambda: ctrl_l_hint(vemo)))
    for sig, hint in FATAL:
        tests.append(("%s from outside: no hint row left, the cursor on a row of its own (%s)"
                      % (signal.Signals(sig).name, "hint shown" if hint else "hints off"),
                      lambda g=sig, h=hint: fatal_signal_screen(vemo, g, h)))
    tests.append(("the window narrowed while stopped: drawn for it after fg",
                  lambda: resized_while_stopped(vemo)))
    tests.append(("the window changed with no controlling terminal (setsid)",
                  lambda: resized_without_a_controlling_terminal(vemo)))
    tests.append(("plain reader (TERM=dumb): Ctrl-C drops the line, on an empty one ends the run",
                  lambda: plain_reader_ctrl_c(vemo)))
    for name, keys, sig in PLAIN_ENDINGS:
        tests.append(("plain reader (TERM=dumb): the terminal's mode comes back after " + name,
                      lambda n=name, k=keys, g=sig: plain_reader_ending(vemo, n, k, g)))
    tests.append(("an edit that cannot get its memory is refused, the session goes on",
                  lambda: edit_without_memory(vemo)))
    tests.append(("a zero byte pasted or quoted does not end the input",
                  lambda: zero_bytes(vemo)))
    if opts.only:
        tests = [t for t in tests if opts.only in t[0]]
    if opts.part:
        k, n = (int(x) for x in opts.part.split("/"))
        if not 1 <= k <= n:
            ap.error("--part K/N needs 1 <= K <= N")
        tests = tests[k - 1::n]

    passed = failed = 0
    missing = []
    for name, test in tests:
        try:
            test()
        except Skip as e:
            print("skip %s (%s)" % (name, e))
            if isinstance(e, Missing):
                missing.append(str(e))
            continue
        except Failure as e:
            failed += 1
            print("FAIL %s\n     %s" % (name, e))
            continue
        passed += 1
        print("ok   %s" % name)
    print("%d passed, %d failed" % (passed, failed))
    if failed:
        return 1
    for why in missing:
        print("skipped: %s" % why)
    return 77 if missing else 0


def skip(why):
    raise Skip(why)


if __name__ == "__main__":
    sys.exit(main())
