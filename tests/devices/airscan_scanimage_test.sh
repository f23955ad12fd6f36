#!/usr/bin/env bash
# SANE's own scanimage against the eSCL emulator through Debian's sane-airscan, set up by
# tests/support/escl_scanner.sh: the device is listed by its name, a feeder batch gives every
# sheet, and each fault ends the batch with its SANE status as scanimage's exit code.
#
# airscan_scanimage_test.sh <escl_scanner>
set -euo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/shell_test.sh"
source "$here/../support/escl_scanner.sh"
command -v scanimage >/dev/null || fail "scanimage (sane-utils) is missing"

# batch <name> <source> <exit code> <pages> [switches...]: a batch at 75 dpi grey.
batch() {
  local name=$1 source=$2 code=$3 pages=$4
  shift 4
  start_escl_scanner "$exe" "$name" "$@"
  local out="$work/$name" rc=0 count=()
  mkdir -p "$out"
  # A flatbed batch goes on for ever: scanimage starts a new page each time.
  [ "$source" = Flatbed ] && count=(--batch-count=1)
  (cd "$out" && SANE_CONFIG_DIR=$escl_sane_config timeout 60 scanimage -d "$escl_device" \
    --source "$source" --mode Gray --resolution 75 --format=pnm --batch=page%d.pnm \
    "${count[@]}") >"$out.txt" 2>&1 || rc=$?
  [ "$rc" = "$code" ] || fail "$name: exit code $rc, not $code: $(cat "$out.txt" "$escl_log")"
  local got
  got=$(find "$out" -name 'page*.pnm' | wc -l)
  [ "$got" = "$pages" ] || fail "$name: $got pages, not $pages: $(cat "$out.txt")"
}

start_escl_scanner "$exe" "Skanni 1"
listed=$(SANE_CONFIG_DIR=$escl_sane_config timeout 60 scanimage -L)
grep -qF "device \`airscan:e0:Skanni 1' is a eSCL Skanni 1 ip=127.0.0.1" <<<"$listed" ||
  fail "not listed: $listed"

# SANE's status codes: 3 busy, 6 jammed, 7 no documents, 8 cover open, 9 I/O error.
batch feeder ADF 0 3 --sheets 3
batch duplex "ADF Duplex" 0 4 --sheets 2
batch flatbed Flatbed 0 1
batch jam ADF 6 2 --sheets 5 --jam-after 2
batch gone ADF 9 2 --sheets 5 --die-after 2
batch gone-flatbed Flatbed 9 0 --die-after 0
batch empty ADF 7 0 --sheets 0
batch open ADF 8 0 --sheets 3 --door-open
batch busy Flatbed 3 0 --busy --busy-status 409
kill -0 "$escl_pid" || fail "the busy scanner ended"
echo "scanimage saw every fault"
