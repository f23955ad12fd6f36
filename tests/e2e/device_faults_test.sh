#!/usr/bin/env bash
# Device faults through the real program: for each row of the table below an eSCL scanner
# (tools/escl_scanner) fails in its own way, reached through Debian's sane-airscan by
# `VestlaRozedu --headless`, which gets the scan command from a local program (curl, no
# Origin) and uploads to a local web service. Each job is followed by long-poll to its end
# and checked: its state, its reason, the pages its message names, what the web service got
# (nothing for a failed or cancelled job; the whole document for a good one), and that no
# PDF is left in the scan folder ($XDG_RUNTIME_DIR/VestlaRozedu/Vevara, src/upload/temp_folder.h)
# after a failure.
#
# Every row runs, whatever the rows before it did; a summary table at the end shows what
# each row saw and how long the program took from the fault (the emulator's log line of it,
# stamped with the wall clock) or from the page's DELETE to the job's end (the status's
# "ended"). Times are shown, not checked, except that a cancel must end the job within
# CancelLimit seconds: far below the device's own time limit, so only a cancel that reached
# the device passes. Waits are bounded (RowLimit seconds per job), so a program that never
# ends a job is reported, not waited for.
#
# device_faults_test.sh <VestlaRozedu> <escl_scanner> <web_service> <repository>
# ROWS=<extended regex> runs only the rows whose names match.
set -euo pipefail
exe=$1 escl=$2 service=$3 repo=$4
source "$repo/tests/support/shell_test.sh"
source "$repo/tests/support/escl_scanner.sh"
for tool in curl pdfinfo pdfimages pdftoppm qpdf; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done

dpi=75         # small pages keep the test quick
RowLimit=120   # seconds for a job to end
CancelLimit=60 # seconds from the DELETE to the end; the device's own limit is 3 minutes
results=$work/results
: >"$results"

now_ms() { date +%s%3N; }
seconds() { awk -v ms="$1" 'BEGIN { if (ms == "") print "-"; else printf "%.2f s", ms / 1000 }'; }
gone() { ! kill -0 "$1" 2>/dev/null; }
wait_for() { # seconds, command...
  local tries=$(($1 * 10))
  shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# A member of the job status in $reply (texts hold no quote).
json_text() { sed -n "s/.*\"$1\": *\"\([^\"]*\)\".*/\1/p" <<<"$reply"; }
json_number() { sed -n "s/.*\"$1\": *\(-\{0,1\}[0-9]*\).*/\1/p" <<<"$reply"; }

# The private home of one program: its settings, logs and scan folder under $row_dir.
make_home() { # settings lines...
  export HOME=$row_dir/home XDG_CONFIG_HOME='' XDG_RUNTIME_DIR=$row_dir/home/run
  export TMPDIR=$row_dir/home/tmp
  mkdir -p "$HOME/.config/Dornika" "$TMPDIR" "$row_dir/uploads"
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  program_port=$(free_port)
  {
    printf '[2.0]\nDebug=1\nPort=%s\nResolution=%s\nShowConfirmDialog=0\n' "$program_port" "$dpi"
    printf '%s\n' "$@"
  } >"$HOME/.config/Dornika/Vevara.conf"
  logs=$HOME/Documents/VestlaSkönnun/v1.2
  url=http://127.0.0.1:$program_port
}

# SANE unloads its backend at sane_exit; LeakSanitizer would then take what sane-airscan's
# globals still hold for leaks it cannot name. In an AddressSanitizer build (CMake sets
# VESTLA_SANE_AIRSCAN_BACKEND) the backend is loaded with the program, after the sanitizer's
# runtime (which must come first), and so stays to the end.
preload=""
if [ -n "${VESTLA_SANE_AIRSCAN_BACKEND:-}" ]; then
  preload="$(ldd "$exe" | awk '$1 ~ /^libasan\./ { printf "%s ", $3 }')$VESTLA_SANE_AIRSCAN_BACKEND"
fi

start_program() { # with SANE seeing only the scanners of $escl_sane_config
  SANE_CONFIG_DIR=$escl_sane_config LD_PRELOAD=$preload "$exe" --headless 2>>"$row_dir/program.err" &
  program_pid=$!
  pids+=("$program_pid")
  wait_for 30 curl -s -o /dev/null --max-time 2 "$url/version" || fail "the program did not start"
}

# Ends the program as the user's session would: it must end cleanly (a sanitizer's report
# is an exit code too).
stop_program() {
  kill -TERM "$program_pid" 2>/dev/null || true
  if ! wait_for 20 gone "$program_pid"; then
    problems+=("the program did not end within 20 s of SIGTERM")
    kill -KILL "$program_pid" 2>/dev/null || true
  fi
  local code=0
  wait "$program_pid" 2>/dev/null || code=$?
  [ "$code" = 0 ] || problems+=("the program's exit code was $code")
}

start_receiver() {
  receiver_port=$(free_port)
  "$service" "$receiver_port" "$row_dir/uploads" 2>>"$row_dir/service.err" &
  pids+=($!)
  wait_for 10 curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$receiver_port/page.html" ||
    fail "the web service did not start"
}

# Sends the scan command as a local program does; sets job and command_ms.
send_command() {
  command_ms=$(now_ms)
  job=$(curl -s -D - -o /dev/null --max-time 10 -H 'Content-Type: application/json' \
    -d "{\"command\":\"scan\",\"resturl\":\"http://127.0.0.1:$receiver_port/api\",\"token\":\"t-0123456789\",\"session\":\"s1\"}" \
    "$url/" | tr -d '\r' | sed -n 's/^X-Vestla-Job: //Ip')
  [ -n "$job" ] || fail "no job was made"
  revision=-1
  reply=""
}

# Follows the job by long-poll until it ends, or its time is up (false). Sets reply and
# state.
follow_job() {
  local deadline=$(($(date +%s) + RowLimit))
  state=""
  while [ "$(date +%s)" -lt "$deadline" ]; do
    reply=$(curl -s --max-time 30 "$url/jobs/$job?wait=10&after=$revision") || {
      sleep 1
      continue
    }
    state=$(json_text state)
    revision=$(json_number revision)
    [ -n "$revision" ] || fail "not a job status: $reply"
    case $state in done | failed | refused | cancelled) return 0 ;; esac
  done
  return 1
}

# The millisecond of an ISO 8601 time of the status ("ended"), empty for null.
status_ms() {
  local iso
  iso=$(json_text "$1")
  [ -n "$iso" ] && date -d "$iso" +%s%3N
}

# The millisecond of the first line of the emulator's log matching the regex.
fault_ms() {
  grep -m 1 -E "$1" "$escl_log" | sed -n 's/^escl_scanner: \[\([0-9]*\)\.\([0-9]\{3\}\)\].*/\1\2/p'
}

# The page numbers escl_scanner drew (tools/escl_scanner/page_layout.h: ten cells in binary,
# the first 15 mm from the left, 18 mm apart, 15 mm wide, from 20 to 40 mm below the top),
# one a line. A page has as many points as its image has pixels: rendered at 72 dpi, one
# line of pixels through the cells' middle is read.
page_numbers() { # pdf, the scan's dpi
  local pdf=$1 dpi=$2 count page
  count=$(pdfinfo "$pdf" | awk '/^Pages:/ { print $2 }')
  local y width
  y=$(awk -v d="$dpi" 'BEGIN { printf "%d", 30 * d / 25.4 }')
  width=$(awk -v d="$dpi" 'BEGIN { printf "%d", 200 * d / 25.4 }')
  for page in $(seq "$count"); do
    pdftoppm -gray -r 72 -f "$page" -l "$page" -x 0 -y "$y" -W "$width" -H 1 "$pdf" |
      tail -c "$width" | od -An -v -tu1 -w"$width" |
      awk -v d="$dpi" '{ n = 0
        for (bit = 0; bit < 10; bit++) n = n * 2 + ($(int((22.5 + bit * 18) * d / 25.4) + 1) < 128)
        print n }'
  done
}

# What the web service got: sets uploads, upload_pages and upload_kind (the encodings of the
# page images, e.g. "jpeg" or "ccitt 1-bit").
read_uploads() {
  uploads=$(find "$row_dir/uploads" -name 'upload-*.pdf' | wc -l)
  upload_pages=0 upload_kind=-
  if [ "$uploads" -ge 1 ]; then
    local pdf=$row_dir/uploads/upload-1.pdf
    qpdf --check "$pdf" >/dev/null 2>&1 || problems+=("the uploaded PDF does not pass qpdf")
    upload_pages=$(pdfinfo "$pdf" | awk '/^Pages:/ { print $2 }')
    upload_kind=$(pdfimages -list "$pdf" | awk 'NR > 2 { print $9 ($9 == "ccitt" ? " " $8 "-bit" : "") }' |
      sort -u | paste -sd,)
  fi
}

# Files of the scan left in the program's temporary folder: in the runtime folder (which is
# private here), else in a folder of its own in TMPDIR.
leftovers() {
  find "$XDG_RUNTIME_DIR" "$TMPDIR" -name 'DUVIR_*' | sed "s|^$HOME/||" | paste -sd' '
}

# One line of the summary, its fields apart by the unit separator (fields may be empty).
sep=$'\x1f'
record() { # row, expected, what happened, fault to end, DELETE to end, command to end
  local verdict=ok
  [ ${#problems[@]} -eq 0 ] || verdict="FAIL: $(printf '%s; ' "${problems[@]}")"
  printf "%s$sep%s$sep%s$sep%s$sep%s$sep%s$sep%s$sep%s\n" "$1" "$2" "$3" "$4" "$5" "$6" \
    "${verdict%; }" "$(json_text message)" >>"$results"
}

# Prints the logs of a row that failed.
show_logs() {
  echo "--- $row: the job's status: $reply" >&2
  local log
  for log in "$logs"/*.sc.log "$row_dir"/escl-*.log "$row_dir/program.err"; do
    [ -s "$log" ] && { echo "--- $row: $log" >&2; tail -n 25 "$log" >&2; }
  done
  return 0
}

# Each row runs in a subshell of its own: its processes, folder and home go with it, and a
# fail ends only the row.
begin_row() { # name
  row=$1 row_dir=$work/rows/$1
  work=$row_dir pids=() problems=() reply="" logs=""
  trap 'for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true' EXIT
  fail() {
    echo "$*" >"$row_dir/error"
    echo "FAIL ($row): $*" >&2
    show_logs
    exit 1
  }
  mkdir -p "$row_dir"
}

# The summary line of a row that could not run to its checks.
end_row() { # name
  grep -q "^$1$sep" "$results" ||
    printf "%s$sep-${sep}did not run$sep$sep$sep${sep}FAIL: %s$sep\n" "$1" \
      "$( (cat "$work/rows/$1/error" 2>/dev/null || echo "it ended early") | head -c 200 | tr '\n' ' ')" \
      >>"$results"
}

# row <name> <settings> <action> <state> <reason> <message> <pages> <fault> [switches...]
#   settings  Vevara.conf lines, comma-separated (the feeder is off unless they say so)
#   action    -: none; cancel@R: DELETE once the emulator logs a line matching the regex
#             R; gone: the scanner ends after the program has started, before the command
#   message   a text the status's message must hold (-: nothing asked)
#   pages     of the uploaded PDF; 0: nothing may be uploaded
#   fault     a regex for the emulator's log line of the fault (-: none)
#   switches  for escl_scanner
# An environment for the program may come first: timeout=S sets VESTLA_SCANNER_TIMEOUT_SECONDS.
row() {
  local timeout=
  [[ $1 == timeout=* ]] && { timeout=${1#timeout=}; shift; }
  local name=$1 settings=$2 action=$3 want_state=$4 want_reason=$5 want_message=$6 want_pages=$7
  local marker=$8
  shift 8
  [[ $name =~ ${ROWS:-.} ]] || return 0
  echo "row $name: escl_scanner $*"
  # Not part of a list, so that set -e holds inside.
  set +e
  (
    set -e
    begin_row "$name"
    local lines
    IFS=, read -ra lines <<<"$settings"
    make_home "${lines[@]}"
    start_receiver
    start_escl_scanner "$escl" "Vestla $name" "$@"
    [ -z "$timeout" ] || export VESTLA_SCANNER_TIMEOUT_SECONDS=$timeout
    start_program
    if [ "$action" = gone ]; then
      kill -TERM "$escl_pid"
      wait_for 10 gone "$escl_pid" || fail "the scanner did not end"
    fi
    send_command
    local delete_ms="" ended=true
    if [[ $action == cancel@* ]]; then
      # The moment comes from the device, whatever the program tells of its pages.
      if wait_for "$RowLimit" grep -qE "${action#cancel@}" "$escl_log"; then
        delete_ms=$(now_ms)
        local answer
        answer=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 -X DELETE "$url/jobs/$job")
        [ "$answer" = 202 ] || problems+=("the DELETE was answered $answer")
      else
        problems+=("the device never logged '${action#cancel@}' to cancel at")
      fi
    fi
    follow_job || ended=false
    local ended_ms fault_at="" fault_to_end="" delete_to_end="" command_to_end=""
    ended_ms=$(status_ms ended || true)
    [ "$marker" = - ] || fault_at=$(fault_ms "$marker")
    if [ -n "$ended_ms" ]; then
      command_to_end=$((ended_ms - command_ms))
      [ -z "$delete_ms" ] || delete_to_end=$((ended_ms - delete_ms))
      [ -z "$fault_at" ] || fault_to_end=$((ended_ms - fault_at))
    fi
    local reason pages
    reason=$(json_text reason)
    pages=$(json_number pages)
    $ended || problems+=("no end within $RowLimit s (state '$state')")
    [ "$state" = "$want_state" ] || problems+=("state '$state', not $want_state")
    [ "$reason" = "$want_reason" ] || problems+=("reason '$reason', not '$want_reason'")
    [ "$want_message" = - ] || [[ "$(json_text message)" == *"$want_message"* ]] ||
      problems+=("the message does not say '$want_message'")
    if [ "$marker" != - ] && [ -z "$fault_at" ]; then problems+=("the fault did not happen"); fi
    if [ -n "$delete_ms" ] && { [ -z "$delete_to_end" ] || [ "$delete_to_end" -gt $((CancelLimit * 1000)) ]; }; then
      problems+=("the cancel did not end the job within $CancelLimit s")
    fi
    stop_program
    read_uploads
    local left
    left=$(leftovers)
    if [ "$want_pages" = 0 ]; then
      [ "$uploads" = 0 ] || problems+=("$uploads upload(s) of $upload_pages page(s) arrived")
      [ -z "$left" ] || problems+=("left in the scan folder: $left")
    else
      [ "$uploads" = 1 ] || problems+=("$uploads uploads, not 1")
      [ "$upload_pages" = "$want_pages" ] || problems+=("$upload_pages pages uploaded, not $want_pages")
    fi
    # Row-specific checks of a good document.
    case $name in
    black-white-from-grey)
      [ "$upload_kind" = "ccitt 1-bit" ] || problems+=("pages are '$upload_kind', not fax 1-bit")
      grep -q "Skanninn býður ekki svart-hvítt" "$logs"/*.log || problems+=("no log line of the conversion")
      ;;
    duplex)
      local numbers
      numbers=$([ "$uploads" = 0 ] || page_numbers "$row_dir/uploads/upload-1.pdf" "$dpi" | paste -sd' ')
      [ "$numbers" = "$(seq -s ' ' "$want_pages")" ] || problems+=("pages in the order '$numbers'")
      ;;
    esac
    local expected="$want_state${want_reason:+ $want_reason}"
    [ "$want_pages" = 0 ] || expected+=", $want_pages p."
    local seen="$state${reason:+ $reason} (${pages:-?} p. read), $uploads upload(s)"
    [ "$uploads" = 0 ] || seen+=" of $upload_pages p. $upload_kind"
    # A good job's PDF stays until the next job starts; only a failure must leave nothing.
    [ -z "$left" ] || [ "$want_pages" != 0 ] || seen+=", PDF left"
    record "$name" "$expected" "$seen" "$fault_to_end" "$delete_to_end" "$command_to_end"
    [ ${#problems[@]} -eq 0 ] || { show_logs; exit 1; }
  )
  set -e
  end_row "$name"
}

# The saved scanner moved to another address (DHCP): the program scans from it there, not
# from the other scanner it also sees, and saves its new name.
moved_row() {
  local name=moved-scanner
  [[ $name =~ ${ROWS:-.} ]] || return 0
  echo "row $name: a saved scanner at 127.0.0.1, then at 127.0.0.2, beside another"
  # Not part of a list, so that set -e holds inside.
  set +e
  (
    set -e
    begin_row "$name"
    # The other scanner is listed first: a program that takes the first device takes it.
    start_escl_scanner "$escl" "Vestla other" --no-feeder
    local other_log=$escl_log
    start_escl_scanner "$escl" "Vestla saved" --no-feeder
    local saved_port=${escl_url##*:}
    saved_port=${saved_port%%/*}
    # As the program writes it (the value holds "=", so QSettings quotes it).
    make_home 'ScanSource="eSCL Vestla saved ip=127.0.0.1"' ScanSourceType=0 TwainAutoFeed=0
    start_receiver
    local first_log=$escl_log
    start_program
    send_command
    follow_job || true
    [ "$state" = "done" ] || problems+=("at 127.0.0.1: state '$state' ($(json_text message))")
    grep -q "Twain source: eSCL Vestla saved ip=127.0.0.1" "$logs"/*.log ||
      problems+=("the program did not list 'eSCL Vestla saved ip=127.0.0.1'")
    stop_program
    grep -q "POST /eSCL/ScanJobs -> 201" "$first_log" || problems+=("the saved scanner did not scan at 127.0.0.1")

    # The same device (its port and identity too) at its new address.
    kill -TERM "$escl_pid"
    wait_for 10 gone "$escl_pid" || fail "the scanner did not end"
    forget_escl_scanner "Vestla saved"
    start_escl_scanner "$escl" "Vestla saved" --no-feeder --address 127.0.0.2 --port "$saved_port"
    start_program
    send_command
    follow_job || true
    local reason
    reason=$(json_text reason)
    [ "$state" = "done" ] || problems+=("at 127.0.0.2: state '$state'${reason:+ $reason}")
    grep -q "POST /eSCL/ScanJobs -> 201" "$escl_log" || problems+=("the moved scanner did not scan")
    ! grep -q "POST /eSCL/ScanJobs" "$other_log" || problems+=("the other scanner scanned")
    grep -q "Twain source: eSCL Vestla saved ip=127.0.0.2" "$logs"/*.log ||
      problems+=("the program did not list 'eSCL Vestla saved ip=127.0.0.2'")
    grep -q "Skanninn er kominn með nýtt netfang: eSCL Vestla saved ip=127.0.0.2" "$logs"/*.log ||
      problems+=("no log line of the new address")
    stop_program
    grep -qx 'ScanSource="eSCL Vestla saved ip=127.0.0.2"' "$HOME/.config/Dornika/Vevara.conf" ||
      problems+=("the new address was not saved: $(grep '^ScanSource=' "$HOME/.config/Dornika/Vevara.conf")")
    read_uploads
    [ "$uploads" = 2 ] || problems+=("$uploads uploads, not 2")
    local ended_ms
    ended_ms=$(status_ms ended || true)
    local second=nothing
    grep -q "POST /eSCL/ScanJobs -> 201" "$escl_log" && second="the saved one at 127.0.0.2"
    grep -q "POST /eSCL/ScanJobs -> 201" "$other_log" && second="the other one"
    record "$name" "done twice, the saved one" \
      "$state${reason:+ $reason}, $uploads upload(s); the 2nd from $second" "" "" \
      "${ended_ms:+$((ended_ms - command_ms))}"
    [ ${#problems[@]} -eq 0 ] || { show_logs; exit 1; }
  )
  set -e
  end_row "$name"
}

# Grey pages from the feeder, one side; black and white; both sides.
feeder=TwainAutoFeed=1,Duplex=0,PixelType=1
bw=TwainAutoFeed=1,Duplex=0,PixelType=0
duplex=TwainAutoFeed=1,Duplex=1,PixelType=1
# Each page of the slow scanner takes this long before the device answers.
slow_ms=4000

#   name                  settings  action                     state     reason         message                              pages fault                                  switches
row jam                   "$feeder" -                          failed    jammed         "festist í skannanum eftir 2 síður." 0     'refused \(409\): the feeder jammed'   --sheets 5 --jam-after 2
row vanished              "$feeder" -                          failed    device-lost    "rofnaði eftir 2 síður."             0     'vanished after page 2'                --sheets 5 --die-after 2
row timeout=3 silent      "$feeder" -                          failed    not-responding "hætti að svara eftir 2 síður."      0     'silent: page 3'                       --sheets 5 --silent-after 2
row cancel-slow           "$feeder" 'cancel@page 2: scanning'  cancelled ''             -                                    0     -                                      --sheets 5 --page-delay "$slow_ms"
row cancel-silent         "$feeder" 'cancel@silent: page 2'    cancelled ''             -                                    0     'silent: page 2'                       --sheets 5 --silent-after 1
row empty-feeder          "$feeder" -                          failed    no-paper       "Enginn pappír"                      0     'refused \(409\): the feeder is empty' --sheets 0
row busy-409              "$feeder" -                          failed    device-busy    "upptekinn"                          0     'refused \(409\): busy'                --sheets 3 --busy --busy-status 409
row busy-503              "$feeder" -                          failed    device-busy    "upptekinn"                          0     'refused \(503\): busy'                --sheets 3 --busy --busy-status 503
row unreachable           "$feeder" gone                       failed    no-device      -                                    0     -                                      --sheets 3
row black-white-from-grey "$bw"     -                          "done"    ''             -                                    2     -                                      --sheets 2 --grey-only
moved_row
row duplex                "$duplex" -                          "done"    ''             -                                    10    -                                      --sheets 5

echo
echo "Device faults, $exe:"
echo "  fault -> end: from the emulator's log line of the fault to the status's \"ended\""
echo "  DELETE -> end: from sending the DELETE to \"ended\"; command -> end: from sending the command"
echo "  (cancel-slow: each page takes $((slow_ms / 1000)) s at the device; the DELETE comes while page 2 is in flight)"
fmt='%-22s %-28s %-58s %-8s %-8s %-8s %s\n'
# shellcheck disable=SC2059
printf "$fmt" row expected seen fault→end DELETE→end cmd→end verdict
failed=0
while IFS=$sep read -r name expected seen fault_end delete_end command_end verdict message; do
  # shellcheck disable=SC2059
  printf "$fmt" "$name" "$expected" "$seen" "$(seconds "$fault_end")" "$(seconds "$delete_end")" \
    "$(seconds "$command_end")" "$verdict"
  [ "$verdict" = ok ] || failed=$((failed + 1))
done <"$results"
echo
echo "Messages:"
while IFS=$sep read -r name _ _ _ _ _ _ message; do
  [ -z "$message" ] || echo "  $name: $message"
done <"$results"
[ "$failed" = 0 ] || fail "$failed row(s) failed"
echo "device faults: ok"
