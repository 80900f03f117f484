#!/usr/bin/env bash
# Runs the whole test suite with CTest. Unless KORMIL_TEST_PG already names a
# PostgreSQL server, a throwaway one is started on loopback for the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KORMIL_BUILD_DIR:-build}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

if [ -z "${KORMIL_TEST_PG:-}" ]; then
  port=${KORMIL_TEST_PG_PORT:-54329}
  while port_in_use "$port"; do port=$((port + 1)); done
  pgdir=$(mktemp -d /tmp/kormil-pg.XXXXXX)
  trap 'scripts/pg-test-cluster.sh stop "$pgdir" >/dev/null 2>&1 || true; rm -rf "$pgdir"' EXIT
  KORMIL_TEST_PG=$(scripts/pg-test-cluster.sh start "$pgdir" "$port" | tail -n 1)
  export KORMIL_TEST_PG
  echo "test: PostgreSQL at $KORMIL_TEST_PG"
fi

ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
