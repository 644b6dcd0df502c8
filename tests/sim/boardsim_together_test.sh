#!/usr/bin/env bash
# Several varlo-boardsim processes started at the same moment in one board
# directory, none given a location: every board gets a location of its own,
# and the library lists them all, each with a port number of its own. Several
# rounds, each in a fresh board directory, all processes let go together.
#   boardsim_together_test.sh VARLO_BOARDSIM VARLO
set -euo pipefail
boardsim=$1 varlo=$2
work=$(mktemp -d)
pids=()
cleanup() {
  ((${#pids[@]})) && kill "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

processes=4
for round in 1 2 3 4 5; do
  dir=$work/boards-$round
  gate=$work/gate-$round
  mkfifo "$gate"
  exec 3<>"$gate"  # held open until every process is past the gate
  pids=()
  for i in $(seq "$processes"); do
    # Each waits at the gate for a line, so that all start at once.
    sh -c 'read -r _ <"$1"; exec "$2" --dir "$3" "$4"' gate "$gate" "$boardsim" "$dir" "R${round}P$i" \
      >"$work/out-$round-$i" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 200); do [ "$(readlink "/proc/$pid/fd/0")" = "$gate" ] && break; sleep 0.01; done
  done
  printf 'go\n%.0s' $(seq "$processes") >&3  # one line each: the gate opens
  locations=()
  for i in $(seq "$processes"); do
    out=$work/out-$round-$i
    for _ in $(seq 200); do grep -qx ready "$out" && break; sleep 0.05; done
    grep -qx ready "$out" || fail "round $round: process $i did not start: $(cat "$out")"
    line=$(grep "^board R${round}P$i at " "$out") || fail "round $round: no board line: $(cat "$out")"
    location=${line#board R${round}P$i at \"}
    locations+=("${location%%\" on *}")
  done
  exec 3>&-
  [ "$(printf '%s\n' "${locations[@]}" | sort -u | wc -l)" = "$processes" ] ||
    fail "round $round: boards at the same location: ${locations[*]}"

  listing=$(VARLO_BOARD_DIR=$dir XDG_CONFIG_HOME=$work/config-$round "$varlo" boards) ||
    fail "round $round: varlo boards failed"
  grep -qx "$processes boards" <<<"$listing" || fail "round $round: $listing"
  rows=$(grep -E '^[0-9]+ +-?[0-9]+ ' <<<"$listing")
  [ "$(awk '{print $2}' <<<"$rows" | sort -u | grep -c '^[1-9]')" = "$processes" ] ||
    fail "round $round: port numbers not distinct: $listing"
  [ "$(awk '{print $5}' <<<"$rows" | sort -u | wc -l)" = "$processes" ] ||
    fail "round $round: locations not distinct: $listing"
  for i in $(seq "$processes"); do
    awk '{print $4}' <<<"$rows" | grep -qx "R${round}P$i" || fail "round $round: R${round}P$i not listed: $listing"
  done

  kill -TERM "${pids[@]}"
  wait "${pids[@]}" || fail "round $round: exit status $? after SIGTERM"
  pids=()
done
echo "$processes varlo-boardsim processes started together, 5 times: distinct locations and port numbers, all listed"
