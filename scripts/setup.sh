#!/usr/bin/env bash
# Installs the Debian packages the project needs when they are missing, then
# configures and builds into build/. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake make g++ pkgconf
  qt6-base-dev libqt6sql6-sqlite libqt6sql6-odbc qt6-translations-l10n
  libsqlite3-dev sqlite3 libpq-dev
  unixodbc unixodbc-dev odbcinst libsqliteodbc
  libgtest-dev googletest
  postgresql-15 postgresql-client-15
  xvfb xauth fonts-dejavu-core
  locales
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests hear the PostgreSQL server in Russian as well as in English.
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
  echo "setup: generating the ru_RU.UTF-8 locale"
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" sed -i 's/^# *ru_RU.UTF-8 UTF-8/ru_RU.UTF-8 UTF-8/' /etc/locale.gen
  "${as_root[@]}" locale-gen >/dev/null
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE="${KORMIL_BUILD_TYPE:-RelWithDebInfo}" ${KORMIL_CMAKE_ARGS:-} >/dev/null
cmake --build build -j"$(nproc)"
