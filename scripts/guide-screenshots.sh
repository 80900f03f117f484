#!/usr/bin/env bash
# Takes the screenshots of the user's guide (docs/img/window-*.png) from the
# real program: a demo database migrated in the window on a virtual display,
# each tab photographed after the run. Needs Xvfb, xdotool and ImageMagick's
# import (Debian: xvfb xdotool imagemagick) and a built program (build/).
#
#   scripts/guide-screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=docs/img
mkdir -p "$out"
work=$(mktemp -d /tmp/kormil-screens.XXXXXX)
display=:$((90 + RANDOM % 9))
cleanup() {
  [ -n "${program:-}" ] && kill "$program" 2>/dev/null || true
  [ -n "${server:-}" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1280x900x24 >/dev/null 2>&1 &
server=$!
export DISPLAY=$display
sleep 1
"$build/schema/kormil-demo" --output "$work/demo.db" >/dev/null
"$build/app/kormil" --database "$work/demo.db" >/dev/null 2>&1 &
program=$!

window=""
for _ in $(seq 50); do
  window=$(xdotool search --name 'Перенос данных ОФ' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "guide-screenshots: the window did not appear" >&2; exit 1; }
sleep 1

# Points inside the window: the tabs, two check boxes and the button.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.4; }
shoot() { import -window "$window" "$out/$1.png"; }
tab() {
  case "$1" in
    parameters) click 54 22 ;;
    process) click 136 22 ;;
    protocol) click 212 22 ;;
    reconciliation) click 285 22 ;;
  esac
}

click 38 112   # "картотеки"
click 38 242   # "Вести протокол"
shoot window-parameters
click 469 277  # "Выполнить"
sleep 5
for page in process protocol reconciliation; do
  tab "$page"
  shoot "window-$page"
done
echo "guide-screenshots: $(ls "$out"/window-*.png | tr '\n' ' ')"
