#!/usr/bin/env bash
# The Debian package as a user gets it: made by CPack from the build, unpacked into a
# throwaway root with dpkg -x, its fields, files and menu entry checked, judged by lintian,
# and the unpacked program started with SANE's test device in a private home.
#
# package_test.sh <build folder> <SANE test configuration> <version>
set -euo pipefail
build=$1 sane_config=$2 version=$3
. "$(dirname "$0")/../support/shell_test.sh"

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$work/cpack.log")"
deb=$work/package/vestlarozedu_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb: $(cat "$work/cpack.log")"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
echo "Depends: $(dpkg-deb --field "$deb" Depends)"

# Dependencies come from the linked libraries; the recommendations are fixed.
depends=", $(dpkg-deb --field "$deb" Depends),"
for package in libc6 libqt6widgets6 libsane1 libcurl4; do
  grep -Eq ", $package( \([^)]*\))?," <<<"$depends" || fail "Depends lacks $package: $depends"
done
recommends=$(dpkg-deb --field "$deb" Recommends)
for package in sane-airscan xdg-utils; do
  grep -Eq "(^|, )$package(,|$)" <<<"$recommends" || fail "Recommends lacks $package: $recommends"
done

root=$work/root
dpkg -x "$deb" "$root"
doc=$root/usr/share/doc/vestlarozedu
for file in usr/bin/VestlaRozedu usr/share/applications/VestlaRozedu.desktop \
  usr/share/icons/hicolor/scalable/apps/vestlarozedu.svg usr/share/man/man1/VestlaRozedu.1.gz \
  usr/share/doc/vestlarozedu/README.md usr/share/doc/vestlarozedu/copyright \
  usr/share/doc/vestlarozedu/changelog.gz; do
  [ -s "$root/$file" ] || fail "missing /$file"
done
[ -x "$root/usr/bin/VestlaRozedu" ] || fail "the program is not executable"
for size in 16 22 24 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x$size/apps/vestlarozedu.png
  file "$png" | grep -q "PNG image data, $size x $size," || fail "icon $size: $(file "$png")"
done
zcat "$doc/changelog.gz" | head -n 1 | grep -q "^vestlarozedu ($version) " ||
  fail "the changelog's latest entry is not $version: $(zcat "$doc/changelog.gz" | head -n 1)"

entry=$root/usr/share/applications/VestlaRozedu.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate"
grep -qx 'Exec=VestlaRozedu' "$entry" || fail "Exec: $(grep ^Exec= "$entry")"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -s "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "the entry's icon $icon is not in the package"

# lintian must find no error; what else it says is shown.
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || fail "lintian: $(cat "$work/lintian.log")"
grep -v 'running with root privileges' "$work/lintian.log" || true

[ "$("$root/usr/bin/VestlaRozedu" --version)" = "VestlaRozedu $version" ] || fail "--version"

# A port of its own, so other tests' programs are not in the way.
port=$(free_port)
home=$work/home
mkdir -p "$home/.config/Dornika" "$work/tmp"
mkdir -m 700 "$work/run"
printf '[2.0]\nPort=%s\nResolution=50\nTwainAutoFeed=0\n' "$port" >"$home/.config/Dornika/Vevara.conf"
HOME=$home XDG_CONFIG_HOME= XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp SANE_CONFIG_DIR=$sane_config \
  timeout 60 "$root/usr/bin/VestlaRozedu" --headless --test-scan >"$work/scan.out" 2>"$work/scan.err" ||
  fail "--headless --test-scan: exit code $?: $(tail -n 20 "$work/scan.err")"
pdf=$(cat "$work/scan.out")
case $pdf in "$work/run/VestlaRozedu/Vevara/DUVIR_"*.pdf) ;; *) fail "the PDF's path: $pdf" ;; esac
pdfinfo "$pdf" | grep -Eq '^Pages: +1$' || fail "the test scan's PDF: $(pdfinfo "$pdf" 2>&1)"
echo "package: ok"
