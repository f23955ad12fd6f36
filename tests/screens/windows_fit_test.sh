#!/usr/bin/env bash
# Shows every window of the program on a virtual screen and fails when one does not fit it,
# is cut off or is not legible (the screenshot tool's --check):
#   windows_fit_test.sh <screenshots tool> <SANE config> <pictures folder> <width>x<height> <scale> [--dark]
# The display is one Xvfb picks itself, so tests running side by side never share one.
set -euo pipefail
tool=$1 sane=$2 pictures=$3 size=$4 scale=$5
shift 5

work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }

rm -rf "$pictures"
DISPLAY=:$(cat "$work/display") HOME=$work XDG_CONFIG_HOME= XDG_DATA_HOME= XDG_CACHE_HOME= \
  XDG_RUNTIME_DIR= TMPDIR=$work SANE_CONFIG_DIR=$sane QT_QPA_PLATFORM=xcb \
  QT_SCALE_FACTOR=$scale "$tool" --check "$@" "$pictures"
