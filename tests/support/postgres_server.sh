#!/bin/sh
# A throw-away PostgreSQL server for tests, with Debian's initdb and pg_ctl.
#   postgres_server.sh start DIR   makes a cluster in DIR that listens only on
#                                  a Unix socket in DIR (no TCP), trusts the
#                                  local user, creates the database
#                                  "varlo_test", waits until it answers and
#                                  prints its connection string (also kept in
#                                  DIR/conninfo; the server's folder is one
#                                  under /tmp when its user cannot reach DIR)
#   postgres_server.sh stop DIR    stops the server and deletes DIR
# The server lives as long as the process that started it (ctest, or a
# shell): a watcher stops it and deletes DIR when that process is gone, so
# that a killed test run leaves no server behind. A server that an earlier
# run left in DIR is stopped first. initdb refuses root: as root the server
# runs as the "postgres" user (else "nobody").
set -eu

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
action=$1
case $2 in
  /*) dir=$2 ;;
  *) dir=$(pwd)/$2 ;;
esac
port=5432
dbuser=varlo
dbname=varlo_test

bindir=
if command -v pg_config >/dev/null 2>&1 && [ -x "$(pg_config --bindir)/pg_ctl" ]; then
  bindir=$(pg_config --bindir)
else
  for candidate in /usr/lib/postgresql/*/bin; do
    [ -x "$candidate/pg_ctl" ] && bindir=$candidate
  done
fi
[ -n "$bindir" ] || { echo "$0: no PostgreSQL server programs (initdb, pg_ctl): install Debian's postgresql" >&2; exit 1; }

# The user the server runs as, and how to run a command as that user.
runas=
if [ "$(id -u)" -eq 0 ]; then
  if id postgres >/dev/null 2>&1; then runas=postgres; else runas=nobody; fi
fi
as_server() {
  if [ -n "$runas" ]; then
    if command -v runuser >/dev/null 2>&1; then
      runuser -u "$runas" -- "$@"
    else
      setpriv --reuid="$runas" --regid="$(id -g "$runas")" --clear-groups -- "$@"
    fi
  else
    "$@"
  fi
}

# Where the cluster and its socket live: DIR, or a folder under /tmp that
# DIR/server_dir names when the server's user cannot reach DIR.
server_dir() {
  if [ -f "$dir/server_dir" ]; then cat "$dir/server_dir"; else echo "$dir"; fi
}

stop_server() {
  srv=$(server_dir)
  if [ -f "$srv/data/postmaster.pid" ]; then
    as_server "$bindir/pg_ctl" -D "$srv/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
}

remove_dirs() {
  srv=$(server_dir)
  [ "$srv" = "$dir" ] || rm -rf "$srv"
  rm -rf "$dir"
}

case $action in
  start)
    if [ -d "$dir" ]; then
      stop_server
      remove_dirs
    fi
    mkdir -p "$dir"
    srv=$dir
    if [ -n "$runas" ]; then
      chown "$runas" "$dir"
      if ! as_server test -w "$dir"; then
        srv=$(mktemp -d /tmp/varlo-postgres-XXXXXX)
        echo "$srv" >"$dir/server_dir"
        chown "$runas" "$srv"
      fi
    fi
    # A Unix socket's path is at most 107 bytes.
    if [ ${#srv} -gt 90 ]; then
      echo "$0: $srv is too long a path for the server's socket" >&2
      remove_dirs
      exit 1
    fi
    chmod 700 "$srv"
    if ! as_server "$bindir/initdb" -D "$srv/data" -U "$dbuser" -A trust -E UTF8 --locale=C --no-sync \
        >"$dir/initdb.log" 2>&1; then
      cat "$dir/initdb.log" >&2
      exit 1
    fi
    if ! as_server "$bindir/pg_ctl" -D "$srv/data" -l "$srv/server.log" -w -t 60 \
        -o "-c listen_addresses= -k $srv -p $port -c fsync=off -c full_page_writes=off" start >/dev/null; then
      cat "$srv/server.log" >&2
      exit 1
    fi
    tries=0
    until "$bindir/pg_isready" -q -h "$srv" -p "$port" -U "$dbuser"; do
      tries=$((tries + 1))
      if [ $tries -ge 60 ]; then
        echo "$0: the server in $srv does not answer" >&2
        cat "$srv/server.log" >&2
        stop_server
        exit 1
      fi
      sleep 1
    done
    "$bindir/createdb" -h "$srv" -p "$port" -U "$dbuser" "$dbname"
    conninfo="host=$srv port=$port user=$dbuser dbname=$dbname"
    echo "$conninfo" >"$dir/conninfo"
    chmod 755 "$srv"
    owner=$PPID
    (
      trap '' HUP INT
      while kill -0 "$owner" 2>/dev/null && [ -d "$srv/data" ]; do sleep 2; done
      if [ -d "$srv/data" ]; then
        stop_server
        remove_dirs
      fi
    ) </dev/null >/dev/null 2>&1 &
    echo "$conninfo"
    ;;
  stop)
    stop_server
    remove_dirs
    ;;
  *) usage ;;
esac
