#!/usr/bin/env python3
"""The time from a key to its echo at a pseudo-terminal, hint row on and off.

    python3 bench/echo.py --vemo PATH [--keys N] [--rounds R]

vemo runs on a pseudo-terminal (80x24, TERM=xterm).  Keys are typed one at a
time; after each key the benchmark waits until the key's echo has come back
(the bytes vemo writes to the terminal, up to and including the character
typed), then pauses before the next key.  Each line is a number followed by
"+1" terms, so every pause gives a line whose hint is worked out.  The
pauses:

  idle 80 ms  the hint row is drawn during the pause; the next key finds
              nothing being worked out
  hit 38-48   the next key comes about when the hint's work begins (the
              line source waits about 40 ms after the last key); the pause
              is drawn evenly from 38 to 48 ms, the same in both settings
  none 0 ms   keys back to back, as fast as the echo comes

Each round runs vemo once with the hint on (the default) and once with it
turned off by its key (Ctrl-O) before the first line, one after the other,
so the two see the same machine.  Printed: how many hint rows were drawn,
the median and 95th percentile of the echo latency in milliseconds for each
pause and setting, and the ratio of hint on to hint off in the same run.
Nothing passes or fails.
"""

import argparse
import fcntl
import os
import random
import pty
import select
import signal
import statistics
import struct
import subprocess
import termios
import time

HINT_KEY = b"\x0f"
ENTER = b"\r"
HINT_DRAWN = b"\x1b[2m= "  # the start of a hint row as the editor draws it
PAUSES = (("idle 80 ms", (0.080, 0.080)), ("hit 38-48 ms", (0.038, 0.048)), ("none 0 ms", (0.0, 0.0)))


def start(vemo, rows=24, cols=80):
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    def controlling():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    env = dict(os.environ, TERM="xterm")
    proc = subprocess.Popen([vemo], stdin=slave, stdout=slave, stderr=slave, env=env,
                            preexec_fn=controlling, close_fds=True)
    os.close(slave)
    return proc, master


def drain(master, until, want=None):
    """Reads what vemo writes until `until` (a time), or until `want` has
    been seen in the bytes read; returns (bytes, time the want was seen)."""
    got = b""
    while True:
        left = until - time.monotonic()
        if left <= 0:
            return got, None
        r, _, _ = select.select([master], [], [], left)
        if not r:
            return got, None
        try:
            chunk = os.read(master, 65536)
        except OSError:
            return got, None
        if not chunk:
            return got, None
        got += chunk
        if want is not None and want in got:
            return got, time.monotonic()


def one_run(vemo, hint_on, keys, pause):
    """Latencies in milliseconds of `keys` keys typed with a pause drawn from
    the range `pause` after each, and how many hint rows were drawn."""
    pauses = random.Random(1)
    proc, master = start(vemo)
    try:
        drain(master, time.monotonic() + 0.5, b"d ")
        drain(master, time.monotonic() + 0.2)
        if not hint_on:
            os.write(master, HINT_KEY)
            drain(master, time.monotonic() + 0.2)
        latencies = []
        shown = b""
        line = b""
        typed = 0
        while typed < keys:
            key = b"1" if not line or line.endswith(b"+") else b"+"
            if len(line) >= 40:
                os.write(master, ENTER)
                drain(master, time.monotonic() + 0.3, b"d ")
                drain(master, time.monotonic() + 0.1)
                line = b""
                continue
            sent = time.monotonic()
            os.write(master, key)
            got, seen = drain(master, sent + 2.0, key)
            shown += got
            if seen is None:
                raise SystemExit("no echo for a key within 2 s")
            latencies.append((seen - sent) * 1000.0)
            line += key
            typed += 1
            wait = pauses.uniform(*pause)
            if wait:
                shown += drain(master, time.monotonic() + wait)[0]
        return latencies, shown.count(HINT_DRAWN)
    finally:
        try:
            os.write(master, b"\x15q" + ENTER)
            proc.wait(timeout=2)
        except Exception:
            proc.kill()
            proc.wait()
        os.close(master)


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--vemo", required=True)
    ap.add_argument("--keys", type=int, default=200, help="keys per run (default 200)")
    ap.add_argument("--rounds", type=int, default=3, help="runs of each setting per pause (default 3)")
    args = ap.parse_args()
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)

    print(f"vemo: {args.vemo}; {args.keys} keys per run, {args.rounds} rounds; "
          f"latency from the key's write to its echo, in ms")
    print()
    print("| pause | hint | keys | hints drawn | median ms | p95 ms | on/off median | on/off p95 |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    for name, pause in PAUSES:
        on, off = [], []
        drawn = {True: 0, False: 0}
        for _ in range(args.rounds):
            for hint_on, into in ((True, on), (False, off)):
                latencies, hints = one_run(args.vemo, hint_on, args.keys, pause)
                into += latencies
                drawn[hint_on] += hints
        m_on, m_off = statistics.median(on), statistics.median(off)
        p_on, p_off = percentile(on, 95), percentile(off, 95)
        label = name
        print(f"| {label} | off | {len(off)} | {drawn[False]} | {m_off:.3f} | {p_off:.3f} | - | - |")
        print(f"| {label} | on | {len(on)} | {drawn[True]} | {m_on:.3f} | {p_on:.3f} | "
              f"{m_on / m_off:.2f} | {p_on / p_off:.2f} |")


if __name__ == "__main__":
    main()
