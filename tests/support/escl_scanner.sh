# Sourced by shell tests after tests/support/shell_test.sh: a network scanner
# (tools/escl_scanner, eSCL on a loopback port) for SANE's airscan backend.
#
#   start_escl_scanner <escl_scanner> <name> [switches...]
#
# starts it on a free port with those switches (escl_scanner --help; --lifetime 600 unless
# given), ends it with the test (it joins pids), and writes the SANE configuration folder
# $work/sane-airscan: dll.conf with "airscan" only and airscan.conf listing every scanner
# started so far, discovery off. It sets
#   escl_url          http://127.0.0.1:<port>/eSCL
#   escl_pid          its process
#   escl_log          its standard error, one line per request
#   escl_device       SANE's name for it, airscan:e<n>:<name>, n (hexadecimal) counting the
#                     scanners of airscan.conf from 0
#   escl_sane_config  the folder for SANE_CONFIG_DIR (read once, when SANE starts)
# A later call adds one more scanner; each keeps its name, so give them different ones.

escl_devices=()

start_escl_scanner() {
  local exe=$1 name=$2
  shift 2
  local args=("$@")
  [[ " ${args[*]} " == *" --lifetime "* ]] || args+=(--lifetime 600)
  local n=${#escl_devices[@]}
  local out="$work/escl-$n.url"
  escl_log="$work/escl-$n.log"
  : >"$out"
  "$exe" --port 0 --name "$name" "${args[@]}" >"$out" 2>"$escl_log" </dev/null &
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
  escl_device="airscan:e$(printf %x "$n"):$name"
  escl_devices+=("\"$name\" = $escl_url, eSCL")
  escl_sane_config="$work/sane-airscan"
  mkdir -p "$escl_sane_config"
  echo airscan >"$escl_sane_config/dll.conf"
  {
    echo "[devices]"
    printf '%s\n' "${escl_devices[@]}"
    echo
    echo "[options]"
    echo "discovery = disable"
    echo "ws-discovery = off"
  } >"$escl_sane_config/airscan.conf"
}
