#!/usr/bin/env bash
# Writes a fresh demo database of the earlier release and migrates it.
# On a display the window opens with the database already connected: press
# "Выполнить" (tick "картотеки" too for the whole migration). Without a
# display the reference books and the card file are moved in a batch run that
# prints its protocol, and then the rows of each new table are counted.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KORMIL_BUILD_DIR:-build}
database=${KORMIL_DEMO_DB:-$build/demo/kormil-demo.db}

mkdir -p "$(dirname "$database")"
"$build/schema/kormil-demo" --output "$database" --force "$@"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/app/kormil" --database "$database"
fi

echo "No display here: moving the reference books and the card file without the window."
status=0
"$build/app/kormil" --database "$database" --batch --reference --cardfile --log || status=$?

echo "Rows in the tables of the current release:"
for table in BF_O BF_Norm BF_W BF_H BF_S; do
  printf '  %-8s %s\n' "$table" "$(sqlite3 "$database" "SELECT count(*) FROM $table")"
done
if [ "$status" -ne 0 ]; then
  echo "The migration failed (exit code $status); see the messages above." >&2
fi
exit "$status"
