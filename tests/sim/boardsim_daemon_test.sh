#!/usr/bin/env bash
# varlo-boardsim as a daemon: it plays its boards until SIGTERM or SIGINT and
# then removes its sockets; bad arguments are refused.
set -euo pipefail
boardsim=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

for signal in TERM INT; do
  fifo="$dir/out.$signal"
  mkfifo "$fifo"
  "$boardsim" --dir "$dir/boards" --picture-rate 400000000 --picture-latency 150 \
    A1 B2:"Port_#0002.Hub_#0001" >"$fifo" &
  pid=$!
  exec 3<"$fifo"
  lines=()
  while read -r -t 10 line <&3; do
    lines+=("$line")
    [ "$line" = ready ] && break
  done
  [ "${lines[-1]:-}" = ready ] || fail "no ready line: ${lines[*]:-}"
  [ -S "$dir/boards/A1.sock" ] && [ -S "$dir/boards/B2.sock" ] || fail "sockets missing"
  [ "$(stat -c %a "$dir/boards")" = 700 ] || fail "board directory is not private"
  kill -"$signal" "$pid"
  wait "$pid" || fail "exit status $? after SIG$signal"
  exec 3<&-
  [ ! -e "$dir/boards/A1.sock" ] && [ ! -e "$dir/boards/B2.sock" ] || fail "sockets left after SIG$signal"
done

# Boards started without locations by several processes sit at distinct
# locations: each process takes the first port that no board in the
# directory is at.
pids=()
locations=()
for serial in P1 P2 P3; do
  fifo="$dir/out.$serial"
  mkfifo "$fifo"
  "$boardsim" --dir "$dir/boards" "$serial" >"$fifo" &
  pids+=($!)
  exec 3<"$fifo"
  location=
  while read -r -t 10 line <&3; do
    case $line in "board $serial at "*) location=${line#board $serial at }; location=${location%% on *} ;; ready) break ;; esac
  done
  exec 3<&-
  [ -n "$location" ] || fail "no location for $serial"
  locations+=("$location")
done
kill -TERM "${pids[@]}"
wait "${pids[@]}" || fail "exit status $? after SIGTERM"
[ "${locations[*]}" = '"port_#0001.hub_#0001" "port_#0002.hub_#0001" "port_#0003.hub_#0001"' ] ||
  fail "locations of boards of three processes: ${locations[*]}"

for args in "" "--bogus A1" "bad.serial" "A1:loc=with=equals" "--picture-rate fast A1" \
            "--picture-latency -5 A1" "--picture-rate 4294967296 A1" "A1 --picture-rate"; do
  # shellcheck disable=SC2086
  if "$boardsim" --dir "$dir/boards" $args >/dev/null 2>&1; then fail "accepted: '$args'"; fi
done
