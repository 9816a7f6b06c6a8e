#!/usr/bin/env python3
"""Check the manual page of vemo against the program.

    check.py --vemo build/vemo --man man/vemo.1

1. The page lints clean: groff (with and without tbl) and mandoc print
   nothing.  Without one of them the other checks run, and the test ends
   with status 77 (skipped) when they pass.
2. Every option and command letter named by the help text (vemo -h) is
   documented: each option as a tag in OPTIONS, each command letter in
   COMMANDS in all of its forms (upper case, backslash, bare for g to z).
3. Every display in EXAMPLES is marked, and each marked display is what the
   program writes:
     .\\" example: ARGS   display: "$ vemo ARGS", then the lines written;
                         the run gets no standard input.
     .\\" session: ARGS   display: "$ vemo ARGS", then a terminal session:
                         each typed line in bold after its prompt, followed
                         by the lines written for it.  It is replayed with
                         the prompt toggled on and the typed lines piped in.
   A displayed line that matches an entry of DIAGNOSTICS is expected on
   standard error, every other one on standard output; a normal end adds
   the carriage return to standard output and exits with status 0.

The last line of output is "N passed, N failed"; the exit status is 0 only
when nothing failed and nothing was skipped, 1 when something failed, 77
when only a linter could not run.
"""

import argparse
import re
import shlex
import shutil
import subprocess
import sys

RUN_GUARD_SECONDS = 20  # only against a hanging binary; never a measurement

# Plain characters that roff does not print as themselves: a page that
# shows something to type must use the escapes \-, \(aq, \(ga, \(ha, \(ti.
TYPESET = {"-": "\u2010", "'": "\u2019", "`": "\u2018",
           "^": "\u02c6", "~": "\u02dc"}
NAMED_CHARS = {
    "aq": "'", "ga": "`", "dq": '"', "ti": "~", "ha": "^", "mu": "\u00d7",
    "bu": "\u2022", "em": "\u2014", "en": "\u2013", "rs": "\\",
}
ALTERNATING = {"BR": "BR", "RB": "RB", "BI": "BI", "IB": "IB",
               "IR": "IR", "RI": "RI"}


class RoffError(ValueError):
    pass


def inline(text, font="R"):
    """Split one line of roff text into (font, text) segments."""
    segs, cur, prev, i = [], [], font, 0

    def flush():
        if cur:
            segs.append((font, "".join(cur)))
            cur.clear()

    while i < len(text):
        c = text[i]
        if c != "\\":
            cur.append(TYPESET.get(c, c))
            i += 1
            continue
        if i + 1 >= len(text):
            raise RoffError("backslash at end of line: %r" % text)
        e = text[i + 1]
        i += 2
        if e == "f":
            f = text[i:i + 1]
            i += 1
            if f not in ("B", "I", "R", "P"):
                raise RoffError("unsupported font escape \\f%s in %r" % (f, text))
            flush()
            if f == "P":
                font, prev = prev, font
            else:
                font, prev = f, font
        elif e == "(":
            name = text[i:i + 2]
            i += 2
            if name not in NAMED_CHARS:
                raise RoffError("unsupported character \\(%s in %r" % (name, text))
            cur.append(NAMED_CHARS[name])
        elif e == "-":
            cur.append("-")
        elif e == "e" or e == "\\":
            cur.append("\\")
        elif e == " ":
            cur.append(" ")
        elif e in "&|^":
            pass
        else:
            raise RoffError("unsupported escape \\%s in %r" % (e, text))
    flush()
    return segs


def macro_args(rest):
    """The arguments of a macro line, with roff's double-quote rules."""
    args, i = [], 0
    while i < len(rest):
        if rest[i] == " ":
            i += 1
            continue
        buf = []
        if rest[i] == '"':
            i += 1
            while i < len(rest):
                if rest[i] == '"':
                    if rest[i + 1:i + 2] == '"':
                        buf.append('"')
                        i += 2
                        continue
                    i += 1
                    break
                buf.append(rest[i])
                i += 1
        else:
            while i < len(rest) and rest[i] != " ":
                if rest[i] == "\\" and i + 1 < len(rest):
                    buf.append(rest[i:i + 2])
                    i += 2
                    continue
                buf.append(rest[i])
                i += 1
        args.append("".join(buf))
    return args


def segments(line):
    """(font, text) segments of a source line; requests give none."""
    if line.startswith(".") or line.startswith("'"):
        m = re.match(r"[.'](\S+)\s*(.*)$", line)
        if not m:
            return []
        name, rest = m.group(1), m.group(2)
        if name in ("B", "I"):
            return inline(" ".join(macro_args(rest)), name)
        if name in ALTERNATING:
            fonts = ALTERNATING[name]
            out = []
            for k, arg in enumerate(macro_args(rest)):
                out.extend(inline(arg, fonts[k % 2]))
            return out
        return []
    return inline(line)


def plain(segs):
    return "".join(t for _, t in segs)


def bold_tokens(segs):
    return {t.strip() for f, t in segs if f == "B" and t.strip()}


def sections(lines):
    """Map of section name to its source lines (without the .SH line)."""
    out, name = {}, None
    for line in lines:
        m = re.match(r'\.SH\s+"?([^"]*)"?\s*$', line)
        if m:
            name = m.group(1).strip()
            out[name] = []
        elif name is not None:
            out[name].append(line)
    return out


def tag_lines(body):
    """The tag lines of .TP/.TQ paragraphs."""
    tags = []
    for k, line in enumerate(body[:-1]):
        if re.match(r"\.(TP|TQ)\b", line):
            tags.append(body[k + 1])
    return tags


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.skipped = []

    def result(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print("ok   %s" % name)
        else:
            self.failed += 1
            print("FAIL %s" % name)
            for line in detail.rstrip("\n").split("\n") if detail else []:
                print("     %s" % line)


def run(cmd, stdin_text=None):
    return subprocess.run(
        cmd,
        input=None if stdin_text is None else stdin_text.encode(),
        stdin=subprocess.DEVNULL if stdin_text is None else None,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        timeout=RUN_GUARD_SECONDS)


def check_lint(checks, page, uses_tbl):
    linters = []
    if shutil.which("groff"):
        linters.append(("groff -man -ww -z", ["groff", "-man", "-ww", "-z", page]))
        if uses_tbl:
            linters.append(("groff -t -man -ww -z",
                            ["groff", "-t", "-man", "-ww", "-z", page]))
    else:
        checks.skipped.append("groff is not installed (Debian: groff-base); "
                              "its lint did not run")
    if shutil.which("mandoc"):
        linters.append(("mandoc -T lint -W warning",
                        ["mandoc", "-T", "lint", "-W", "warning", page]))
    else:
        checks.skipped.append("mandoc is not installed (Debian: mandoc); "
                              "its lint did not run")
    for name, cmd in linters:
        try:
            p = run(cmd)
        except (OSError, subprocess.TimeoutExpired) as exc:
            checks.result("lint: %s" % name, False, str(exc))
            continue
        text = (p.stdout + p.stderr).decode(errors="replace")
        checks.result("lint: %s prints nothing" % name,
                      p.returncode == 0 and not text,
                      "status %d\n%s" % (p.returncode, text))


def help_names(help_text):
    """Options and command letters that the help text names."""
    options, letters = set(), set()
    for line in help_text.splitlines():
        m = re.match(r"\s+(-[A-Za-z])\b(?:\s+(--[a-z][a-z-]*))?", line)
        if m:
            options.add(m.group(1))
            if m.group(2):
                options.add(m.group(2))
        for group in re.findall(r"\[-([a-zA-Z]+)\]", line):
            options.update("-" + c for c in group)
        for group, last in re.findall(r"-\[([a-z]+)\]([a-z])\b", line):
            options.update("-" + c for c in group + last)
        for c in re.findall(r"\b[Cc]ommands?\s+([A-Z])\b", line):
            letters.add(c.lower())
        m = re.match(r"\s+([A-Z])\s+[a-z]", line)
        if m:
            letters.add(m.group(1).lower())
    letters.update(o[1].lower() for o in options if len(o) == 2)
    return options, letters


def check_names(checks, vemo, secs):
    try:
        p = run([vemo, "-h"])
    except (OSError, subprocess.TimeoutExpired) as exc:
        checks.result("help text from vemo -h", False, str(exc))
        return
    help_text = p.stdout.decode(errors="replace")
    options, letters = help_names(help_text)
    checks.result("help text names options and commands",
                  p.returncode == 0 and options and letters,
                  "status %d, stdout:\n%s" % (p.returncode, help_text))

    option_tags = set()
    for tag in tag_lines(secs.get("OPTIONS", [])):
        option_tags |= bold_tokens(segments(tag))
    for opt in sorted(options, key=lambda o: (o.lstrip("-").lower(), o)):
        checks.result("option %s has its entry in OPTIONS" % opt,
                      opt in option_tags,
                      "OPTIONS tags: %s" % " ".join(sorted(option_tags)))

    command_words = set()
    for line in secs.get("COMMANDS", []):
        command_words |= bold_tokens(segments(line))
    for c in sorted(letters):
        forms = [c.upper(), "\\" + c] + ([c] if "g" <= c <= "z" else [])
        missing = [f for f in forms if f not in command_words]
        checks.result("command %s appears in COMMANDS as %s"
                      % (c.upper(), ", ".join(forms)),
                      not missing, "missing: %s" % ", ".join(missing))


def diagnostic_patterns(body):
    pats = []
    for tag in tag_lines(body):
        segs = segments(tag)
        if not segs:
            continue
        regex = "".join(".+" if f == "I" else re.escape(t) for f, t in segs)
        pats.append(re.compile(regex + r"\Z"))
    return pats


def displays(body):
    """(marker kind, marker args, display lines) and unmarked displays."""
    found, unmarked, marker, k = [], [], None, 0
    while k < len(body):
        line = body[k]
        m = re.match(r'\.\\"\s*(example|session):\s*(.*?)\s*$', line)
        if m:
            if marker:
                found.append((marker[0], marker[1], None))
            marker = (m.group(1), m.group(2))
        elif re.match(r"\.EX\b", line):
            end = k + 1
            while end < len(body) and not re.match(r"\.EE\b", body[end]):
                end += 1
            block = body[k + 1:end]
            if marker:
                found.append((marker[0], marker[1], block))
                marker = None
            else:
                unmarked.append(block)
            k = end
        k += 1
    if marker:
        found.append((marker[0], marker[1], None))
    return found, unmarked


def compare(checks, name, proc, out, err, status=0):
    got = (proc.stdout, proc.stderr, proc.returncode)
    want = (out.encode(), err.encode(), status)
    detail = []
    for label, g, w in zip(("stdout", "stderr", "status"), got, want):
        if g != w:
            detail.append("%s expected: %r" % (label, w))
            detail.append("%s got:      %r" % (label, g))
    checks.result(name, not detail, "\n".join(detail))


def check_examples(checks, vemo, secs):
    body = secs.get("EXAMPLES", [])
    diags = diagnostic_patterns(secs.get("DIAGNOSTICS", []))
    checks.result("DIAGNOSTICS lists messages", bool(diags))

    def is_diag(text):
        return any(p.match(text) for p in diags)

    found, unmarked = displays(body)
    checks.result("every display in EXAMPLES is marked", not unmarked,
                  "\n".join(" | ".join(b) for b in unmarked))
    checks.result("EXAMPLES holds checked examples", bool(found))

    for kind, args_text, block in found:
        name = "%s: %s" % (kind, " ".join(["vemo", args_text]).strip())
        if not block:
            checks.result(name, False, "marker without a display after it")
            continue
        try:
            rows = [segments(line) for line in block]
            args = shlex.split(args_text)
            shown = plain(rows[0])
            shown_args = shlex.split(shown[2:]) if shown.startswith("$ ") else []
        except (RoffError, ValueError) as exc:
            checks.result(name, False, str(exc))
            continue
        if shown_args != ["vemo"] + args:
            checks.result(name, False,
                          "display shows %r, marker says vemo %s"
                          % (shown, args_text))
            continue
        option_word = args[0] if args and args[0].startswith("-") else None

        if kind == "example":
            out = err = ""
            for segs in rows[1:]:
                text = plain(segs)
                if is_diag(text):
                    err += text + "\n"
                else:
                    out += text + "\n"
            try:
                proc = run([vemo] + args)
            except (OSError, subprocess.TimeoutExpired) as exc:
                checks.result(name, False, str(exc))
                continue
            compare(checks, name, proc, out + "\r", err)
            continue

        # A session: typed lines in bold, each after its prompt.
        if option_word and ("p" in option_word or "e" in option_word):
            checks.result(name, False,
                          "a session cannot use the letters p or e")
            continue
        if option_word:
            run_args = [option_word + "p"] + args[1:]
        else:
            run_args = ["-p"] + args
        typed, out, err, problem = "", "", "", None
        for segs in rows[1:]:
            bold = [k for k, (f, _) in enumerate(segs) if f == "B"]
            if bold:
                if any(f != "B" for f, _ in segs[bold[0]:]):
                    problem = "text after the typed input: %r" % plain(segs)
                    break
                err += plain(segs[:bold[0]])
                typed += plain(segs[bold[0]:]) + "\n"
                continue
            text = plain(segs)
            if not typed:
                problem = "output before the first typed line: %r" % text
                break
            if is_diag(text):
                err += text + "\n"
            else:
                out += text + "\n"
        if problem:
            checks.result(name, False, problem)
            continue
        try:
            proc = run([vemo] + run_args, typed)
        except (OSError, subprocess.TimeoutExpired) as exc:
            checks.result(name, False, str(exc))
            continue
        compare(checks, name + " (typed: %r)" % typed, proc, out + "\r", err)


def main():
    ap = argparse.ArgumentParser(description="Check the manual page of vemo.")
    ap.add_argument("--vemo", required=True, help="the vemo binary")
    ap.add_argument("--man", required=True, help="the manual page")
    opts = ap.parse_args()

    checks = Checks()
    try:
        with open(opts.man, encoding="utf-8") as fh:
            lines = fh.read().split("\n")
    except OSError as exc:
        checks.result("read the page", False, str(exc))
        lines = None
    if lines is not None:
        secs = sections(lines)
        check_lint(checks, opts.man, lines[0].startswith("'\\\" t"))
        check_names(checks, opts.vemo, secs)
        check_examples(checks, opts.vemo, secs)
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    if checks.failed:
        return 1
    for why in checks.skipped:
        print("skipped: %s" % why)
    return 77 if checks.skipped else 0


if __name__ == "__main__":
    sys.exit(main())
