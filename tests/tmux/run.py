#!/usr/bin/env python3
"""vemo at a terminal that reflows its rows when the window changes: tmux.

    python3 tests/tmux/run.py --vemo PATH

A tmux server of its own (its own socket, no configuration file) runs vemo
in a window of 40 columns; three results, then a line that wraps over three
rows with the cursor inside it; then the window is made wider and narrower
in turn.  After every change the whole transcript (the pane and its
history, as capture-pane gives them) still holds every earlier result in
order, and the pane's last rows are the line wrapped at the new width, the
hint under it.  Enter then computes the line.  And a line of joined emoji,
a flag and a skin tone: where the cursor stands in tmux's drawing, and what
Left and Backspace do.  Without tmux the test ends with status 77 (skipped).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

EARLIER = ["d 1+1", "2", "d 2+2", "4", "d 3+3", "6"]
LINE = "1+" * 49 + "1"  # 99 characters: 50
WIDTHS = [60, 25, 80, 33, 41, 40]
TIMEOUT = 5.0


class Tmux:
    def __init__(self, vemo, tmp):
        self.base = ["tmux", "-S", os.path.join(tmp, "socket"), "-f", "/dev/null"]
        env = dict(os.environ, TERM="xterm-256color", HOME=tmp)
        env.pop("TMUX", None)
        self.env = env
        self.tmux("new-session", "-d", "-s", "t", "-x", "40", "-y", "14",
                  "env TERM=xterm-256color %s" % vemo)

    def tmux(self, *args):
        return subprocess.run(self.base + list(args), env=self.env, check=True,
                              stdout=subprocess.PIPE, text=True).stdout

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "t", *keys)

    def transcript(self):
        """The pane's history and its rows, trailing blank rows dropped."""
        rows = [r.rstrip() for r in self.tmux("capture-pane", "-p", "-J", "-S", "-", "-t", "t").split("\n")]
        while rows and not rows[-1]:
            rows.pop()
        return rows

    def pane(self):
        rows = [r.rstrip() for r in self.tmux("capture-pane", "-p", "-t", "t").split("\n")]
        while rows and not rows[-1]:
            rows.pop()
        return rows

    def wait(self, ok, what):
        deadline = time.monotonic() + TIMEOUT
        while True:
            rows = self.pane()
            if ok(rows):
                return rows
            if time.monotonic() > deadline:
                raise AssertionError("%s: the pane shows\n%s" % (what, "\n".join("  |%s|" % r for r in rows)))
            time.sleep(0.05)

    def close(self):
        subprocess.run(self.base + ["kill-server"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


    def cursor_x(self):
        return int(self.tmux("display", "-p", "-t", "t", "#{cursor_x}").strip())


FAMILY = "\U0001f468\u200d\U0001f469\u200d\U0001f467"  # joined by zero-width joiners
FLAG = "\U0001f1e9\U0001f1ea"  # two regional indicators
TONE = "\U0001f44d\U0001f3fd"  # a hand and a skin tone


def clusters(vemo):
    """A joined family, a flag and a hand with its skin tone, between
    letters: the cursor stands where tmux drew each (two columns each),
    Left stops only between clusters, Backspace takes one whole."""
    tmp = tempfile.mkdtemp(prefix="vemo-tmux-")
    t = Tmux(vemo, tmp)
    try:
        t.wait(lambda rows: rows and rows[0].startswith("d"), "the first prompt")
        t.keys("1 # a" + FAMILY + "b" + FLAG + "c" + TONE + "d")
        t.wait(lambda rows: rows and rows[0] == "d 1 # a" + FAMILY + "b" + FLAG + "c" + TONE + "d", "the line")
        # The hint row is drawn a few milliseconds after a key, with the
        # cursor moved away and back: the column is read once it is still.
        def still_cursor():
            last = t.cursor_x()
            for _ in range(50):
                time.sleep(0.05)
                now = t.cursor_x()
                if now == last:
                    return now
                last = now
            return last
        stops = [still_cursor()]
        for _ in range(6):
            t.keys("Left")
            stops.append(still_cursor())
        if stops != [16, 15, 13, 12, 10, 9, 7]:
            raise AssertionError("the cursor stood at columns %r" % stops)
        t.keys("End", "BSpace", "BSpace", "Left", "BSpace")
        t.wait(lambda rows: rows and rows[0] == "d 1 # a" + FAMILY + "bc", "after the Backspaces")
    finally:
        t.close()
        shutil.rmtree(tmp, ignore_errors=True)


def wrapped(text, width):
    return [text[i:i + width] for i in range(0, len(text), width)]


def in_order(rows, want):
    """Whether `want` appears in `rows` as consecutive rows."""
    return any(rows[i:i + len(want)] == want for i in range(len(rows) - len(want) + 1))


def run(vemo):
    tmp = tempfile.mkdtemp(prefix="vemo-tmux-")
    t = Tmux(vemo, tmp)
    try:
        t.wait(lambda rows: rows and rows[0].startswith("d"), "the first prompt")
        for keys in ("1+1", "2+2", "3+3"):
            t.keys(keys, "Enter")
        t.wait(lambda rows: in_order(rows, EARLIER), "the first results")
        t.keys(LINE)
        t.keys(*["Left"] * 5)
        text = "d " + LINE
        for width in WIDTHS:
            t.tmux("resize-window", "-t", "t", "-x", str(width), "-y", "14")
            want = wrapped(text, width)

            def shown(rows):
                # The line's rows are the pane's last but the hint's.
                return len(rows) > len(want) and rows[-len(want) - 1:-1] == want and rows[-1].startswith("= 50")

            t.wait(shown, "the line after the window changed to %d columns" % width)
            history = t.transcript()
            if not in_order(history, EARLIER):
                raise AssertionError("after %d columns an earlier result is gone from the transcript:\n%s"
                                     % (width, "\n".join("  |%s|" % r for r in history)))
        t.keys("Enter")
        t.wait(lambda rows: rows[-2:] == ["50", "d"] or rows[-1:] == ["50"] or "50" in rows[-3:], "the result")
    finally:
        t.close()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--vemo", required=True)
    opts = ap.parse_args()
    if not shutil.which("tmux"):
        print("tmux is not installed: skipped")
        return 77
    vemo = os.path.abspath(opts.vemo)
    failed = 0
    for name, case in (("resize in a wrapped line at a reflowing terminal keeps every earlier result", run),
                       ("joined emoji, flags and skin tones are one unit each, drawn as tmux draws them",
                        clusters)):
        try:
            case(vemo)
            print("ok   " + name)
        except AssertionError as e:
            print("FAIL %s: %s" % (name, e))
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
