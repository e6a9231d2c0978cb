#!/bin/sh
# Lists the package that "make package" made and checks it: the same files as an installation
# under /usr and nothing else, a stripped program, and dependencies worked out from the libraries
# it links. Skipped (77) when no package has been made.
# usage: check-package.sh BUILD_DIR VERSION
set -eu
build=$1
version=$2
deb=$(ls "$build"/kelvane_"$version"_*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ]; then
  echo "no package in $build (make package makes one): skipped"
  exit 77
fi
fail() { echo "FAIL: $*" >&2; exit 1; }
echo "$deb:"
dpkg-deb -c "$deb"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')
expected="./usr/bin/kelvane ./usr/lib/kelvane/modules/history.so ./usr/lib/kelvane/modules/metrics.so ./usr/lib/kelvane/modules/sound.so ./usr/lib/systemd/user/kelvane.service ./usr/share/applications/kelvane.desktop ./usr/share/doc/kelvane/Wy3Help.txt ./usr/share/doc/kelvane/changelog.gz ./usr/share/doc/kelvane/copyright ./usr/share/icons/hicolor/scalable/apps/kelvane.svg ./usr/share/man/man1/kelvane.1.gz ./usr/share/metainfo/com.example.Kelvane.metainfo.xml "
[ "$files" = "$expected" ] || fail "package files: $files"

[ "$(dpkg-deb -f "$deb" Package)" = kelvane ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6multimedia6 libsystemd0; do
  echo "$depends" | grep -q "\\b$lib\\b" || fail "Depends lacks $lib"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch"
for f in usr/bin/kelvane usr/lib/kelvane/modules/history.so usr/lib/kelvane/modules/metrics.so usr/lib/kelvane/modules/sound.so; do
  if readelf -S "$scratch/$f" | grep -q '\.debug_info'; then
    fail "$f is not stripped"
  fi
done
grep -qx 'ExecStart=/usr/bin/kelvane --user-folder' "$scratch/usr/lib/systemd/user/kelvane.service" ||
  fail "the package's unit does not start /usr/bin/kelvane"
echo "package_contents_test: the package checks out"
