#!/usr/bin/env bash
# SIGTERM ends the real program cleanly at every moment of a job: idle, while the device
# reads, while the upload waits for the web service, and after a scan. Each time the exit
# code is 0, the server's shutdown lines are in the log, and the settings a job changed are
# on disk. A device that does not return in time does not hold up the end either.
#
# termination_test.sh <VestlaRozedu> <web_service> <sane config folder> <escl_scanner>
set -euo pipefail
exe=$1 service=$2 sane_config=$3 escl_scanner=$4

source "$(dirname "$0")/../support/shell_test.sh"
fail() {
  echo "FAIL ($moment): $*" >&2
  for log in "$work"/home/Documents/VestlaSkönnun/v1.2/*.log; do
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

# A copy of the test device, made slow: one byte a millisecond, or one byte per 5 s read
# (a device that hangs as far as the end of the program is concerned).
slow_device() { # folder, read delay in microseconds
  mkdir -p "$1"
  cp "$sane_config/dll.conf" "$1/"
  { cat "$sane_config/test.conf"; printf 'read-limit true\nread-limit-size 1\nread-delay true\nread-delay-duration %s\n' "$2"; } >"$1/test.conf"
}

# moment, SANE config folder, service mode, then what to wait for before SIGTERM.
run() {
  moment=$1 config=$2 mode=$3 ready=$4 max_seconds=$5
  rm -rf "$work/home" "$work/uploads"
  export HOME=$work/home XDG_CONFIG_HOME= XDG_RUNTIME_DIR=$work/home/run TMPDIR=$work/home/tmp
  export SANE_CONFIG_DIR=$config
  mkdir -p "$HOME/.config/Dornika" "$TMPDIR" "$work/uploads"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  program_port=$(free_port)
  service_port=$(free_port)
  printf '[2.0]\nDebug=1\nPort=%s\nResolution=50\nTwainAutoFeed=0\nShowConfirmDialog=0\n' \
    "$program_port" >"$HOME/.config/Dornika/Vevara.conf"
  if [ "$mode" = stall ]; then "$service" "$service_port" "$work/uploads" stall & else "$service" "$service_port" "$work/uploads" & fi
  pids+=($!)
  "$exe" --headless 2>"$work/program.err" &
  pid=$!
  pids+=("$pid")
  logs=$HOME/Documents/VestlaSkönnun/v1.2
  wait_for 10 curl -s -o /dev/null "http://127.0.0.1:$program_port/" || fail "the program did not start"
  if [ "$ready" != idle ]; then
    curl -s -o /dev/null -H 'Content-Type: application/json' \
      -d "{\"command\":\"scan\",\"resturl\":\"http://127.0.0.1:$service_port/api\",\"token\":\"t-0123456789\",\"session\":\"s1\"}" \
      "http://127.0.0.1:$program_port/" || fail "the command was not taken"
    wait_for 20 grep -q "$ready" "$logs/VestlaRozedu.00.sc.log" || fail "the job did not reach: $ready"
  fi
  # A device's own moment, when one is named: the job's log line comes before the device has it.
  if [ -n "${device_ready:-}" ]; then
    wait_for 20 grep -q "$device_ready" "$escl_log" || fail "the device did not reach: $device_ready"
  fi
  start=$(date +%s%N)
  kill -TERM "$pid"
  code=0
  wait "$pid" || code=$?
  elapsed_ms=$((($(date +%s%N) - start) / 1000000))
  [ "$code" -eq 0 ] || fail "exit code $code"
  [ "$elapsed_ms" -le $((max_seconds * 1000)) ] || fail "took $elapsed_ms ms to end"
  grep -q "Stopping HTTP Server" "$logs/VestlaRozedu.00.ss.log" || fail "no shutdown lines"
  grep -q "HTTP Server stopped" "$logs/VestlaRozedu.00.ss.log" || fail "no shutdown lines"
  if [ "$ready" != idle ]; then
    # The job's source resolution changed a setting; it is on disk now.
    grep -q '^ScanSourceHash=.\+' "$HOME/.config/Dornika/Vevara.conf" || fail "the pending setting was not written"
  fi
  echo "$moment: ended in $elapsed_ms ms"
}

slow_device "$work/slow" 1000
run "idle" "$sane_config" normal idle 10
run "during a scan" "$work/slow" normal "Vevara \[sc\]" 10
run "during an upload" "$sane_config" stall "Sendi skrá\|Byrja SendaSkra" 10
run "after a scan" "$sane_config" normal "Eftir kall result code: 201" 10
# A network scanner that went silent: the program cancels it, but sane-airscan takes 10 s to
# give up the page it waits for; the program ends without waiting for it.
source "$(dirname "$0")/../support/escl_scanner.sh"
start_escl_scanner "$escl_scanner" Silent --silent-after 0
device_ready="silent: "
run "a device that does not return" "$escl_sane_config" normal "Vevara \[sc\]" 5
grep -q "The job thread did not stop" "$HOME/Documents/VestlaSkönnun/v1.2/VestlaRozedu.00.main.log" ||
  fail "the stuck job thread was not logged"
echo "termination: ok"
