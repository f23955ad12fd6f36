#!/usr/bin/env bash
# The whole road: a page in a real browser sends the scan command, the program (headless,
# scanning from SANE's test device) writes the PDF and uploads it to the web service.
# A page from an origin the user has not trusted is refused.
#
# browser_scan_test.sh <VestlaRozedu> <web_service> <sane config folder>
set -euo pipefail
exe=$1 service=$2 sane_config=$3

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/home/Documents/VestlaSkönnun/v1.2/*.log; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null ||
  echo $((20000 + RANDOM % 20000)); }
program_port=$(free_port)
page_port=$(free_port)
while [ "$page_port" = "$program_port" ]; do page_port=$(free_port); done
page_origin="http://127.0.0.1:$page_port"

export HOME=$work/home XDG_CONFIG_HOME= XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp
export SANE_CONFIG_DIR=$sane_config
mkdir -p "$HOME/.config/Dornika" "$TMPDIR" "$work/uploads"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The page's own origin is trusted; small colour pages keep the test quick.
cat >"$HOME/.config/Dornika/Vevara.conf" <<CONF
[2.0]
Debug=1
Port=$program_port
Resolution=50
TwainAutoFeed=0
ShowConfirmDialog=0
TrustedOrigins=$page_origin
CONF

"$service" "$page_port" "$work/uploads" &
pids+=($!)
"$exe" --headless 2>"$work/program.err" &
pids+=($!)
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$program_port/" && curl -s -o /dev/null "$page_origin/page.html" && break
  sleep 0.1
done

browse() {
  chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/browser" --virtual-time-budget=20000 --dump-dom "$1" 2>"$work/browser.err"
}

dom=$(browse "$page_origin/page.html?port=$program_port")
grep -q 'reply 200 {}' <<<"$dom" || fail "the page did not get the program's answer: $dom"
for _ in $(seq 200); do [ -s "$work/uploads/upload-1.txt" ] && break; sleep 0.1; done
[ -s "$work/uploads/upload-1.txt" ] || fail "no upload arrived"

pdf=$work/uploads/upload-1.pdf
qpdf --check "$pdf" >/dev/null || fail "the uploaded PDF does not pass qpdf"
[ "$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')" = 1 ] || fail "page count"
pdfinfo "$pdf" | grep -q '^Title: *Davuvi Vuvedor$' || fail "title"
target=$(sed -n 1p "$work/uploads/upload-1.txt")
grep -Eq '^/api/upload\?filename=DUVIR_[0-9]+\.pdf&pkg=&accessid=session%20%26%20more&csid=S-1-5-21-[0-9]+-[0-9]+-[0-9]+&usid=S-1-5-21-[0-9-]+&ver=1\.0\.0\.33$' <<<"$target" ||
  fail "upload address: $target"
[ "$(sed -n 2p "$work/uploads/upload-1.txt")" = "Bearer e2e-token-0123456789" ] || fail "authorization"
[ "$(sed -n 3p "$work/uploads/upload-1.txt")" = "application/pdf" ] || fail "content type"
# The runtime folder is the user's alone, so the scan folder lies in it.
cmp -s "$pdf" "$XDG_RUNTIME_DIR/VestlaRozedu/Vevara/$(grep -o 'DUVIR_[0-9]*\.pdf' <<<"$target")" ||
  fail "the upload differs from the scan file"

# The same page served under another name is another origin: refused without a screen.
dom=$(browse "http://localhost:$page_port/page.html?port=$program_port")
grep -q 'reply 200 {}' <<<"$dom" || fail "the second page did not get the program's answer: $dom"
sc_log="$HOME/Documents/VestlaSkönnun/v1.2/VestlaRozedu.00.sc.log"
for _ in $(seq 100); do grep -q "Skönnun hafnað fyrir http://localhost:$page_port" "$sc_log" && break; sleep 0.1; done
grep -q "Skönnun hafnað fyrir http://localhost:$page_port" "$sc_log" || fail "the other origin was not refused"
[ ! -e "$work/uploads/upload-2.txt" ] || fail "a refused page still got an upload"
if grep -rq 'e2e-token-0123456789' "$HOME/Documents/VestlaSkönnun/v1.2/"; then fail "the token is in the log"; fi
echo "browser scan: ok"
