#!/usr/bin/env bash
# The README's way to a history that lasts between runs, run at a terminal
# exactly as the README writes it (under tmux, a terminal that keeps what
# scrolls off): results show, earlier rows stay as they were, the history
# file is written, and a second run recalls its lines.
#   bash tests/tmux/history.sh VEMO README
# Ends with 77 (skipped) where tmux or rlwrap is missing.
set -euo pipefail
vemo=$(realpath "$1")
readme=$2

for tool in tmux rlwrap; do
  command -v "$tool" >/dev/null || { echo "skip: $tool is not installed"; exit 77; }
done

fail() { printf 'FAIL %s\n' "$*" >&2; exit 1; }

recipe=$(grep -o '`rlwrap [^`]*`' "$readme" | head -n 1 | tr -d '`')
[ -n "$recipe" ] || fail "the README gives no rlwrap command"
case $recipe in *vemo*) ;; *) fail "the README's rlwrap command runs no vemo: $recipe";; esac
echo "the README's command: $recipe"

work=$(mktemp -d)
mkdir "$work/bin"
ln -s "$vemo" "$work/bin/vemo"
# Each run has a server of its own: a new session on the socket of a
# server that is still going away fails ("server exited unexpectedly").
run=0
tm() { tmux -f /dev/null -S "$work/socket$run" "$@"; }
trap 'tm kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

# One run of the command, in a shell whose home is the work directory.
start() {
  run=$((run + 1))
  printf '%s\n' "$recipe" >"$work/command"
  tm new-session -d -x 80 -y 24 \
    "env HOME='$work' PATH='$work/bin:$PATH' bash --norc --noprofile -c '. \"$work/command\"; echo \"exit \$?\"; sleep 600'"
}
shown() { tm capture-pane -p | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }
# wait_row TEXT: a row of the screen is TEXT.
wait_row() {
  for _ in $(seq 100); do
    shown | grep -qxF -- "$1" && return 0
    sleep 0.1
  done
  fail "no row '$1'; the screen shows:
$(shown)"
}
# expect_screen ROW...: the screen's rows, from the top, come to be these.
expect_screen() {
  local want
  want=$(printf '%s\n' "$@")
  for _ in $(seq 100); do
    [ "$(shown)" = "$want" ] && return 0
    sleep 0.1
  done
  fail "the screen shows:
$(shown)
expected:
$want"
}
type_line() { tm send-keys -l -- "$1"; tm send-keys Enter; }

start
wait_row "d"
type_line "1+2"
wait_row "3"
type_line "*3"
wait_row "9"
expect_screen "d 1+2" "3" "d *3" "9" "d"
echo "ok   results show, and earlier rows stay"
type_line "q"
wait_row "exit 0"
[ -f "$work/.vemo_history" ] || fail "no history file"
[ "$(cat "$work/.vemo_history")" = "$(printf '1+2\n*3\nq')" ] \
  || fail "the history file holds: $(od -c "$work/.vemo_history")"
echo "ok   the history file holds the lines"
tm kill-server

start
wait_row "d"
tm send-keys Up Up Up Enter
wait_row "3"
expect_screen "d 1+2" "3" "d"
echo "ok   a second run recalls them"
type_line "q"
wait_row "exit 0"
