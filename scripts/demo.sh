#!/usr/bin/env bash
# Writes a fresh demo database of the earlier release and opens the window on
# it. Without a display it says what was made and how to open it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KORMIL_BUILD_DIR:-build}
database=${KORMIL_DEMO_DB:-$build/demo/kormil-demo.db}

mkdir -p "$(dirname "$database")"
"$build/schema/kormil-demo" --output "$database" --force "$@"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat <<TXT
The demo database is ready: $database
No display is available here, so the window was not opened. To open it:
  on a desktop:      $build/app/kormil --database $database
  on a server:       xvfb-run $build/app/kormil --database $database
TXT
  exit 0
fi
exec "$build/app/kormil" --database "$database"
