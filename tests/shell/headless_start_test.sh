#!/usr/bin/env bash
# Starts the real program headless in a home that holds only its port: "Log started" in the
# exact layout,
# the nineteen settings stored, a second start refused, and SIGTERM ending it cleanly.
set -euo pipefail
exe=$1
source "$(dirname "$0")/../support/shell_test.sh"
home=$work
export HOME=$home XDG_CONFIG_HOME= XDG_RUNTIME_DIR=$home/run
mkdir -m 700 "$home/run"
# A port of its own, so the test never meets another copy on the machine.
mkdir -p "$home/.config/Dornika"
printf '[2.0]\nPort=%s\n' "$(free_port)" >"$home/.config/Dornika/Vevara.conf"

"$exe" --headless 2>"$home/first.err" &
pid=$!
pids+=("$pid")
log="$home/Documents/VestlaSkönnun/v1.2/VestlaRozedu.00.main.log"
for _ in $(seq 100); do [ -s "$log" ] && break; sleep 0.1; done
[ -s "$log" ] || fail "no $log"

line_re=$'^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3}  \\[TID [ 0-9]{10}\\]\\[INFO    \\] Log started \\[main\\]\r$'
[ "$(wc -l <"$log")" -eq 1 ] || fail "main log holds more than one line"
grep -Eq "$line_re" "$log" || fail "layout: $(cat -A "$log")"

conf="$home/.config/Dornika/Vevara.conf"
for _ in $(seq 50); do grep -q '^Debug=' "$conf" && break; sleep 0.1; done
names="Debug ScanSourceType ScanSource ScanSourceHash PixelType Duplex Resolution TwainAutoFeed AutoTrim AutoClean SaveBitsPerPixel SaveQuality ShowScanDialog ShowScanProgressDialog BufferedTransfer CompatibilityMode DoNotSendResolution ShowConfirmDialog Port PageSizeFromResolution"
for n in $names; do grep -q "^$n=" "$conf" || fail "setting $n not stored"; done
grep -q '^\[2.0\]' "$conf" || fail "settings group"

out=$("$exe" --headless 2>&1) || fail "second start exit code"
# Standard error also carries the debug output of the log.
grep -qx "Forritið er þegar keyrandi!" <<<"$out" || fail "second start said: $out"
kill -0 "$pid" || fail "first copy ended"
[ "$(grep -c 'Log started' "$log")" -eq 2 ] || fail "second start did not log"

kill -TERM "$pid"
wait "$pid" || fail "exit code after SIGTERM"
"$exe" --headless 2>/dev/null &
pid=$!
pids+=("$pid")
sleep 1
kill -0 "$pid" || fail "a new start after the first ended was refused"
kill -INT "$pid"
wait "$pid" || fail "exit code after SIGINT"
echo "headless start: ok"
