#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed program;
# man finds the installed page there.  Status 77 (skipped) when the rest
# passed but man is not installed.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
for f in bin/vemo share/man/man1/vemo.1 \
         share/doc/vemo/LICENSE share/doc/vemo/README.md share/doc/vemo/CHANGELOG; do
  if [ ! -f "$prefix/$f" ]; then echo "missing after install: $f"; fail=1; fi
done
if [ "$fail" = 0 ]; then
  got=$("$prefix/bin/vemo" -e '2*(3+4)' | od -An -c | tr -s ' ')
  want=$(printf '14\n\r' | od -An -c | tr -s ' ')
  if [ "$got" != "$want" ]; then echo "installed vemo printed:$got, wanted:$want"; fail=1; fi
  if ! command -v man >/dev/null; then
    skipped="man is not installed (Debian: man-db): the page was not looked for"
  elif ! MANPATH="$prefix/share/man" man -w vemo >/dev/null 2>&1; then
    echo "man does not find the installed page"; fail=1
  fi
fi
if [ "$fail" != 0 ]; then echo "0 passed, 1 failed"; exit 1; fi
echo "1 passed, 0 failed"
if [ -n "${skipped:-}" ]; then echo "skipped: $skipped"; exit 77; fi
