#!/usr/bin/env bash
# A page asks for the document it needs, through the JavaScript client in a real browser,
# from the real program (headless) to the demo web service; independent PDF readers judge
# what arrives. SANE's test device: its feeder holds ten sheets and reads one side only, A4
# is 1240 × 1753 pixels at 150 dpi and 413 × 584 at 50. Then the user who does not let pages
# choose, and a network scanner (tools/escl_scanner through sane-airscan) that reads both
# sides. The scanners are listed to the trusted page and to nobody else.
#
# page_options_test.sh <VestlaRozedu> <demo_service> <escl_scanner> <repository root>
set -euo pipefail
exe=$1 service=$2 escl=$3 root=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/shell_test.sh"
source "$here/../support/escl_scanner.sh"
source "$here/e2e_support.sh"
for tool in curl jq pdfinfo pdfimages qpdf; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done

export HOME=$work/home XDG_CONFIG_HOME= XDG_DATA_HOME= XDG_CACHE_HOME=
export XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp
mkdir -p "$HOME/.config/Dornika" "$TMPDIR" "$work/received"
mkdir -m 700 "$XDG_RUNTIME_DIR"
logs=$HOME/Documents/VestlaSkönnun/v1.2

start_service "$service" --pages "$here/pages" "$root/web" "$work/received"
trusted=$service_url
# The same service under another name is another origin, one the user never trusted.
untrusted=${service_url/127.0.0.1/localhost}

# As in the device faults test: in a sanitizer build sane-airscan stays loaded to the end of
# a program that uses the network scanner (only that one: the test backend's devices are not
# listed beside a preloaded sane-airscan).
airscan_preload=""
if [ -n "${VESTLA_SANE_AIRSCAN_BACKEND:-}" ]; then
  airscan_preload="$(ldd "$exe" | awk '$1 ~ /^libasan\./ { printf "%s ", $3 }')$VESTLA_SANE_AIRSCAN_BACKEND"
fi

# start_program <SANE configuration folder> <settings lines...>: the program without a
# screen, with the user's settings: the page trusted, pages kept as scanned, and the lines
# given.
start_program() {
  local sane_config=$1
  shift
  port=$(free_port)
  {
    printf '[2.0]\nDebug=1\nPort=%s\nShowConfirmDialog=0\nAutoTrim=0\nTrustedOrigins=%s\n' \
      "$port" "$trusted"
    printf '%s\n' "$@"
  } >"$HOME/.config/Dornika/Vevara.conf"
  local preload=""
  [ "$sane_config" = "${escl_sane_config:-}" ] && preload=$airscan_preload
  SANE_CONFIG_DIR=$sane_config LD_PRELOAD=$preload "$exe" --headless 2>>"$work/program.err" &
  program=$!
  pids+=("$program")
  wait_for_url "http://127.0.0.1:$port/version"
}

stop_program() {
  kill -TERM "$program"
  wait "$program" || fail "the program's exit code after SIGTERM"
}

# The options as the page's query gives them to the client (JSON).
options() { printf 'case=scan&options=%s' "$(jq -rn --arg json "$1" '$json | @uri')"; }

# The PDFs the demo service received so far are upload-1.pdf ... ; received_pdf names the
# next, and after a scan that must not upload, nothing is there.
next_upload=1
received_pdf() {
  pdf=$work/received/upload-$next_upload.pdf
  next_upload=$((next_upload + 1))
  [ -f "$pdf" ] || fail "$1: no PDF arrived: $(ls "$work/received")"
}
nothing_received() {
  [ ! -e "$work/received/upload-$next_upload.pdf" ] || fail "$1: a PDF arrived all the same"
}

# expect_pages <case> <count> <image pattern>: $pdf has count pages, one image each, and
# every image's "<width> <height> <colour> <bits> <encoding>" (pdfimages) matches the
# extended regular expression.
expect_pages() {
  local name=$1 count=$2 pattern=$3 images
  qpdf --check "$pdf" >/dev/null || fail "$name: the PDF does not pass qpdf"
  [ "$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')" = "$count" ] || fail "$name: page count"
  images=$(pdfimages -list "$pdf" | awk 'NR > 2 { print $4, $5, $6, $8, $9 }')
  [ "$(grep -c . <<<"$images")" = "$count" ] || fail "$name: not one image a page:"$'\n'"$images"
  if grep -Evxq -- "$pattern" <<<"$images"; then
    fail "$name: images other than '$pattern':"$'\n'"$images"
  fi
}

# Until the program's first search for scanners has ended (a local program may read the
# list), 30 s at most.
wait_for_search() {
  for _ in $(seq 300); do
    curl -s --max-time 2 "http://127.0.0.1:$port/scanners" | grep -q '"searched":true' && return 0
    sleep 0.1
  done
  fail "the scanners were never searched for: $(curl -s --max-time 2 "http://127.0.0.1:$port/scanners")"
}

# server_log_line <extended regex>: the server's log line that matches, once the log writer
# has written it (it writes after the reply may have gone), 10 s at most.
server_log_line() {
  for _ in $(seq 100); do
    grep -aEm 1 -- "$1" "$logs/VestlaRozedu.00.ss.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# The user's own settings: colour at 50 dpi from the feeder, one side.
user_settings=(Resolution=50 PixelType=2 TwainAutoFeed=1 Duplex=0)

start_program "$root/data/sane-test" "${user_settings[@]}"

# Options the program does not take refuse the command before any job: the page learns
# which, and nothing is scanned.
for bad in 'resolution|{"resolution":"300"}' 'resolution|{"resolution":150.5}' \
  'mode|{"mode":"COLOR"}' 'duplex|{"duplex":"true"}' 'blankPages|{"blankPages":"skip"}'; do
  member=${bad%%|*}
  check "a bad $member" "$trusted" "$(options "${bad#*|}")" \
    "error=bad-option" "member=$member" "httpStatus=400" \
    "message=Skönnunarskipun vefsíðunnar var hafnað: „$member“ .*"
  server_log_line "Scan command refused: bad-option $member\b" >/dev/null ||
    fail "a bad $member: not in the log"
done
nothing_received "bad options"
# The client sends only the options given: null is not sent.
check "an option given as null" "$trusted" "$(options '{"mode":"COLOUR","duplex":null}')" \
  "error=bad-option" "member=mode"
body=$(server_log_line 'Body: .*"mode":"COLOUR"') || fail "the command is not in the log"
if grep -q duplex <<<"$body"; then fail "the client sent an option given as null: $body"; fi

# A page the user does not trust learns nothing of the scanners: /scanners answers as a
# path the program does not serve, byte for byte, also when the program has a list.
raw() { curl -s -i --max-time 5 -H "Origin: $untrusted" "http://127.0.0.1:$port$1"; }
[ "$(raw /scanners)" = "$(raw /nothing-here)" ] || fail "/scanners answers a page not trusted"
check "a page not trusted reads the scanners" "$untrusted" "case=scanners" \
  "told=false" "sameAsUnknownPath=true"

# The trusted page reads both of the test backend's devices.
wait_for_search
check "the trusted page reads the scanners" "$trusted" "case=scanners" \
  "told=true" "searched=true" "sameAsUnknownPath=false" \
  "scanner=Noname frontend-tester virtual device\|scanner\|feeder,flatbed\|false" \
  "scanner=Noname frontend-tester virtual device #2\|scanner\|feeder,flatbed\|false"
[ "$(raw /scanners)" = "$(raw /nothing-here)" ] || fail "/scanners answers a page not trusted once searched"

# Grey at 150 dpi from the feeder: all ten sheets, grey JPEG pages of A4 at 150 dpi.
check "grey from the feeder" "$trusted" "$(options '{"resolution":150,"mode":"gray","source":"feeder"}')" \
  "state=done" "pages=10" "applied=150 gray feeder false" "optionsIgnored=false"
received_pdf "grey from the feeder"
expect_pages "grey from the feeder" 10 "1240 1753 gray 8 jpeg"

# Both sides from a feeder that reads one: the page is told the scanner cannot, and nothing
# is sent.
check "both sides from a one-sided feeder" "$trusted" \
  "$(options '{"resolution":150,"mode":"gray","source":"feeder","duplex":true}')" \
  "error=unsupported" "reason=unsupported"
nothing_received "both sides from a one-sided feeder"

# Black and white from the glass: one fax page.
check "black and white" "$trusted" "$(options '{"resolution":150,"mode":"bw","source":"flatbed"}')" \
  "state=done" "pages=1" "applied=150 bw flatbed false" "optionsIgnored=false"
received_pdf "black and white"
expect_pages "black and white" 1 "1240 1753 gray 1 ccitt"
stop_program

# The user does not let pages choose: the user's settings are used, and the page is told.
start_program "$root/data/sane-test" "${user_settings[@]}" AllowPageOptions=0
check "the user's settings instead" "$trusted" \
  "$(options '{"resolution":150,"mode":"gray","source":"flatbed"}')" \
  "state=done" "pages=10" "applied=50 color feeder false" "optionsIgnored=true"
received_pdf "the user's settings instead"
expect_pages "the user's settings instead" 10 "413 584 rgb 8 jpeg"
stop_program

# A network scanner whose feeder reads both sides: three sheets make six grey pages. Its
# name in the list is the scanner's own, without the address it was reached at.
start_escl_scanner "$escl" Skrifstofa --sheets 3
start_program "$escl_sane_config" Resolution=75 PixelType=2 TwainAutoFeed=0 Duplex=0
wait_for_search
check "the trusted page reads the network scanner" "$trusted" "case=scanners" \
  "told=true" "scanner=[^|]*Skrifstofa[^|]*\|network\|feeder,flatbed\|true"
if grep -q '127\.0\.0\.1' <<<"$result"; then fail "a scanner's address reached the page: $result"; fi
check "both sides from the network scanner" "$trusted" \
  "$(options '{"resolution":150,"mode":"gray","source":"feeder","duplex":true}')" \
  "state=done" "pages=6" "applied=150 gray feeder true" "optionsIgnored=false"
received_pdf "both sides from the network scanner"
# sane-airscan hands the page at the size the device sent, within a pixel of A4.
expect_pages "both sides from the network scanner" 6 "12(39|40|41) 175[2-5] gray 8 jpeg"
stop_program

if grep -rq 'client-test-token-0123456789' "$logs"; then fail "the token is in the log"; fi
echo "page options: ok"
