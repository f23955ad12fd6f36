#!/usr/bin/env bash
# scripts/run's demo without a display, from the programs of this build folder: headless
# chromium presses the demo page's button, the demo service receives the PDF and the demo
# says where it is; SIGTERM then ends the demo and both of its programs.
#
# demo_run_test.sh <build folder> <repository root>
set -euo pipefail
build=$1 root=$2
source "$(dirname "$0")/../support/shell_test.sh"

home=$work/demo-home
# The demo probes no network for scanners when SANE_CONFIG_DIR is set already.
env -u DISPLAY -u WAYLAND_DISPLAY VESTLA_DEMO_HOME="$home" SANE_CONFIG_DIR="$root/data/sane-test" \
  "$root/scripts/demo" "$build" >"$work/demo.out" 2>&1 &
demo=$!
pids+=("$demo")
for _ in $(seq 900); do
  grep -q '^The received PDF: \|^Serving until' "$work/demo.out" && break
  kill -0 "$demo" 2>/dev/null || break
  sleep 0.1
done
pdf=$(sed -n 's/^The received PDF: //p' "$work/demo.out")
[ -n "$pdf" ] || fail "the demo printed no received PDF:"$'\n'"$(cat "$work/demo.out")"
[ "$pdf" = "$home/received/upload-1.pdf" ] || fail "the received PDF's path: $pdf"
qpdf --check "$pdf" >/dev/null || fail "the received PDF does not pass qpdf"
pages=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
grep -q "^The demo page says: Skjalið er komið til vefþjónustunnar: $pages síður, svar 201\.$" "$work/demo.out" ||
  fail "the page's outcome:"$'\n'"$(cat "$work/demo.out")"
service_url=$(head -n 1 "$home/service.url")
grep -qx "TrustedOrigins=$service_url" "$home/.config/Dornika/Vevara.conf" || fail "the demo page was not trusted"
port=$(sed -n 's/^VestlaRozedu .* listens on port \([0-9]*\);.*/\1/p' "$work/demo.out")
curl -s -o /dev/null "http://127.0.0.1:$port/version" || fail "the program does not serve after the scan"

kill -TERM "$demo"
wait "$demo" || fail "the demo's exit code after SIGTERM:"$'\n'"$(cat "$work/demo.out")"
pids=()
curl -s -o /dev/null "http://127.0.0.1:$port/version" && fail "the program still runs after the demo ended"
curl -s -o /dev/null "$service_url/" && fail "the demo service still runs after the demo ended"
echo "demo run: ok"
