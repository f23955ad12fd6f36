# Sourced by the end-to-end tests after tests/support/shell_test.sh.

# start_service <demo_service> <its arguments...>: starts the demo web service on a free port
# and sets service_url ("http://127.0.0.1:<port>").
start_service() {
  local exe=$1
  shift
  : >"$work/service.url"
  "$exe" "$@" >"$work/service.url" 2>>"$work/service.err" &
  pids+=($!)
  service_url=""
  for _ in $(seq 100); do
    service_url=$(head -n 1 "$work/service.url")
    [ -n "$service_url" ] && return 0
    sleep 0.1
  done
  fail "the demo web service did not start: $(cat "$work/service.err")"
}

# wait_for_url <url>: until it answers, for ten seconds at most.
wait_for_url() {
  for _ in $(seq 100); do
    curl -s -o /dev/null --max-time 1 "$1" && return 0
    sleep 0.1
  done
  fail "nothing answers at $1"
}

# visit <origin> <query>: the "name=value" lines of the client's case page
# (pages/client_cases.html, served by the demo service at <origin>), talking to the program
# on $port. Needs $root (the repository) and $work.
visit() {
  "$root/scripts/headless-browser" "$work/browser" "$1/client_cases.html?port=$port&$2" 2>>"$work/browser.err" |
    sed -n '/<pre id="result">/,/<\/pre>/p' | sed -e 's/<[^>]*>//g' -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&amp;/\&/g'
}

# check <case> <origin> <query> <line pattern>...: each pattern (an extended regular
# expression) matches a whole line of what the page says; result holds the lines after.
check() {
  local name=$1 origin=$2 query=$3
  shift 3
  result=$(visit "$origin" "$query")
  grep -qx 'end=' <<<"$result" || fail "$name: the page did not finish: $result"
  for pattern in "$@"; do
    grep -Eqx -- "$pattern" <<<"$result" || fail "$name: no line '$pattern' in:"$'\n'"$result"
  done
}
