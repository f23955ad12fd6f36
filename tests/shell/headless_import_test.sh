#!/usr/bin/env bash
# The real program's --import: a PDF of the files named, page by page, its path on standard
# output and exit code 0; a file that is no picture gives the file source's message and a
# failing exit code, and no PDF.
#
# headless_import_test.sh <VestlaRozedu>
set -euo pipefail
exe=$1
. "$(dirname "$0")/../support/shell_test.sh"

export HOME=$work/home XDG_CONFIG_HOME= XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp
mkdir -p "$HOME/.config/Dornika" "$TMPDIR" "$work/in"
mkdir -m 700 "$XDG_RUNTIME_DIR"
printf '[2.0]\nPort=%s\n' "$(free_port)" >"$HOME/.config/Dornika/Vevara.conf"

# A grey picture and a black-and-white one (the latter becomes a fax page); names with
# blanks and without extensions, since the content tells the format.
{ printf 'P5\n40 30\n255\n'; head -c 1200 /dev/urandom; } >"$work/in/grey picture"
{ printf 'P4\n16 8\n'; head -c 16 /dev/urandom; } >"$work/in/black and white.pbm"
echo "not a picture" >"$work/in/notes.txt"

# name | files (| between them replaced by ;) | exit code | pages | text on standard error
cases=(
  "two pictures|grey picture;black and white.pbm|0|2|"
  "a file that is no picture|grey picture;notes.txt|1||Skrártegund ekki stutt: notes.txt"
  "a file that is not there|missing.png|1||Gat ekki lesið skrá: missing.png"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name files code pages err <<<"$row"
  IFS=';' read -r -a names <<<"$files"
  set +e
  (cd "$work/in" && timeout 60 "$exe" --headless --import "${names[@]}") >"$work/out" 2>"$work/err"
  rc=$?
  set -e
  [ "$rc" = "$code" ] || fail "$name: exit code $rc, expected $code: $(tail -5 "$work/err")"
  if [ "$code" = 0 ]; then
    pdf=$(cat "$work/out")
    [ -f "$pdf" ] || fail "$name: no PDF at '$pdf'"
    got=$(pdfinfo "$pdf" | sed -n 's/^Pages: *//p')
    [ "$got" = "$pages" ] || fail "$name: $got pages, expected $pages"
    pdfimages -list "$pdf" | grep -q ccitt || fail "$name: the black-and-white page is not fax-coded"
  else
    [ ! -s "$work/out" ] || fail "$name: printed a PDF: $(cat "$work/out")"
    grep -qF -- "$err" "$work/err" || fail "$name: standard error: $(tail -5 "$work/err")"
  fi
done
echo "PASS"
