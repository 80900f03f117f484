#!/usr/bin/env bash
# Builds the Debian package of kormil (build-package/kormil_VERSION_ARCH.deb):
# the program, the window's library, the demo generator, the desktop entry,
# the icon and the Russian manual page. With --check it then unpacks the
# package into a scratch root and runs what it installed there: kormil
# --version, and a demo database made by its kormil-demo and migrated by its
# kormil in batch mode.
#
#   scripts/package.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
check=false
case "${1:-}" in
  --check) check=true ;;
  "") ;;
  *) echo "usage: scripts/package.sh [--check]" >&2; exit 2 ;;
esac

# dpkg-shlibdeps (dpkg-dev) finds the packages of the libraries the programs
# link; the rest of what the build needs comes with scripts/setup.sh.
if ! dpkg-query -W -f='${Status}' dpkg-dev 2>/dev/null | grep -q "install ok installed"; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends dpkg-dev
fi

build=build-package
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKORMIL_BUILD_TESTS=OFF -DKORMIL_BUILD_BENCHMARKS=OFF ${KORMIL_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls -t "$build"/kormil_*.deb | head -n 1)
echo "package: $package"
dpkg-deb --field "$package" Package Version Architecture Depends

$check || exit 0

root=$(mktemp -d /tmp/kormil-package.XXXXXX)
trap 'rm -rf "$root"' EXIT
dpkg-deb --extract "$package" "$root"
echo "package: contents"
dpkg-deb --contents "$package" | awk '{print "  " $6}' | grep -v '/$'

# Every package it depends on is one this system has: the programs below
# run on what the package names, not on what the build tree happens to hold.
dependencies=$(dpkg-deb --field "$package" Depends | tr ',' '\n' | sed -e 's/([^)]*)//' -e 's/|.*//' -e 's/ //g')
for dependency in $dependencies; do
  dpkg-query -W -f='${Status}' "$dependency" 2>/dev/null | grep -q "install ok installed" ||
    { echo "package: depends on $dependency, which is not installed" >&2; exit 1; }
done

"$root/usr/bin/kormil" --version
[ -f "$root/usr/lib/x86_64-linux-gnu/kormil/libkormil_window.so" ] || [ -n "$(find "$root/usr/lib" -name libkormil_window.so)" ] ||
  { echo "package: the window's library is missing" >&2; exit 1; }
zcat "$root/usr/share/man/ru/man1/kormil.1.gz" | grep -q -- '--batch' ||
  { echo "package: the manual page does not list the options" >&2; exit 1; }
"$root/usr/bin/kormil-demo" --output "$root/demo.db" >/dev/null
"$root/usr/bin/kormil" --database "$root/demo.db" --batch --reference --cardfile --no-backup --report "$root/report.json" >/dev/null
"$root/usr/bin/kormil" --database "$root/demo.db" --verify >/dev/null
echo "package: the installed programs migrated and verified a demo database"
# The window comes from the installed library: the program, started on an
# offscreen display, is still showing it when it is ended after a few seconds
# (a library it could not load would have ended it at once).
status=0
QT_QPA_PLATFORM=offscreen timeout 5 "$root/usr/bin/kormil" --database "$root/demo.db" >/dev/null 2>&1 || status=$?
[ "$status" -eq 124 ] || { echo "package: the window did not open (exit code $status)" >&2; exit 1; }
echo "package: the installed program opened its window"
