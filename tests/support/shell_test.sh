# Sourced by the shell tests: a private work folder that goes at exit together with the
# background processes listed in pids, fail, and a loopback port nothing answers on yet.
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Below Linux's ephemeral range (32768 and up), so no outgoing connection can hold it.
free_port() {
  local port=$((20000 + RANDOM % 12768))
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((20000 + RANDOM % 12768)); done
  echo "$port"
}
