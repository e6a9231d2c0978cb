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
         share/doc/kelvane/Wy3Help.txt; do
  [ -f "$root/$f" ] || fail "not installed: $f"
done
[ -x "$root/bin/kelvane" ] || fail "bin/kelvane is not executable"
# nothing beyond these (no test programs, no other libraries)
count=$(find "$dest" -type f | wc -l)
[ "$count" -eq 11 ] || { find "$dest" -type f >&2; fail "expected 11 installed files, found $count"; }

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
echo "install_files_test: all installed files check out"
