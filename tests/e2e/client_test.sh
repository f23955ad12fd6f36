#!/usr/bin/env bash
# The JavaScript client (web/vestla-scan.js) in a real browser, from a page on another
# loopback origin than the program, against the real program (headless, SANE's test device)
# and the demo web service, which serves the page and receives the upload.
#
# client_test.sh <VestlaRozedu> <demo_service> <repository root> <version>
set -euo pipefail
exe=$1 service=$2 root=$3 version=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/shell_test.sh"
source "$here/e2e_support.sh"

export HOME=$work/home XDG_CONFIG_HOME= XDG_DATA_HOME= XDG_CACHE_HOME=
export XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp SANE_CONFIG_DIR=$root/data/sane-test
mkdir -p "$HOME/.config/Dornika" "$TMPDIR" "$work/received"
mkdir -m 700 "$XDG_RUNTIME_DIR"
logs=$HOME/Documents/VestlaSkönnun/v1.2

start_service "$service" --pages "$here/pages" "$root/web" "$work/received"
trusted=$service_url
# The same service under another name is another origin, one the user never trusted.
untrusted=${service_url/127.0.0.1/localhost}
port=$(free_port)
# The feeder's ten small pages keep the test quick and the page count telling.
cat >"$HOME/.config/Dornika/Vevara.conf" <<CONF
[2.0]
Port=$port
Resolution=50
TwainAutoFeed=1
ShowConfirmDialog=0
TrustedOrigins=$trusted
CONF
"$exe" --headless 2>"$work/program.err" &
program=$!
pids+=("$program")
wait_for_url "http://127.0.0.1:$port/version"

check "the program answers" "$trusted" "case=available" \
  "available=true" "version=${version//./\\.}" "api=2"

check "a trusted page scans" "$trusted" "case=scan" \
  "state=done" "pages=10" "uploadStatus=201" "progress=.*done" "pagesNeverShrink=true" "job=[0-9a-f]{32}"
job=$(sed -n 's/^job=//p' <<<"$result")
pdf=$work/received/upload-1.pdf
[ -f "$pdf" ] || fail "the demo service has no PDF: $(ls "$work/received")"
qpdf --check "$pdf" >/dev/null || fail "the received PDF does not pass qpdf"
[ "$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')" = 10 ] || fail "the received PDF's page count"
mapfile -t came <"$work/received/upload-1.txt"
[[ "${came[0]}" =~ ^/api/upload\?filename=DUVIR_[0-9]+\.pdf\&pkg=\&accessid=client%20session\& ]] ||
  fail "upload address: ${came[0]}"
[ "${came[1]}" = "Bearer client-test-token-0123456789" ] || fail "authorization: ${came[1]}"
[ "${came[2]}" = "application/pdf" ] || fail "content type: ${came[2]}"

unknown='body=\{"error":"unknown job"\}'
check "another origin reads the job" "$untrusted" "case=read&job=$job" "get=404" "$unknown" "delete=404"
check "an unknown job" "$trusted" "case=read&job=00000000000000000000000000000000" "get=404" "$unknown"
check "the page's own origin reads the job" "$trusted" "case=read&job=$job" \
  "get=200" 'body=\{.*"state":"done".*\}'

check "an untrusted page is refused" "$untrusted" "case=scan" \
  "error=refused" "message=Skönnun hafnað fyrir ${untrusted//./\\.}: forritið keyrir án skjás.*" "httpStatus=0"

check "the web service answers 500" "$trusted" "case=scan&service=/status/500" \
  "error=upload-failed" "httpStatus=500" \
  "uploadError=service-error" \
  "message=Villa hjá vefþjónustunni \(HTTP-staða 500\)\..*Prufuþjónustan svarar 500.*"
[ "$(ls "$work/received" | grep -c '\.pdf$')" = 1 ] || fail "a failed or refused scan still stored a PDF"

if grep -rq 'client-test-token-0123456789' "$logs"; then fail "the token is in the log"; fi

kill -TERM "$program"
wait "$program" || fail "the program's exit code after SIGTERM"
check "the program is stopped" "$trusted" "case=available" "available=false" "error=not-running"
check "a scan without the program" "$trusted" "case=scan" "error=not-running"
echo "browser client: ok"
