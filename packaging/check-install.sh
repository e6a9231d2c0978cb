#!/bin/sh
# Installs the build into a scratch folder and checks what a desktop would see: every file in its
# place, the menu entry and the software-centre metadata accepted by their validators, the
# manual page free of formatter warnings, and the menu entry's command accepted by the program.
# usage: check-install.sh BUILD_DIR
set -eu
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$dest" cmake --install "$build" --prefix /usr > "$dest.log" 2>&1 || { cat "$dest.log"; rm -f "$dest.log"; fail "cmake --install"; }
rm -f "$dest.log"
root="$dest/usr"
for f in bin/kelvane \
         lib/kelvane/modules/sound.so lib/kelvane/modules/history.so lib/kelvane/modules/metrics.so \
         share/applications/kelvane.desktop \
         share/metainfo/com.example.Kelvane.metainfo.xml \
         share/icons/hicolor/scalable/apps/kelvane.svg \
         share/man/man1/kelvane.1.gz \
         share/doc/kelvane/copyright \
         share/doc/kelvane/changelog.gz \
         share/doc/kelvane/Wy3Help.txt \
         lib/systemd/user/kelvane.service; do
  [ -f "$root/$f" ] || fail "not installed: $f"
done
[ -x "$root/bin/kelvane" ] || fail "bin/kelvane is not executable"
# nothing beyond these (no test programs, no other libraries)
count=$(find "$dest" -type f | wc -l)
[ "$count" -eq 12 ] || { find "$dest" -type f >&2; fail "expected 12 installed files, found $count"; }

# The program starts without the libraries of its parts: it loads them from its modules at their
# first use, from the folder beside it that it was built to look in.
needed=$(readelf -d "$root/bin/kelvane" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in libQt6Multimedia libQt6Charts libQt6HttpServer libQt6WebSockets libQt6OpenGLWidgets; do
  echo "$needed" | grep -q "^$lib\." && fail "bin/kelvane links $lib, which only its modules need"
done
for part in sound history metrics; do
  nm -D --defined-only "$root/lib/kelvane/modules/$part.so" | grep -q " T kelvane_module\$" ||
    fail "lib/kelvane/modules/$part.so lacks its entry kelvane_module"
done

desktop-file-validate "$root/share/applications/kelvane.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/share/metainfo/com.example.Kelvane.metainfo.xml" || fail "appstreamcli validate"

# The icon the entry names is the one installed, and the metadata names the entry.
grep -qx 'Icon=kelvane' "$root/share/applications/kelvane.desktop" || fail "Icon line"
grep -q '<launchable type="desktop-id">kelvane.desktop</launchable>' \
  "$root/share/metainfo/com.example.Kelvane.metainfo.xml" || fail "launchable"
head -c 400 "$root/share/icons/hicolor/scalable/apps/kelvane.svg" | grep -q '<svg ' || fail "icon is no SVG"

warnings=$(zcat "$root/share/man/man1/kelvane.1.gz" | groff -man -ww -z 2>&1) || fail "groff"
[ -z "$warnings" ] || fail "manual page: $warnings"

# The menu entry's command line, with --help added, must be accepted by the installed program.
exec_args=$(sed -n 's/^Exec=kelvane//p' "$root/share/applications/kelvane.desktop")
# shellcheck disable=SC2086
HOME=/nonexistent-home "$root/bin/kelvane" $exec_args --help > /dev/null || fail "menu entry's options refused"
"$root/bin/kelvane" --version | grep -qx "kelvane [0-9.]*" || fail "--version"

# The user unit: a notify service with a watchdog, started again after a failure, starting the
# installed program with options it accepts.
unit="$root/lib/systemd/user/kelvane.service"
for line in 'Type=notify' 'Restart=on-failure' 'WantedBy=graphical-session.target'; do
  grep -qx "$line" "$unit" || fail "kelvane.service lacks $line"
done
grep -qx 'WatchdogSec=[1-9][0-9]*' "$unit" || fail "kelvane.service lacks a WatchdogSec"
exec_line=$(sed -n 's/^ExecStart=//p' "$unit")
[ "${exec_line%% *}" = /usr/bin/kelvane ] || fail "kelvane.service starts '${exec_line%% *}', not the installed program"
# shellcheck disable=SC2086
HOME=/nonexistent-home "$root/bin/kelvane" ${exec_line#* } --help > /dev/null || fail "the unit's options refused"
# The unit as the service manager reads it: no line it would ignore or refuse. Checked in an
# installation of its own, whose ExecStart names a program that is there.
if command -v systemd-analyze > /dev/null 2>&1; then
  own="$dest/own"
  cmake --install "$build" --prefix "$own" > /dev/null 2>&1 || fail "cmake --install --prefix $own"
  said=$(systemd-analyze verify --man=no "$own/share/systemd/user/kelvane.service" 2>&1) || fail "systemd-analyze verify: $said"
  [ -z "$said" ] || fail "kelvane.service: $said"
fi
echo "install_files_test: all installed files check out"
