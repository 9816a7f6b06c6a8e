#!/usr/bin/env python3
"""A reader that closes the pipe early.  With the default SIGPIPE the process
ends by the signal, as command-line tools do; with SIGPIPE ignored, vemo
reports the failed write in one line and ends with status 2.

Usage: python3 tests/pipes/check.py --vemo PATH
"""
import argparse
import signal
import subprocess


def run(vemo, ignore_sigpipe):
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
    return status, p.stderr.read()


CASES = [
    # (name, SIGPIPE ignored, expected status, expected stderr)
    ("default SIGPIPE ends the process by the signal", False, -signal.SIGPIPE, b""),
    ("ignored SIGPIPE: one message and status 2", True, 2,
     b"vemo: error writing standard output: Broken pipe\n"),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vemo", required=True)
    vemo = ap.parse_args().vemo
    passed = failed = 0
    for name, ignore, want_status, want_err in CASES:
        status, err = run(vemo, ignore)
        if (status, err) == (want_status, want_err):
            passed += 1
        else:
            failed += 1
            print("FAIL %s: status %r, stderr %r" % (name, status, err))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    raise SystemExit(main())
