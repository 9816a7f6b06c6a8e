#!/usr/bin/env python3
"""The time from a key to its echo and to its hint at a pseudo-terminal, hint
row on and off.

    python3 bench/echo.py --vemo PATH [--keys N] [--rounds R]

vemo runs on a pseudo-terminal (80x24, TERM=xterm).  Keys are typed one at a
time; after each key the benchmark waits until the key's echo has come back
(the bytes vemo writes to the terminal, up to and including the character
typed), then pauses before the next key.  Each line is a number followed by
"+1" terms, so every pause gives a line whose hint is worked out.  The
pauses:

  idle 80 ms  the hint row is drawn during the pause; the next key finds
              nothing being worked out
  hit 3-6 ms  the next key comes about when the hint's work begins (the
              editor waits 4 ms after the last key); the pause is drawn
              evenly from 3 to 6 ms, the same in both settings
  none 0 ms   keys back to back, as fast as the echo comes

Each round runs vemo once with the hint on (the default) and once with it
turned off by its key (Ctrl-O) before the first line, one after the other,
so the two see the same machine.  Printed: how many hint rows were drawn,
the median and 95th percentile of the echo latency in milliseconds for each
pause and setting, and the ratio of hint on to hint off in the same run; the
minor page faults vemo took from the key's write to its echo (Linux's
/proc/PID/stat; a fault after a fork is a page the parent writes that the
child shares), and with 80 ms pauses the time from a key to its hint row
(every line typed has one: "1+1+" is 2, its last operand left out).  A key that changes the line takes the old hint away in the
same write as its echo, which is checked: a hint row drawn before the
key's echo is complete, or none taken away (the row erased, or the screen
below the line cleared), counts as stale.  Nothing passes
or fails.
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
KILL = b"\x15"
YANK = b"\x19"
HINT_DRAWN = b"\x1b[2m= "  # the start of a hint row as the editor draws it
# How the editor takes the hint row away: erased on its own, or cleared with
# the rest of the screen below the line when the line is drawn again.
ERASED = (b"\r\x1b[K", b"\x1b[J")
PAUSES = (("idle 80 ms", (0.080, 0.080)), ("hit 3-6 ms", (0.003, 0.006)), ("none 0 ms", (0.0, 0.0)))


def minor_faults(pid):
    """vemo's minor page faults so far (field 10 of /proc/PID/stat), None
    where there is no /proc."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return None
    return int(stat[stat.rindex(b")") + 2:].split()[7])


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
        if want is not None and any(w in got for w in (want if isinstance(want, tuple) else (want,))):
            return got, time.monotonic()


def build_line(master, megabytes):
    """A line of about `megabytes` MB of "1+" typed in a few keys: Ctrl-U
    kills the line, Ctrl-Y Ctrl-Y yanks it back twice, which doubles it."""
    os.write(master, b"1+")
    size = 2
    while size < megabytes << 20:
        os.write(master, KILL + YANK + YANK)
        size *= 2
        drain(master, time.monotonic() + 0.2)
    # Until the editor has drawn it all and the hint has come or gone.
    while drain(master, time.monotonic() + 1.0)[0]:
        pass


def one_run(vemo, hint_on, keys, pause, megabytes=0):
    """Latencies in milliseconds of `keys` keys typed with a pause drawn from
    the range `pause` after each, how many hint rows were drawn, the page
    faults of each key, the key-to-hint latencies of keys whose line has a
    hint row drawn in the pause, and how many hints were stale."""
    pauses = random.Random(1)
    proc, master = start(vemo)
    try:
        drain(master, time.monotonic() + 0.5, b"d ")
        drain(master, time.monotonic() + 0.2)
        if not hint_on:
            os.write(master, HINT_KEY)
            drain(master, time.monotonic() + 0.2)
        if megabytes:
            build_line(master, megabytes)
        latencies = []
        faults = []
        to_hint = []
        stale = 0
        hint_visible = False
        shown = b""
        line = b""
        typed = 0
        while typed < keys:
            key = b"1" if not line or line.endswith(b"+") else b"+"
            if len(line) >= 40 and not megabytes:
                os.write(master, ENTER)
                drain(master, time.monotonic() + 0.3, b"d ")
                drain(master, time.monotonic() + 0.1)
                line = b""
                hint_visible = False
                continue
            before = minor_faults(proc.pid)
            sent = time.monotonic()
            os.write(master, key)
            got, seen = drain(master, sent + 10.0, key)
            after = minor_faults(proc.pid)
            shown += got
            if seen is None:
                raise SystemExit("no echo for a key within 10 s")
            latencies.append((seen - sent) * 1000.0)
            if before is not None and after is not None:
                faults.append(after - before)
            line += key
            typed += 1
            wait = pauses.uniform(*pause)
            tail = got[got.index(key) + 1:]  # the echo comes first
            if hint_visible:
                # The hint of the line before this key is taken away with
                # the echo: in the same write, so within a millisecond.
                if not any(e in tail for e in ERASED):
                    more, erased = drain(master, seen + max(wait, 0.001), ERASED)
                    shown += more
                    tail += more
                    if erased is None or erased - seen > 0.001:
                        stale += 1
                hint_visible = False
            if wait:
                if HINT_DRAWN not in tail:
                    more, hinted = drain(master, seen + wait, HINT_DRAWN)
                    shown += more
                    if hinted is not None:
                        to_hint.append((hinted - sent) * 1000.0)
                        hint_visible = True
                shown += drain(master, seen + wait)[0]
        return latencies, shown.count(HINT_DRAWN), faults, to_hint, stale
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
    ap.add_argument("--line-mb", type=int, default=0,
                    help="type every key at the end of a line of this many MB (built first with "
                         "Ctrl-U and Ctrl-Y), with 80 ms pauses only: the cost of a large process's fork")
    args = ap.parse_args()
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)

    print(f"vemo: {args.vemo}; {args.keys} keys per run, {args.rounds} rounds; "
          f"latency from the key's write to its echo, in ms"
          + (f"; at the end of a line of {args.line_mb} MB" if args.line_mb else ""))
    print()
    print("| pause | hint | keys | hints drawn | median ms | p95 ms | on/off median | on/off p95 "
          "| faults a key | key to hint median | key to hint p95 | stale |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name, pause in PAUSES[:1] if args.line_mb else PAUSES:
        on, off = [], []
        drawn = {True: 0, False: 0}
        faults = {True: [], False: []}
        to_hint = []
        stale = 0
        for _ in range(args.rounds):
            for hint_on, into in ((True, on), (False, off)):
                latencies, hints, key_faults, hint_times, stale_hints = one_run(args.vemo, hint_on, args.keys, pause, args.line_mb)
                into += latencies
                drawn[hint_on] += hints
                faults[hint_on] += key_faults
                if hint_on:
                    to_hint += hint_times
                    stale += stale_hints
        m_on, m_off = statistics.median(on), statistics.median(off)
        p_on, p_off = percentile(on, 95), percentile(off, 95)

        def per_key(values):
            return f"{statistics.mean(values):.1f}" if values else "-"

        hint_m = f"{statistics.median(to_hint):.3f}" if to_hint and pause[0] >= 0.05 else "-"
        hint_p = f"{percentile(to_hint, 95):.3f}" if to_hint and pause[0] >= 0.05 else "-"
        print(f"| {name} | off | {len(off)} | {drawn[False]} | {m_off:.3f} | {p_off:.3f} | - | - "
              f"| {per_key(faults[False])} | - | - | - |")
        print(f"| {name} | on | {len(on)} | {drawn[True]} | {m_on:.3f} | {p_on:.3f} | "
              f"{m_on / m_off:.2f} | {p_on / p_off:.2f} | {per_key(faults[True])} | {hint_m} | {hint_p} | {stale} |")


if __name__ == "__main__":
    main()
