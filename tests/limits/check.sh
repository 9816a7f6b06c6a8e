#!/usr/bin/env bash
# A token longer than the memory the process may use: under a real
# address-space limit the scanner's buffer cannot grow, and vemo must end with
# its fatal message and status 2, not crash.
set -uo pipefail
vemo=$1
command -v prlimit >/dev/null || { echo "prlimit missing: skipped"; echo "0 passed, 0 failed"; exit 0; }
err=$(mktemp)
trap 'rm -f "$err"' EXIT
head -c 200000000 /dev/zero | tr '\0' '7' | prlimit --as=134217728 "$vemo" >/dev/null 2>"$err"
status=$?
want="fatal error - scanner input buffer overflow"
if [ "$status" = 2 ] && [ "$(cat "$err")" = "$want" ]; then
  echo "1 passed, 0 failed"
else
  echo "status $status, stderr: $(head -c 300 "$err")"
  echo "0 passed, 1 failed"
  exit 1
fi
