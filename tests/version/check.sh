#!/usr/bin/env bash
# The version number lives only in CMakeLists.txt (project VERSION).  Checks
# that everything showing it agrees: the version text, the header of the
# manual page (installed as it is in the tree, where man -l reads it too),
# the newest entry of debian/changelog and of CHANGELOG.
#   check.sh VEMO PROJECT_VERSION SOURCE_DIR
set -uo pipefail
vemo=$1 version=$2 src=$3
passed=0 failed=0
check() {  # name, got, want
  if [ "$2" = "$3" ]; then
    passed=$((passed + 1)); echo "ok   $1"
  else
    failed=$((failed + 1)); echo "FAIL $1"; echo "     got:  $2"; echo "     want: $3"
  fi
}

check "vemo -V names the project version" "$("$vemo" -V | head -n 1)" "vemo $version"
# The version text names where the licence is; the source tree and the
# Debian packaging must have those files (.ci/run looks in the package).
text=$("$vemo" -V)
check "vemo -V names LICENSE, which the source tree has" \
  "$(grep -q 'the file LICENSE' <<<"$text" && [ -f "$src/LICENSE" ] && echo yes)" yes
check "vemo -V names the Debian package's copyright file, which debian/ has" \
  "$(grep -q '/usr/share/doc/vemo/copyright' <<<"$text" && [ -f "$src/debian/copyright" ] && echo yes)" yes
check "the manual page's header" \
  "$(sed -n 's/^\.TH VEMO 1 [^ ]* "\([^"]*\)".*/\1/p' "$src/man/vemo.1")" "vemo $version"
check "debian/changelog's newest version" \
  "$(sed -n '1s/^vemo (\([^)]*\)).*/\1/p' "$src/debian/changelog")" "$version"
check "CHANGELOG's newest entry" \
  "$(sed -n 's/^## vemo \([^ ]*\).*/\1/p' "$src/CHANGELOG" | head -n 1)" "$version"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
