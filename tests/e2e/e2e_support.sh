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
