#!/usr/bin/env bash
# "Hætta við" while a SANE backend's reader runs in a process it forked and stops with SIGTERM
# (Debian's sharp and mustek_pp backends work so): the job ends cancelled, the reader ends
# through its own SIGTERM handler and the backend reaps it, the program keeps serving, and a
# later SIGTERM still ends the program cleanly.
#
# termination_forked_reader_test.sh <VestlaRozedu> <folder that holds libsane-forkreader.so.1>
#   [how the reader ends: "exit 77", its own SIGTERM handler, unless a sanitizer holds it back]
set -euo pipefail
exe=$1 backends=$2 reader_end=${3:-exit 77}

source "$(dirname "$0")/../support/shell_test.sh"
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/home/Documents/VestlaSkönnun/v1.2/*.log "${FORKREADER_LOG:-}"; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 30 "$log" >&2; }
  done
  [ -f "$work/program.err" ] && { echo "--- standard error" >&2; tail -n 60 "$work/program.err" >&2; }
  exit 1
}
wait_for() { # seconds, command...
  local tries=$(($1 * 10)); shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}
children_of() { cat /proc/"$1"/task/*/children 2>/dev/null || true; }

# SANE's dll backend looks for backends in the folders of LD_LIBRARY_PATH before its own.
export HOME=$work/home XDG_CONFIG_HOME= XDG_RUNTIME_DIR=$work/home/run TMPDIR=$work/home/tmp
export SANE_CONFIG_DIR=$work/sane LD_LIBRARY_PATH=$backends${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export FORKREADER_LOG=$work/reader.log
mkdir -p "$HOME/.config/Dornika" "$TMPDIR" "$SANE_CONFIG_DIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"
echo forkreader >"$SANE_CONFIG_DIR/dll.conf"
port=$(free_port)
printf '[2.0]\nDebug=1\nPort=%s\nResolution=50\nTwainAutoFeed=0\nShowConfirmDialog=0\n' \
  "$port" >"$HOME/.config/Dornika/Vevara.conf"
url=http://127.0.0.1:$port
logs=$HOME/Documents/VestlaSkönnun/v1.2

"$exe" --headless 2>"$work/program.err" &
pid=$!
pids+=("$pid")
wait_for 10 curl -s -o /dev/null "$url/version" || fail "the program did not start"

# The job is cancelled while the device reads, so no upload is ever tried.
job=$(curl -s -D - -o /dev/null -H 'Content-Type: application/json' \
  -d '{"command":"scan","resturl":"http://127.0.0.1:9/api","token":"t-0123456789","session":"s1"}' \
  "$url/" | tr -d '\r' | sed -n 's/^X-Vestla-Job: //Ip')
[ -n "$job" ] || fail "no job was made"
wait_for 30 grep -q ' started$' "$FORKREADER_LOG" || fail "the reader did not start"
reader=$(sed -n 's/^reader \([0-9]*\) started$/\1/p' "$FORKREADER_LOG")
pids+=("$reader")
children_of "$pid" | grep -qw "$reader" || fail "the reader $reader is not the program's child"

cancel=$(curl -s -o /dev/null -w '%{http_code}' -X DELETE "$url/jobs/$job")
[ "$cancel" = 202 ] || fail "the cancel was answered $cancel"
state="" revision=-1
for _ in $(seq 10); do
  reply=$(curl -s --max-time 30 "$url/jobs/$job?wait=20&after=$revision") ||
    fail "the program stopped answering after the cancel"
  state=$(sed -n 's/.*"state": *"\([a-z]*\)".*/\1/p' <<<"$reply")
  revision=$(sed -n 's/.*"revision": *\([0-9]*\).*/\1/p' <<<"$reply")
  case $state in done | failed | refused | cancelled) break ;; esac
done
[ "$state" = cancelled ] || fail "the job ended '$state': $reply"

! grep -q "Stopping HTTP Server" "$logs/VestlaRozedu.00.ss.log" ||
  fail "the cancel started the program's shutdown"
kill -0 "$pid" 2>/dev/null || fail "the program ended when the job was cancelled"
version=$(curl -s --max-time 10 "$url/version") || fail "the program does not answer after the cancel"
grep -q '"program": *"VestlaRozedu"' <<<"$version" || fail "/version answered: $version"

# The backend's sane_cancel has stopped and reaped its reader before the job ended.
grep -qx "reader $reader ended: $reader_end" "$FORKREADER_LOG" ||
  fail "the reader did not end as expected ($reader_end)"
[ ! -e "/proc/$reader" ] || fail "the reader $reader is left: $(cat "/proc/$reader/stat")"
[ -z "$(children_of "$pid")" ] || fail "processes left behind: $(children_of "$pid")"

kill -TERM "$pid"
code=0
wait "$pid" || code=$?
[ "$code" -eq 0 ] || fail "exit code $code after SIGTERM"
grep -q "Stopping HTTP Server" "$logs/VestlaRozedu.00.ss.log" || fail "no shutdown lines"
grep -q "HTTP Server stopped" "$logs/VestlaRozedu.00.ss.log" || fail "no shutdown lines"
echo "termination with a forked reader: ok"
