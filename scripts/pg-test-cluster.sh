#!/usr/bin/env bash
# A throwaway PostgreSQL 15 cluster for the tests.
#
#   scripts/pg-test-cluster.sh start DIR [PORT]   create if missing, start, print the URI
#   scripts/pg-test-cluster.sh stop DIR           stop it
#
# The server listens on 127.0.0.1 only (no Unix socket) and trusts every
# loopback connection, so it must never hold anything but test data. It has
# the role "kormil" and the database "kormil_test" owned by it. The one role
# it asks a password of is "kormil_password" (password
# "kormil-test-password"), for the tests of a password refused or missing;
# a cluster created before that role existed trusts it as well. The printed
# URI is what the tests read from KORMIL_TEST_PG. Run as root, the server runs
# as the unprivileged user "postgres" (or PG_TEST_USER).
#
# The server keeps a commit it has confirmed (fsync and synchronous_commit
# on, whatever an older cluster's configuration says): the tests that stop
# it or end its sessions in the middle of a run must see what a real
# server would have kept.
set -euo pipefail

readonly DEFAULT_PORT=54329
readonly ROLE=kormil
readonly PASSWORD_ROLE=kormil_password
readonly PASSWORD=kormil-test-password
readonly DATABASE=kormil_test
readonly RUN_USER=${PG_TEST_USER:-postgres}

fail() {
  echo "pg-test-cluster: $*" >&2
  exit 1
}

usage() {
  echo "usage: $0 start DIR [PORT] | stop DIR" >&2
  exit 2
}

find_bindir() {
  local dir
  for dir in "${PG_BINDIR:-}" /usr/lib/postgresql/15/bin; do
    if [[ -n "$dir" && -x "$dir/pg_ctl" ]]; then
      echo "$dir"
      return
    fi
  done
  if command -v pg_ctl >/dev/null 2>&1; then
    dirname "$(command -v pg_ctl)"
    return
  fi
  fail "no PostgreSQL binaries found (set PG_BINDIR to the folder holding pg_ctl)"
}

# Runs a PostgreSQL program as the unprivileged user when we are root.
as_server_user() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u "$RUN_USER" -- "$@"
  else
    "$@"
  fi
}

is_running() {
  as_server_user "$BINDIR/pg_ctl" status -D "$DATA" >/dev/null 2>&1
}

# The port of a running server, from the fourth line of its pid file.
running_port() {
  sed -n 4p "$DATA/postmaster.pid"
}

check_port() {
  [[ "$1" =~ ^[0-9]+$ ]] && ((10#$1 >= 1024 && 10#$1 <= 65535)) ||
    fail "port must be a number from 1024 to 65535, not '$1'"
}

prepare_dir() {
  mkdir -p "$DIR" || fail "cannot create $DIR"
  if [[ $(id -u) -eq 0 ]]; then
    id "$RUN_USER" >/dev/null 2>&1 || fail "user $RUN_USER does not exist"
    chown "$RUN_USER:" "$DIR"
    as_server_user test -w "$DIR" ||
      fail "$RUN_USER cannot write to $DIR (is a parent folder closed to it?)"
  fi
  chmod 700 "$DIR"
}

init_cluster() {
  [[ -z "$(ls -A "$DATA" 2>/dev/null)" ]] ||
    fail "$DATA exists but holds no cluster; remove it or choose another folder"
  echo "pg-test-cluster: creating a cluster in $DATA" >&2
  as_server_user "$BINDIR/initdb" -D "$DATA" -U postgres -E UTF8 --locale=C.UTF-8 \
    --auth=reject >"$DIR/initdb.log" 2>&1 ||
    fail "initdb failed, see $DIR/initdb.log"
  # Only loopback TCP connections, all trusted but one role's; everything
  # else is rejected.
  cat >"$DATA/pg_hba.conf" <<EOF
# TYPE  DATABASE  USER             ADDRESS       METHOD
host    all       $PASSWORD_ROLE  127.0.0.1/32  scram-sha-256
host    all       all              127.0.0.1/32  trust
EOF
  cat >>"$DATA/postgresql.conf" <<'EOF'

# Test cluster settings
listen_addresses = '127.0.0.1'
unix_socket_directories = ''
full_page_writes = off
include_if_exists = 'port.conf'
EOF
}

start_server() {
  local port=$1
  echo "port = $port" >"$DATA/port.conf"
  chown --reference="$DATA" "$DATA/port.conf"
  as_server_user "$BINDIR/pg_ctl" start -D "$DATA" -l "$DIR/server.log" -w -t 60 \
    -o "-c fsync=on -c synchronous_commit=on" >/dev/null || fail "the server did not start, see $DIR/server.log"
}

wait_ready() {
  local port=$1 i
  for ((i = 0; i < 60; i++)); do
    if "$BINDIR/pg_isready" -q -h 127.0.0.1 -p "$port" -U postgres -d postgres; then
      return
    fi
    sleep 1
  done
  fail "the server on 127.0.0.1:$port does not accept connections, see $DIR/server.log"
}

psql_admin() {
  "$BINDIR/psql" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$PORT" -U postgres -d postgres "$@"
}

create_role_and_database() {
  if [[ -z "$(psql_admin -tAc "SELECT 1 FROM pg_roles WHERE rolname = '$ROLE'")" ]]; then
    psql_admin -c "CREATE ROLE $ROLE LOGIN" || fail "cannot create role $ROLE"
  fi
  if [[ -z "$(psql_admin -tAc "SELECT 1 FROM pg_roles WHERE rolname = '$PASSWORD_ROLE'")" ]]; then
    psql_admin -c "CREATE ROLE $PASSWORD_ROLE LOGIN PASSWORD '$PASSWORD'" || fail "cannot create role $PASSWORD_ROLE"
  fi
  # The tests switch the server's messages to Russian and back in their session.
  psql_admin -c "GRANT SET ON PARAMETER lc_messages TO $ROLE" || fail "cannot let $ROLE set lc_messages"
  if [[ -z "$(psql_admin -tAc "SELECT 1 FROM pg_database WHERE datname = '$DATABASE'")" ]]; then
    psql_admin -c "CREATE DATABASE $DATABASE OWNER $ROLE ENCODING 'UTF8' TEMPLATE template0" ||
      fail "cannot create database $DATABASE"
  fi
}

cmd_start() {
  PORT=${1:-$DEFAULT_PORT}
  check_port "$PORT"
  if [[ -f "$DATA/PG_VERSION" ]] && is_running; then
    local current
    current=$(running_port)
    if [[ "$current" != "$PORT" && $# -gt 0 ]]; then
      fail "the cluster in $DIR already runs on port $current, not $PORT; stop it first"
    fi
    PORT=$current
  else
    prepare_dir
    [[ -f "$DATA/PG_VERSION" ]] || init_cluster
    start_server "$PORT"
  fi
  wait_ready "$PORT"
  create_role_and_database
  echo "postgresql://$ROLE@127.0.0.1:$PORT/$DATABASE"
}

cmd_stop() {
  if [[ ! -f "$DATA/PG_VERSION" ]]; then
    echo "pg-test-cluster: no cluster in $DIR" >&2
    return
  fi
  if ! is_running; then
    echo "pg-test-cluster: the cluster in $DIR is not running" >&2
    return
  fi
  as_server_user "$BINDIR/pg_ctl" stop -D "$DATA" -m fast -w -t 60 >/dev/null ||
    fail "the server in $DIR did not stop"
  echo "pg-test-cluster: stopped the cluster in $DIR" >&2
}

main() {
  [[ $# -ge 2 ]] || usage
  local command=$1
  DIR=$(realpath -m -- "$2")
  DATA="$DIR/data"
  BINDIR=$(find_bindir)
  shift 2
  case "$command" in
    start)
      [[ $# -le 1 ]] || usage
      cmd_start "$@"
      ;;
    stop)
      [[ $# -eq 0 ]] || usage
      cmd_stop
      ;;
    *) usage ;;
  esac
}

main "$@"
