#!/usr/bin/env python3
"""Writes the fuzzing seeds made from the end-to-end cases.

Usage: python3 fuzz/make_corpus.py OUTDIR

Each case with a small input becomes one input of the harness's layout:
mode byte, allocation byte, the option letters, a newline, the text.  A few
seeds of the harness's own follow: repeated fragments that make long inputs,
failing reads and writes, and keys typed at a terminal.  Only the hand-written seeds are kept in
fuzz/corpus; these are made afresh wherever the fuzzer runs, next to them.
"""
import hashlib
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no bytecode of run.py in the source tree
source = importlib.util.spec_from_file_location(
    'e2e', os.path.join(HERE, '..', 'tests', 'e2e', 'run.py'))
e2e = importlib.util.module_from_spec(source)
source.loader.exec_module(e2e)

if len(sys.argv) != 2:
    sys.exit('usage: python3 fuzz/make_corpus.py OUTDIR')
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
count = 0
for path in e2e.collect([]):
    for case in e2e.parse_file(path):
        args = [a if isinstance(a, bytes) else a.encode('latin-1') for a in case.args]
        letters = b''
        if args and args[0].startswith(b'-'):
            letters, args = args[0][1:], args[1:]
        if b'e' in letters:
            mode, text = 2, b' '.join(args)
            letters = letters.replace(b'e', b'')
        elif b'{file}' in args and 'file' in case.texts:
            mode, text = 1, case.texts['file'].value()
        else:
            mode = 0
            text = case.texts['in'].value() if 'in' in case.texts else b''
        if len(text) > 4096 or b'\n' in letters:
            continue
        data = bytes([mode, 0]) + letters + b'\n' + text
        name = hashlib.sha1(data).hexdigest()[:16]
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)
        count += 1

# Bytes of a terminal's typed text that are not typed (see fuzz_vemo.cpp):
# pauses for a hint and for a key sequence's timeout, a window change (and
# the size byte after it), a continuation, the terminal's line mode.
HINT_PAUSE, LONG_PAUSE, RESIZE, CONTINUE, LINE_MODE, STOP = b'\xf8', b'\xf9', b'\xfa', b'\xfb', b'\xfc', b'\xfd'
# A signal from outside (in a run in a child), by its index in the
# harness's table.
SIGNALS = ['INT', 'TERM', 'HUP', 'QUIT', 'WINCH', 'CONT', 'TSTP', 'USR1', 'USR2', 'ALRM', 'PIPE', 'XCPU', 'XFSZ',
           'SEGV', 'ABRT', 'BUS', 'FPE', 'ILL']


def signal(name):
    return b'\xfe' + bytes([SIGNALS.index(name)])

# The input mode of typing at a terminal, and the flags of byte 0 beyond
# the input mode (see fuzz_vemo.cpp).
TERMINAL = 3
LIMIT, REPEAT, READ_FAULT, WRITE_FAULT = 4, 8, 16, 32
EIO, EINTR, EAGAIN, ENOSPC = 0, 64, 128, 192

# Byte 1 of a run at a terminal without an allocation limit: how it runs.
CHILD, DUMB, MODE_FAULT, OUT_AT_TERMINAL, MODE_EINTR = 1, 2, 4, 8, 64


def mode_fault(after, eintr=False):
    """The program's change of the terminal's mode after `after` (0-3) fails."""
    return MODE_FAULT | after << 4 | (MODE_EINTR if eintr else 0)


def seed(flags, text, budget=0, repeat=None, fault_at=None, letters=b''):
    """repeat: (k, start, length - 1), the fragment repeated 2^k times
    (5 <= k <= 20)."""
    data = bytes([flags, budget])
    if flags & REPEAT:
        k, start, length = repeat
        data += bytes([235 + k, start, length])
    if flags & (READ_FAULT | WRITE_FAULT):
        data += bytes([fault_at & 255, fault_at >> 8])
    return data + letters + b'\n' + text


HARNESS_SEEDS = [
    seed(REPEAT, b'$a\n', repeat=(20, 1, 0)),              # a name of a million letters
    seed(REPEAT, b'1\n#', repeat=(20, 2, 0)),              # '#' without a newline
    seed(REPEAT, b'#x\n1\n', repeat=(19, 1, 0)),           # a long comment
    seed(REPEAT, b'7\n', repeat=(20, 0, 0)),               # a long number
    seed(REPEAT, b'(1)\n', repeat=(14, 0, 0)),             # nesting past the stack
    seed(REPEAT, b'1+1\n', repeat=(18, 0, 1)),             # a long line of operators
    seed(REPEAT, b'1\n', repeat=(17, 0, 1)),               # many results: many writes
    seed(REPEAT | LIMIT, b'$a\n', budget=3, repeat=(20, 1, 0)),
    seed(LIMIT, b'1.12345678901234567890\n', budget=2),   # an operator new that fails
    seed(0, b''.join(b'$v%d=%d\n' % (i, i) for i in range(40)) + b'V\n'),  # the index grows
    seed(1 | READ_FAULT | EIO, b'1\n2\n', fault_at=0),
    seed(1 | READ_FAULT | EINTR, b'1\n2\n', fault_at=0),
    seed(READ_FAULT | EIO, b'1\n2+3\n', fault_at=3),
    seed(WRITE_FAULT | EIO, b'1\n$u\n', fault_at=0),
    seed(WRITE_FAULT | REPEAT | ENOSPC, b'1\n', repeat=(17, 0, 1), fault_at=1),
    seed(WRITE_FAULT | REPEAT | EINTR, b'1\n', repeat=(17, 0, 1), fault_at=1),
    seed(WRITE_FAULT | REPEAT | EAGAIN, b'1\n', repeat=(17, 0, 1), fault_at=2),
    # At a terminal, through the line editor: editing keys, Ctrl-D that
    # hands a line over and ends the input, recalled history, bytes that
    # insert themselves, a long line, failing reads of the terminal and
    # failing copies of a line.
    seed(TERMINAL, b'1+2\n$a=5\n$a*3\n'),
    seed(TERMINAL, b'12\x02\x023\x05+4\x01\x06\x7f\n7\x08\x0b8\n'),
    seed(TERMINAL, b'12\x04+3\n4\x01\x04\n\x04'),
    seed(TERMINAL, b'1+1\n\x10\x10\n\x1b[A*2\n\x0e\x12+1\n'),
    seed(TERMINAL, b'\x03\x09\x11\x13\x1a\xe9\xff\x1c1\n\x167\n'),
    seed(TERMINAL, b'abc d\x17\x15$x=1\x01\x00\x05\x0b\x19\n'),
    seed(TERMINAL, b'h\nd\nX\n1\nU\nq\n'),
    seed(TERMINAL | REPEAT, b'1+\n', repeat=(12, 1, 0)),
    seed(TERMINAL | READ_FAULT | EIO, b'1\n2\n', fault_at=3),
    seed(TERMINAL | READ_FAULT | EINTR, b'1\n2\n', fault_at=1),
    seed(TERMINAL | READ_FAULT | EAGAIN, b'1\n2\n', fault_at=2),
    seed(TERMINAL | WRITE_FAULT | EIO, b'1\n2\n', fault_at=2),
    seed(TERMINAL | LIMIT, b'1234\n', budget=2),
    seed(TERMINAL | LIMIT, b'1234\n', budget=3),
    seed(TERMINAL, b'$v\n', letters=b'p'),
    # Lines longer than the window, the cursor sent to the start and back
    # to the end before typing goes on there.
    seed(TERMINAL, b'0' + (b'+1' * 40 + b'\x01\x05') * 7 + b'\n'),
    seed(TERMINAL, b'7 #' + (b'\xff' * 30 + b'\x01\x05') * 4 + b'\x1b[H\x1b[F1\n'),
    seed(TERMINAL, b'1' + b'+1' * 60 + b' #' + b'\x01\x05\x00\xff' * 40 + b'\n'),
    # Alt keys that are no editing key (once word copies, repeat counts,
    # commands of the old editor library), consumed whole.
    seed(TERMINAL, b'7 #x' + b'\x1b\x1f' * 12 + b'\x1b999999f\x1bxbind\n'),
    # The display: UTF-8, wide and combining characters, bytes that are no
    # UTF-8, Tab and control characters, moved over and transposed.
    seed(TERMINAL, '1 # caf\u00e9 \u65e5\u672c e\u0301\t\x07'.encode() + b'\xff\xc3'
         + b'\x02\x02\x14\x1bb\x1b[1;5C\x1b[1;3D\x1bd\x1b\x7f\x17\x19\n'),
    # Every form of the movement keys, unknown sequences, Ctrl-L, the hint
    # key, a lone Escape.
    seed(TERMINAL, b'12+34\x1bOD\x1b[1~\x1b[4~\x1b[7~\x1b[8~\x1bOH\x1bOF\x1b[3~'
         b'\x1b[1;5P\x1b[99~\x0c\x0f\x1b\x0f5\n'),
    # Pastes: bracketed (CR, LF and CR LF line ends, a key inside), into
    # the middle of a line, unended.
    seed(TERMINAL, b'12\x1b[D\x1b[200~1+1\r2\r\n3\n\x03\x1b[201~4\n\x1b[200~5\n6'),
    # Incremental search: found, again, failed, left with Ctrl-G and Escape.
    seed(TERMINAL, b'11+1\n22\n\x1211\x12\x12\n\x12zz\x07\x122\x1b\x05\n'),
    seed(TERMINAL | REPEAT, b'1+1\n\x12' + b'1+' * 8 + b'\n', repeat=(14, 5, 1)),  # 32 KiB searched
    # Pauses in the typing: hints worked out (and checked against Enter)
    # for results, diagnostics, help, commands and a line handed over in
    # part; a lone Escape and a sequence cut short that time out; window
    # changes, a continuation and the terminal put into its line mode.
    seed(TERMINAL, b'1+2' + HINT_PAUSE + b'*3' + HINT_PAUSE + b'\n$x=7' + HINT_PAUSE + b'\n$x/0' + HINT_PAUSE
         + b'\x15h' + HINT_PAUSE + b'\x15X 255' + HINT_PAUSE + b'\n2.5' + HINT_PAUSE + b'\x04' + b'+1'
         + HINT_PAUSE + b'\n'),
    # Hints of floats whose decimal is not exact, in a narrow window and a
    # wide one.
    seed(TERMINAL, b'0.1' + HINT_PAUSE + b'\n1e-30' + HINT_PAUSE + b'\n3e38' + HINT_PAUSE + b'\n1/3.0' + HINT_PAUSE
         + RESIZE + b'\x00' + HINT_PAUSE + b'\n7.1e-45' + HINT_PAUSE + RESIZE + b'\x15' + b'\n1e10' + HINT_PAUSE
         + b'\n'),
    seed(TERMINAL, b'0.3' + HINT_PAUSE + RESIZE + b'\x15' + HINT_PAUSE + b'\x15123456.7' + HINT_PAUSE + b'\x15'
         + b'1.17549435e-38' + HINT_PAUSE + b'\x153.4e-40' + HINT_PAUSE + b'\n'),
    seed(TERMINAL, b'1\x1b' + LONG_PAUSE + b'2\x12' + b'1\x1b' + LONG_PAUSE + b'\x1b[1' + LONG_PAUSE + b'\n'
         b'\x1b[200~3\x1b[20' + LONG_PAUSE + b'\n'),
    seed(TERMINAL, b'1' + b'+1' * 30 + RESIZE + b'\x05' + HINT_PAUSE + RESIZE + b'\xff' + CONTINUE
         + HINT_PAUSE + LINE_MODE + b'\n2\n' + HINT_PAUSE + b'\x0f3' + HINT_PAUSE + b'\x0f\n'),
    seed(TERMINAL, b'1+2' + HINT_PAUSE + STOP + b'3' + HINT_PAUSE + b'\x1a\n\x03\x1c1\n'),
    # A read of the terminal that fails at once.
    seed(TERMINAL | READ_FAULT | EIO, b'1\n', fault_at=0),
    seed(TERMINAL | READ_FAULT | EINTR, b'1\n', fault_at=0),
    seed(TERMINAL | READ_FAULT | EAGAIN, b'1\n', fault_at=0),
    # Lines of plain text, which must print what they print from a stream:
    # through the editor, the plain reader (TERM=dumb), and the plain
    # reader after the terminal would not take the editor's mode.
    seed(TERMINAL, b'1+2\n$a=5\t\n$a*3\nX\n255\nh\n\xc3\xa9\n', budget=0),
    seed(TERMINAL, b'1+2\n$a=5\n$a*3' + HINT_PAUSE + b'\nU\n-1\n', budget=DUMB),
    seed(TERMINAL, b'1+2\n$a=5\n$a*3\n', budget=mode_fault(0)),
    seed(TERMINAL, b'1+2' + HINT_PAUSE + b'\n$a=5\n', budget=mode_fault(0, eintr=True)),
    # In a child at its controlling terminal, every signal at its default
    # action: signals from outside with and without a hint row (a signal
    # that ends the run while the row is up is served by the wait), a crash,
    # the signal keys, a window change the terminal signals itself, another
    # program's line mode seen when a wait for keys times out.
    seed(TERMINAL, b'1+2' + HINT_PAUSE + signal('TERM'), budget=CHILD),
    seed(TERMINAL, b'1+2' + HINT_PAUSE + signal('HUP'), budget=CHILD),
    seed(TERMINAL, b'1+2\n3' + signal('INT'), budget=CHILD),
    seed(TERMINAL, b'7*6' + HINT_PAUSE + signal('SEGV'), budget=CHILD),
    seed(TERMINAL, b'7*6' + signal('ABRT'), budget=CHILD),
    seed(TERMINAL, b'1' + b'+1' * 30 + signal('WINCH') + RESIZE + b'\x07' + HINT_PAUSE + signal('CONT')
         + signal('TSTP') + STOP + b'\n' + signal('USR1'), budget=CHILD),
    seed(TERMINAL, b'1+2' + HINT_PAUSE + LINE_MODE + b'\n4\n\x03', budget=CHILD),
    seed(TERMINAL, b'5\n\x1c', budget=CHILD),
    seed(TERMINAL, b'6' + HINT_PAUSE + b'\x1a' + HINT_PAUSE + b'\n', budget=CHILD),
    # The plain reader in a child: Ctrl-C drops a typed line, on an empty
    # line it ends the run; Ctrl-\ and a signal from outside end it too.
    seed(TERMINAL, b'$x=5\n12\x03$x*2\n' + HINT_PAUSE + b'\x03' + HINT_PAUSE, budget=CHILD | DUMB),
    seed(TERMINAL, b'1+2\n' + signal('TERM'), budget=CHILD | DUMB),
    seed(TERMINAL, b'1+2\n\x1c', budget=CHILD | DUMB),
    seed(TERMINAL, b'1+2\n4\n', budget=CHILD | mode_fault(0)),
    seed(TERMINAL, b'1+2\n' + HINT_PAUSE + b'\x1a4\n', budget=CHILD | mode_fault(1, eintr=True)),
    seed(TERMINAL, b'1+2\n4\n', budget=CHILD | mode_fault(2)),
    # Standard output on the terminal too: a failing write while the hint
    # row is up, and at the end.
    seed(TERMINAL | WRITE_FAULT | EIO, b'1+2\n3*3' + HINT_PAUSE + b'\n', budget=OUT_AT_TERMINAL, fault_at=6),
    seed(TERMINAL | WRITE_FAULT | EIO, b'1+2\n3*3' + HINT_PAUSE + b'\x15' + HINT_PAUSE + b'\n',
         budget=CHILD | OUT_AT_TERMINAL, fault_at=8),
]

# The line editor's core alone (byte 0xff, then fuzz_editor.cpp's layout).
SIZES = [1, 2, 3, 4, 5, 6, 7, 8, 10, 13, 20, 24, 40, 80, 1000, 65535]
SIGNALS, HINTS = 1, 2


def editor_seed(columns, rows, flags, *commands):
    return bytes([0xff, SIZES.index(columns), SIZES.index(rows), flags]) + b''.join(commands)


def keys(text, bytewise=False):
    out = b''
    for i in range(0, len(text), 64):
        chunk = text[i:i + 64]
        out += bytes([(0x40 if bytewise else 0) | (len(chunk) - 1)]) + chunk
    return out


def repeat(text, k):
    """text (1-8 bytes) typed 8^k times in one call."""
    return bytes([0x80 + k * 8 + len(text) - 1]) + text


def resize(columns, rows):
    return bytes([0xa0, SIZES.index(columns), SIZES.index(rows)])


def hint(text):
    return bytes([0xc0 + len(text)]) + text


TIMEOUT, REDRAW, PAUSE, STOPPED, CONTINUED = b'\xe0', b'\xe1', b'\xe2', b'\xe3', b'\xe4'
LEAVING = b'\xe6'


def continued_at(columns, rows):
    return bytes([0xe5, SIZES.index(columns), SIZES.index(rows)])


def without_memory(text):
    """text (1-8 bytes) typed a byte a call with no memory to be had."""
    return bytes([0xe7, len(text) - 1]) + text

EDITOR_SEEDS = [
    editor_seed(80, 24, SIGNALS, keys(b'1+2\r caf\xc3\xa9 \xe6\x97\xa5 e\xcc\x81 \xff\t\x18\xc2\x85\r')),
    editor_seed(20, 5, SIGNALS, repeat(b'12345', 2), keys(b'\x01\x1b[C\x1b[1;5C'), resize(13, 4),
                keys(b'\x1b[D\x7fx\x05\x04'), resize(40, 10), keys(b'\r')),
    editor_seed(10, 3, SIGNALS | HINTS, hint(b'= 3 hex 0x3 dec 3'), repeat(b'ab', 2),
                keys(b'\x01'), hint(b'= 1'), keys(b'\x05\x7f\x7f\x7f'), hint(b''), keys(b'\r')),
    editor_seed(80, 24, SIGNALS, keys(b'abc\rxyz\rab\x12b\x12\x07\x12a\x1b'), TIMEOUT,
                keys(b'\x12' + b'x' * 40 + b'\r')),
    editor_seed(20, 5, 0, keys(b'\x1b[200~1\r2\r\n3\x1b[201~4\x03\x1a\x1c\r')),
    editor_seed(1, 1, SIGNALS, keys(b'a\xe6\x97\xa5\t\x1b[D\x1b[D\x14\r'), resize(65535, 65535),
                keys(b'12\x04' b'3\r')),
    editor_seed(65535, 65535, SIGNALS, repeat(b'\xe6\x97\xa5', 3), keys(b'\x01x'), resize(2, 3), REDRAW),
    editor_seed(8, 4, SIGNALS, keys(b'ab cd\x1bb\x1bd\x17\x19\x00x\x1bw\x19\x0b\x15\x19\x0c'),
                keys(b'1\x1b[1;5P\x1b[99~\x1bOZ\x1bx\x16\x1b\r', bytewise=True)),
    # The hint policy: the tip, hints after pauses, Ctrl-O off and on, a
    # window of one row and back, Ctrl-D, the program stopped and continued.
    editor_seed(20, 6, SIGNALS | HINTS, PAUSE, keys(b'1+2'), PAUSE, keys(b'\x0f'), PAUSE, keys(b'\x0f'), PAUSE,
                resize(20, 1), keys(b'3'), PAUSE, resize(13, 4), PAUSE, keys(b'\x04' b'4'), PAUSE,
                keys(b'\r5'), PAUSE, STOPPED, CONTINUED, PAUSE, keys(b'\x03\r')),
    editor_seed(6, 4, SIGNALS, keys(b'\xe2\x82'), keys(b'\xac'), keys(b'e'), keys(b'\xcc\x81'),
                keys(b'\xcc\x81\x1b[D\xe2'), keys(b'\x82\xac\r')),
    # Key forms taken whole, a paste's end marker in pieces with a timeout
    # between, Ctrl-L with a hint, a signal's bytes, continuing in a new
    # window, edits refused for memory, zero bytes.
    editor_seed(20, 6, SIGNALS | HINTS, keys(b'ab\x1bO5D\x1b[[A\x1b[7$\x1b[3^\x1b\xc3\xa9\x1b[200~1\r2\x00\x1b[2'),
                TIMEOUT, keys(b'01~\x16\x00'), PAUSE, LEAVING, keys(b'\x0c'), LEAVING, STOPPED,
                continued_at(8, 3), LEAVING, repeat(b'12345678', 2), keys(b'\x01\x0b'),
                without_memory(b'\x19\x19\x1b[A\x12' b'1\r'), keys(b'\x04')),
]
for data in HARNESS_SEEDS + EDITOR_SEEDS:
    name = hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
    count += 1
print('%d seeds in %s' % (count, out))
