#!/usr/bin/env bash
# Later starts of the real program reach the copy that runs: a second start opens its window
# and still says it runs, each action of the menu entry is taken (the log folder opens through
# the xdg-open found on PATH), "quit" ends it, and an action with no copy running starts one,
# except "quit". No tray and no session bus here: the user is told so once, in the window.
#
# later_starts_test.sh <VestlaRozedu> <menu entry>
set -euo pipefail
exe=$1 entry=$2
. "$(dirname "$0")/../support/shell_test.sh"

export HOME=$work/home XDG_CONFIG_HOME= XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp
export QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS=disabled:
mkdir -p "$HOME/.config/Dornika" "$TMPDIR" "$work/bin"
mkdir -m 700 "$XDG_RUNTIME_DIR"
printf '[2.0]\nPort=%s\n' "$(free_port)" >"$HOME/.config/Dornika/Vevara.conf"
log=$HOME/Documents/VestlaSkönnun/v1.2/VestlaRozedu.00.main.log
socket="$XDG_RUNTIME_DIR/VestlaSkönnun: {3AEBA1FB-D04E-4940-82A4-9454C650D3C5}.socket"
# The desktop's opener: says what it was given.
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$work/opened" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH=$work/bin:$PATH

wait_for() { # seconds, command...
  local tries=$(($1 * 10))
  shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}
asked() { grep -q "A later start asks: $1 \[main\]" "$log"; }
# Ends the program within 30 s; its exit code in code.
wait_exit() { # pid
  for _ in $(seq 300); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$1" 2>/dev/null; then
    kill -KILL "$1"
    fail "the program did not end"
  fi
  code=0
  wait "$1" || code=$?
}

command -v desktop-file-validate >/dev/null && { desktop-file-validate "$entry" || fail "desktop-file-validate"; }
actions=$(sed -n 's/^Exec=VestlaRozedu --action \([a-z-]*\)$/\1/p' "$entry")
[ "$(echo $actions)" = "settings test-scan open-logs quit" ] || fail "the menu entry's actions: $actions"

"$exe" 2>"$work/first.err" &
pid=$!
pids+=("$pid")
wait_for 30 test -S "$socket" || fail "no socket: $(cat "$work/first.err")"

out=$("$exe" 2>&1) || fail "second start: exit code $?"
grep -qx "Forritið er þegar keyrandi!" <<<"$out" || fail "second start said: $out"
wait_for 30 asked show || fail "the second start was not taken: $(cat "$log")"

# Every action of the menu entry but quit, as the desktop runs it; quit comes last.
for word in $actions; do
  [ "$word" = quit ] && continue
  "$exe" --action "$word" >"$work/out" 2>&1 || fail "--action $word: exit code $?"
  [ ! -s "$work/out" ] || fail "--action $word said: $(cat "$work/out")"
  wait_for 30 asked "$word" || fail "--action $word was not taken: $(cat "$log")"
done
wait_for 30 grep -qx "$HOME/Documents/VestlaSkönnun/v1.2" "$work/opened" ||
  fail "the log folder was not opened: $(cat "$work/opened" 2>&1)"

# The test scan waits in its chooser (nothing saved), so quit asks first and the program
# stays; SIGTERM ends it without asking.
"$exe" --action quit || fail "--action quit: exit code $?"
wait_for 30 asked quit || fail "quit was not taken"
sleep 1
kill -0 "$pid" || fail "quit during a job ended the program without asking"
kill -TERM "$pid"
wait_exit "$pid"
[ "$code" = 0 ] || fail "exit code after SIGTERM: $code"
[ ! -e "$socket" ] || fail "the socket outlived the program"
[ "$(grep -c 'The user is told in the status window that there is no tray' "$log")" = 1 ] ||
  fail "the notice of no tray, not once: $(cat "$log")"

# With no copy running: quit starts nothing, another action starts the program for it.
timeout 30 "$exe" --action quit || fail "--action quit with none running: exit code $?"
[ ! -e "$socket" ] || fail "--action quit started the program"
"$exe" --action show 2>"$work/started.err" &
pid=$!
pids+=("$pid")
wait_for 30 test -S "$socket" || fail "--action show did not start it: $(cat "$work/started.err")"
"$exe" --action quit || fail "--action quit: exit code $?"
wait_exit "$pid"
[ "$code" = 0 ] || fail "exit code after quit: $code"
echo "later starts: ok"
