#!/usr/bin/env bash
# The real program's command line: what each refused or informational start prints and its
# exit code, with nothing written to the home folder; and a start on a display without a
# tray, which warns and keeps serving.
#
# command_line_test.sh <VestlaRozedu> <version>
set -euo pipefail
exe=$1 version=$2
. "$(dirname "$0")/../support/shell_test.sh"

export HOME=$work/home XDG_CONFIG_HOME= XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp
mkdir -p "$HOME" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# name | environment | arguments | exit code | text on standard output | text on standard error
cases=(
  "help|DISPLAY=:0|--help|0|Usage: VestlaRozedu [options]|"
  "help lists the options|DISPLAY=:0|-h|0|--test-scan|"
  "help names the actions|DISPLAY=:0|--help|0|(test-scan), open the log folder (open-logs) or end (quit)|"
  "an action the program does not know|DISPLAY=:0|--action reboot|2||Unknown action 'reboot'"
  "version|DISPLAY=:0|--version|0|VestlaRozedu $version|"
  "unknown option|DISPLAY=:0|--no-such-option|2||Unknown option 'no-such-option'."
  "argument the program does not take|DISPLAY=:0|scan.pdf|2||Unexpected argument 'scan.pdf'."
  "no display|QT_QPA_PLATFORM=|--test-scan|1||start it with --headless"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name environment arguments code out err <<<"$row"
  set +e
  # shellcheck disable=SC2086 # one word each
  env -u DISPLAY -u WAYLAND_DISPLAY $environment "$exe" $arguments >"$work/out" 2>"$work/err"
  rc=$?
  set -e
  [ "$rc" = "$code" ] || fail "$name: exit code $rc, expected $code; said: $(cat "$work/out" "$work/err")"
  if [ -n "$out" ]; then grep -qF -- "$out" "$work/out" || fail "$name: standard output: $(cat "$work/out")"
  else [ ! -s "$work/out" ] || fail "$name: unexpected standard output: $(cat "$work/out")"; fi
  if [ -n "$err" ]; then grep -qF -- "$err" "$work/err" || fail "$name: standard error: $(cat "$work/err")"
  else [ ! -s "$work/err" ] || fail "$name: unexpected standard error: $(cat "$work/err")"; fi
done
[ -z "$(ls -A "$HOME")" ] || fail "a start that ended at the command line left files: $(ls -A "$HOME")"

# A display without a tray host: Xvfb alone.
command -v Xvfb >/dev/null || fail "Xvfb is missing (scripts/install-deps installs it)"
Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 3>"$work/display" 2>"$work/xvfb.err" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.err")"

port=$(free_port)
mkdir -p "$HOME/.config/Dornika"
printf '[2.0]\nPort=%s\n' "$port" >"$HOME/.config/Dornika/Vevara.conf"
# No session bus: nothing may offer a tray through D-Bus either.
DISPLAY=:$(cat "$work/display") QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=disabled: \
  "$exe" 2>"$work/tray.err" &
pid=$!
pids+=($pid)
warning="No system tray is available"
log="$HOME/Documents/VestlaSkönnun/v1.2/VestlaRozedu.00.main.log"
for _ in $(seq 100); do grep -qs "$warning" "$log" && break; sleep 0.1; done
grep -qs "WARNING.*$warning.*\[main\]" "$log" || fail "no warning in the log: $(cat "$log" "$work/tray.err" 2>&1)"
grep -q "$warning" "$work/tray.err" || fail "no warning on standard error: $(cat "$work/tray.err")"
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
curl -s -o /dev/null "http://127.0.0.1:$port/" || fail "the program does not serve on port $port"
kill -0 "$pid" || fail "the program ended"
kill -TERM "$pid"
wait "$pid" || fail "exit code after SIGTERM"
echo "command line: ok"
