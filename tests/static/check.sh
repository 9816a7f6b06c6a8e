#!/usr/bin/env bash
# The fully static program (VEMO_STATIC=ON):
#   1. no program interpreter and no shared library (readelf), and file(1)
#      calls it statically linked;
#   2. it runs in an empty root that holds only itself;
#   3. a function the static C library can only serve by loading libraries
#      at run time stops the link, with its name: probe.cpp calls several,
#      linked with the options the program is linked with.
#   check.sh VEMO CXX LINK_OPTION...
# Exit status 77 (skipped) when a check cannot run here (no file(1), no way
# to change the root) and nothing failed.
set -uo pipefail
vemo=$1 cxx=$2
shift 2
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0 skipped=()
check() {  # name, got, want
  if [ "$2" = "$3" ]; then
    passed=$((passed + 1)); echo "ok   $1"
  else
    failed=$((failed + 1)); echo "FAIL $1"; echo "     got:  $2"; echo "     want: $3"
  fi
}

check "no program interpreter" "$(readelf -l "$vemo" | grep -c 'Requesting program interpreter')" 0
check "no shared library needed" "$(readelf -d "$vemo" | grep -c NEEDED)" 0
if command -v file >/dev/null; then
  check "file calls it statically linked" \
    "$(file -b "$vemo" | grep -o 'statically linked')" "statically linked"
else
  skipped+=("file(1) is not installed")
fi

mkdir "$work/root"
cp "$vemo" "$work/root/vemo"
if [ "$(id -u)" = 0 ]; then
  enter=(chroot "$work/root")
elif unshare -r true 2>/dev/null; then
  enter=(unshare -r chroot "$work/root")
else
  enter=()
  skipped+=("not root, and no user namespace to change the root in")
fi
if [ ${#enter[@]} -gt 0 ]; then
  check "in an empty root: -e 1+2" "$("${enter[@]}" /vemo -e 1+2 2>&1 | od -An -c | tr -s ' ')" \
    "$(printf '3\n\r' | od -An -c | tr -s ' ')"
  check "in an empty root: a pipe" \
    "$(printf 'X\nff+1\n' | "${enter[@]}" /vemo 2>&1 | od -An -c | tr -s ' ')" \
    "$(printf '0\n100\n\r' | od -An -c | tr -s ' ')"
fi

if "$cxx" "$@" "$here/probe.cpp" -o "$work/probe" >"$work/probe.log" 2>&1; then
  check "the probe of run-time loading does not link" "linked" "stopped"
else
  for name in dlopen getpwnam getgrnam gethostbyname getaddrinfo; do
    check "the failed link names $name" \
      "$(grep -q "'$name'" "$work/probe.log" && echo named)" named
  done
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ] || exit 1
if [ ${#skipped[@]} -gt 0 ]; then
  printf 'skipped: %s\n' "${skipped[@]}"
  exit 77
fi
