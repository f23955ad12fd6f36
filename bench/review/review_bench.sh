#!/usr/bin/env bash
# The review's peak memory for a document of 10 and of 100 A4 colour pages at 300 dpi from
# SANE's test device, each in a process and a private home of its own.
#   bench/review/review_bench.sh <review_bench> [dpi]   (build it with -DCMAKE_BUILD_TYPE=Release)
set -euo pipefail
exe=$(realpath "$1")
dpi=${2:-300}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for pages in 10 100; do
  home=$work/home$pages
  mkdir -p "$home/tmp"
  HOME=$home TMPDIR=$home/tmp XDG_CONFIG_HOME= XDG_RUNTIME_DIR= QT_QPA_PLATFORM=offscreen \
    SANE_CONFIG_DIR=$root/data/sane-test "$exe" "$pages" "$dpi"
done
