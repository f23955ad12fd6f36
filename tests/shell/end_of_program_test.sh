#!/usr/bin/env bash
# The end of the real headless program: SIGTERM while a page long-polls a running job ends the
# program promptly and the page gets its answer; --test-scan exits 0 only with a PDF written.
#
# end_of_program_test.sh <VestlaRozedu> <sane config folder>
set -euo pipefail
exe=$1 sane_config=$2

source "$(dirname "$0")/../support/shell_test.sh"
fail() {
  echo "FAIL ($name): $*" >&2
  for log in "$HOME"/Documents/VestlaSkönnun/v1.2/*.log; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 30 "$log" >&2; }
  done
  [ -f "$work/program.err" ] && { echo "--- standard error" >&2; tail -n 30 "$work/program.err" >&2; }
  exit 1
}
wait_for() { # seconds, command...
  local tries=$(($1 * 10)); shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# A copy of the test device that waits Delay microseconds after each buffer it passes on:
# 200000 keeps a page at 300 dpi coming for minutes, yet a read returns within a fifth of a
# second, so a stop takes at once; 5000000 does not return from a read in time.
slow_device() { # folder, delay
  mkdir -p "$1"
  cp "$sane_config/dll.conf" "$1/"
  { cat "$sane_config/test.conf"; printf 'read-limit true\nread-limit-size 1\nread-delay true\nread-delay-duration %s\n' "$2"; } >"$1/test.conf"
}
slow_device "$work/slow" 200000
slow_device "$work/hung" 5000000
mkdir -p "$work/none"
: >"$work/none/dll.conf"

# A fresh home with its own port; SANE from the folder given.
fresh_home() { # SANE config folder, resolution
  rm -rf "$work/home"
  export HOME=$work/home XDG_CONFIG_HOME= XDG_RUNTIME_DIR=$work/home/run TMPDIR=$work/home/tmp
  export SANE_CONFIG_DIR=$1
  mkdir -p "$HOME/.config/Dornika" "$TMPDIR"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  port=$(free_port)
  printf '[2.0]\nDebug=1\nPort=%s\nResolution=%s\nTwainAutoFeed=0\nShowConfirmDialog=0\n' \
    "$port" "$2" >"$HOME/.config/Dornika/Vevara.conf"
  logs=$HOME/Documents/VestlaSkönnun/v1.2
}

# Waits for the process to end, 30 s at most (a program that does not end fails the row
# with its logs instead of holding the test); its exit code in code.
wait_exit() { # pid
  for _ in $(seq 300); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$1" 2>/dev/null; then
    kill -KILL "$1" 2>/dev/null || true
    fail "the program did not end within 30 s"
  fi
  code=0
  wait "$1" || code=$?
}

# Milliseconds from SIGTERM to the end of the process; its exit code in code.
terminate() { # pid
  local start
  start=$(date +%s%N)
  kill -TERM "$1"
  wait_exit "$1"
  elapsed_ms=$((($(date +%s%N) - start) / 1000000))
}

connections() { grep -c "New Connection" "$logs/VestlaRozedu.00.ss.log" 2>/dev/null || true; }
more_connections_than() { [ "$(connections)" -gt "$1" ]; }

name="SIGTERM during a long-poll"
fresh_home "$work/slow" 300
"$exe" --headless 2>"$work/program.err" &
pid=$!
pids+=("$pid")
wait_for 10 curl -s -o /dev/null "http://127.0.0.1:$port/version" || fail "the program did not start"
# A local program's command (no Origin); the upload address is never reached.
curl -s -D "$work/headers" -o /dev/null -H 'Content-Type: application/json' \
  -d "{\"command\":\"scan\",\"resturl\":\"http://127.0.0.1:$(free_port)/api\",\"token\":\"t-0123456789\",\"session\":\"s1\"}" \
  "http://127.0.0.1:$port/" || fail "the command was not taken"
job=$(sed -n 's/^X-Vestla-Job: *\([0-9a-f]*\).*/\1/Ip' "$work/headers")
[ -n "$job" ] || fail "no job id: $(cat "$work/headers")"
wait_for 20 grep -q "Vevara \[sc\]" "$logs/VestlaRozedu.00.sc.log" || fail "the job did not start scanning"
before=$(connections)
# Its revision stays below this bound while the page is read: the request waits.
curl -s -o "$work/poll.body" -w '%{http_code}' --max-time 60 \
  "http://127.0.0.1:$port/jobs/$job?wait=25&after=1000000000" >"$work/poll.code" &
poll=$!
pids+=("$poll")
wait_for 20 more_connections_than "$before" || fail "the long-poll did not arrive"
sleep 0.5
kill -0 "$poll" 2>/dev/null || fail "the long-poll was answered before the end: $(cat "$work/poll.body")"
terminate "$pid"
[ "$code" -eq 0 ] || fail "exit code $code"
[ "$elapsed_ms" -le 3000 ] || fail "took $elapsed_ms ms to end"
wait "$poll" || fail "the long-poll got no answer"
[ "$(cat "$work/poll.code")" = 200 ] || fail "long-poll status $(cat "$work/poll.code")"
grep -q "\"id\":\"$job\"" "$work/poll.body" || fail "long-poll answer: $(cat "$work/poll.body")"
echo "$name: ended in $elapsed_ms ms"

# name | SANE config | SIGTERM once the log shows this (empty: none) | exit code 0 | message on standard error
cases=(
  "a PDF written|$sane_config||yes|"
  "no scanner|$work/none||no|no PDF was written"
  "a scan cancelled by SIGTERM|$work/slow|Vevara \\[sc\\]|no|no PDF was written"
  "a job stuck in the device at the end|$work/hung|Vevara \\[sc\\]|no|no PDF was written"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name config ready success message <<<"$row"
  fresh_home "$config" 300
  "$exe" --headless --test-scan >"$work/program.out" 2>"$work/program.err" &
  pid=$!
  pids+=("$pid")
  if [ -n "$ready" ]; then
    wait_for 20 grep -q "$ready" "$logs/VestlaRozedu.00.sc.log" 2>/dev/null || fail "the job did not reach: $ready"
    terminate "$pid"
  else
    wait_exit "$pid"
  fi
  if [ "$success" = yes ]; then
    [ "$code" -eq 0 ] || fail "exit code $code"
    [ "$(wc -l <"$work/program.out")" -eq 1 ] || fail "standard output: $(cat "$work/program.out")"
    pdf=$(cat "$work/program.out")
    [ "$(head -c 5 "$pdf")" = "%PDF-" ] || fail "not a PDF: $pdf"
  else
    [ "$code" -ne 0 ] || fail "exit code 0 without a PDF"
    [ ! -s "$work/program.out" ] || fail "standard output: $(cat "$work/program.out")"
    grep -qF "$message" "$work/program.err" || fail "no message on standard error"
  fi
  echo "$name: exit code $code"
done
echo "end of program: ok"
