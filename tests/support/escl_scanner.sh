# Sourced by shell tests after tests/support/shell_test.sh: a network scanner
# (tools/escl_scanner, eSCL on a loopback port) for SANE's airscan backend.
#
#   start_escl_scanner <escl_scanner> <name> [switches...]
#
# starts it on a free port with those switches (escl_scanner --help; --lifetime 600 unless
# given), ends it with the test (it joins pids), and writes the SANE configuration folder
# $work/sane-airscan: dll.conf with "airscan" only and airscan.conf listing every scanner
# started so far, discovery off. It sets
#   escl_url          http://<address>:<port>/eSCL (127.0.0.1 unless --address says otherwise)
#   escl_pid          its process
#   escl_log          its standard error, one line per request, stamped with the wall clock
#   escl_device       SANE's name for it, airscan:e<n>:<name>, n (hexadecimal) counting the
#                     scanners of airscan.conf from 0
#   escl_sane_config  the folder for SANE_CONFIG_DIR (read once, when SANE starts)
# A later call adds one more scanner; each keeps its name, so give them different ones.
#
#   forget_escl_scanner <name>
#
# takes that scanner's line out of airscan.conf (its process, if any, is left alone), as
# when a scanner moves: the next start counts from the scanners still listed.

escl_devices=()
escl_started=0

write_escl_sane_config() {
  escl_sane_config="$work/sane-airscan"
  mkdir -p "$escl_sane_config"
  echo airscan >"$escl_sane_config/dll.conf"
  {
    echo "[devices]"
    [ ${#escl_devices[@]} -eq 0 ] || printf '%s\n' "${escl_devices[@]}"
    echo
    echo "[options]"
    echo "discovery = disable"
    echo "ws-discovery = off"
  } >"$escl_sane_config/airscan.conf"
}

start_escl_scanner() {
  local exe=$1 name=$2
  shift 2
  local args=("$@")
  [[ " ${args[*]} " == *" --lifetime "* ]] || args+=(--lifetime 600)
  [[ " ${args[*]} " == *" --port "* ]] || args+=(--port 0)
  # Files numbered by every start, so a scanner started again keeps the old one's log.
  local n=$escl_started
  escl_started=$((escl_started + 1))
  local out="$work/escl-$n.url"
  escl_log="$work/escl-$n.log"
  : >"$out"
  "$exe" --name "$name" "${args[@]}" >"$out" 2>"$escl_log" </dev/null &
  escl_pid=$!
  pids+=("$escl_pid")
  escl_url=""
  for _ in $(seq 300); do
    escl_url=$(head -n 1 "$out")
    [ -n "$escl_url" ] && break
    kill -0 "$escl_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$escl_url" ] || fail "escl_scanner did not start: $(cat "$escl_log")"
  escl_device="airscan:e$(printf %x "${#escl_devices[@]}"):$name"
  escl_devices+=("\"$name\" = $escl_url, eSCL")
  write_escl_sane_config
}

forget_escl_scanner() {
  local kept=() line
  for line in "${escl_devices[@]}"; do
    [[ "$line" == "\"$1\" = "* ]] || kept+=("$line")
  done
  escl_devices=("${kept[@]}")
  write_escl_sane_config
}
