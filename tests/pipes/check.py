#!/usr/bin/env python3
"""Standard output as a pipe that misbehaves.

A reader that closes the pipe early: with the default SIGPIPE the process
ends by the signal, as command-line tools do; with SIGPIPE ignored, vemo
reports the failed write in one line and ends with status 2.

A non-blocking pipe (the flag belongs to the pipe, so a caller can hand one
over) read slowly: writes that would block wait until the reader has made
room, and everything arrives once, in order, with status 0; the same when
standard error is the same pipe.

A non-blocking standard input (a pipe left so by the program before) whose
writer is slow: a read finds nothing yet, and vemo waits for the input
instead of failing.

Usage: python3 tests/pipes/check.py --vemo PATH
"""
import argparse
import os
import signal
import subprocess
import threading
import time


def early_close(vemo, ignore_sigpipe):
    def child_setup():
        signal.signal(signal.SIGPIPE, signal.SIG_IGN if ignore_sigpipe else signal.SIG_DFL)

    p = subprocess.Popen([vemo], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, preexec_fn=child_setup)
    p.stdin.write(b"1\n")
    p.stdin.flush()
    p.stdout.read(2)  # the reader takes the first result, then goes away
    p.stdout.close()
    try:
        p.stdin.write(b"1\n" * 300000)
        p.stdin.close()
    except BrokenPipeError:
        pass
    status = p.wait(timeout=60)
    return status, None, p.stderr.read()


def slow_nonblocking_reader(vemo, text, shared):
    """Runs vemo on `text` with standard output (and, when shared, standard
    error) a non-blocking pipe, read 4 KiB at a time with a pause after each
    read.  Returns the status, what the pipe got and what standard error got
    apart."""
    r, w = os.pipe()
    os.set_blocking(w, False)
    p = subprocess.Popen([vemo], stdin=subprocess.PIPE, stdout=w,
                         stderr=w if shared else subprocess.PIPE)
    os.close(w)

    def feed():
        try:
            p.stdin.write(text)
            p.stdin.close()
        except BrokenPipeError:  # vemo ended early; its status tells
            pass

    feeder = threading.Thread(target=feed)
    feeder.start()
    got = bytearray()
    while True:
        chunk = os.read(r, 4096)
        if not chunk:
            break
        got += chunk
        time.sleep(0.0003)
    os.close(r)
    feeder.join()
    err = b"" if shared else p.stderr.read()
    return p.wait(timeout=60), bytes(got), err


def late_nonblocking_writer(vemo, pieces):
    """Standard input a non-blocking pipe; each (delay, bytes) piece is
    written after its delay, then the pipe is closed."""
    r, w = os.pipe()
    os.set_blocking(r, False)
    p = subprocess.Popen([vemo], stdin=r, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    os.close(r)
    for delay, data in pieces:
        time.sleep(delay)
        os.write(w, data)
    os.close(w)
    out, err = p.communicate(timeout=60)
    return p.returncode, out, err


LINES = 150000
CASES = [
    # (name, run, expected status, expected pipe (None: not looked at), expected stderr)
    ("default SIGPIPE ends the process by the signal",
     lambda v: early_close(v, False), -signal.SIGPIPE, None, b""),
    ("ignored SIGPIPE: one message and status 2",
     lambda v: early_close(v, True), 2, None,
     b"vemo: error writing standard output: Broken pipe\n"),
    ("a non-blocking pipe read slowly gets every result once",
     lambda v: slow_nonblocking_reader(v, b"12345678\n" * LINES, False), 0,
     b"12345678\n" * LINES + b"\r", b""),
    ("results and diagnostics on one non-blocking pipe keep their order",
     lambda v: slow_nonblocking_reader(v, b"1\n$u\n" * (LINES // 2), True), 0,
     b"1\nvariable $u undefined\n1\n" * (LINES // 2) + b"\r", b""),
    ("a non-blocking standard input is waited for: 1+1 after 0.3 s",
     lambda v: late_nonblocking_writer(v, [(0.3, b"1+1\n")]), 0, b"2\n\r", b""),
    ("... and again between two lines and in the middle of one",
     lambda v: late_nonblocking_writer(v, [(0.1, b"1+1\n2"), (0.3, b"*3\n")]), 0,
     b"2\n6\n\r", b""),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vemo", required=True)
    vemo = ap.parse_args().vemo
    passed = failed = 0
    for name, run, want_status, want_out, want_err in CASES:
        status, out, err = run(vemo)
        ok = status == want_status and err == want_err and (want_out is None or out == want_out)
        if ok:
            passed += 1
        else:
            failed += 1
            shown = "" if want_out is None else ", %d of %d bytes on the pipe, %s" % (
                len(out), len(want_out), "equal" if out == want_out else "different")
            print("FAIL %s: status %r, stderr %r%s" % (name, status, err[:200], shown))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    raise SystemExit(main())
