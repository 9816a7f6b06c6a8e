#!/usr/bin/env python3
"""Writes the fuzzing seeds made from the end-to-end cases.

Usage: python3 fuzz/make_corpus.py OUTDIR

Each case with a small input becomes one input of the harness's layout:
mode byte, allocation byte, the option letters, a newline, the text.  Only
the hand-written seeds are kept in fuzz/corpus; these are made afresh
wherever the fuzzer runs, next to them.
"""
import hashlib
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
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
print('%d seeds in %s' % (count, out))
