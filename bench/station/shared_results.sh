#!/usr/bin/env bash
# Many stations feeding one PostgreSQL server: STATIONS `varlo station`
# loops (default 8), each with two virtual boards of its own, run PLANS
# plans each (default 50) into one server that this script starts in a
# temporary folder (tests/support/postgres_server.sh). One more station is
# killed (SIGKILL) in the middle of a run. Then the server is asked: every
# run arrived once with both its boards, the finished runs have their
# verdicts, and the killed station's run is incomplete, never passed.
# Prints the counts and the seconds taken; exits 1 when a count is wrong.
#   bench/station/shared_results.sh BUILD_DIR [STATIONS] [PLANS]
set -euo pipefail
build=$(cd "$1" && pwd)
stations=${2:-8}
plans=${3:-50}
src=$(cd "$(dirname "$0")/../.." && pwd)
source "$src/bench/support/bench_common.sh"
bench_workspace
pg=$work/pg
stop_server() { "$src/tests/support/postgres_server.sh" stop "$pg" >/dev/null 2>&1 || true; bench_cleanup; }
trap stop_server EXIT
conn=$("$src/tests/support/postgres_server.sh" start "$pg")

# Stations 1..STATIONS and the one killed (STATIONS + 1), two boards each.
for st in $(seq $((stations + 1))); do
  start_boardsim "sim$st" "ST${st}A" "ST${st}B"
done

cat >"$work/plan.toml" <<PLAN
name = "shared results"
steps = "$src/examples/steps/steps.cfg"
identity = { device = 0x36, register = [0x30, 0x0a], count = 2 }

[[action]]
run = "Sensor check"
state = 2

[[action]]
grab = "Preview"
frames = 2
mean = { "*" = [100.0, 155.0] }
PLAN

station() { # NUMBER: PLANS runs on its two boards
  local st=$1 i
  for i in $(seq "$plans"); do
    "$build/varlo" station "$work/plan.toml" --serial "ST${st}A" --serial "ST${st}B" --db "$conn" \
      --report "$work/reports$st" >"$work/station$st.out" 2>&1 || { echo "station $st run $i failed:" >&2; cat "$work/station$st.out" >&2; return 1; }
  done
}
psql_at() { psql "$conn" -At -c "$1"; }

t0=$(date +%s%N)
pids=()
for st in $(seq "$stations"); do station "$st" & pids+=($!); done
# The station killed mid-run: started, given time to record its run and
# boards, then killed without a chance to finish them.
killed=$((stations + 1))
"$build/varlo" station "$work/plan.toml" --serial "ST${killed}A" --serial "ST${killed}B" --db "$conn" \
  --report "$work/reports$killed" >"$work/station$killed.out" 2>&1 &
victim=$!
for _ in $(seq 200); do
  [ "$(psql_at "select count(*) from boards b join runs r on r.id = b.run_id where b.serial = 'ST${killed}A'")" != 0 ] && break
  sleep 0.05
done
kill -KILL "$victim"; wait "$victim" 2>/dev/null || true
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
t1=$(date +%s%N)
[ "$failed" = 0 ] || exit 1

expected=$((stations * plans))
runs=$(psql_at "select count(*) from runs where plan_name = 'shared results' and id not in (select run_id from boards where serial = 'ST${killed}A')")
distinct=$(psql_at "select count(distinct id) from runs")
all=$(psql_at "select count(*) from runs")
boards=$(psql_at "select count(*) from boards")
bad_boards=$(psql_at "select count(*) from (select run_id from boards group by run_id having count(*) <> 2) x")
finished=$(psql_at "select count(*) from runs where verdict = 'pass'")
killed_verdicts=$(psql_at "select string_agg(distinct r.verdict, ',') from runs r join boards b on b.run_id = r.id where b.serial = 'ST${killed}A'")
killed_boards=$(psql_at "select string_agg(distinct b.verdict, ',') from boards b where b.serial like 'ST${killed}_'")
awk -v ns=$((t1 - t0)) -v n="$expected" 'BEGIN { printf "seconds %.1f for %d plans (%.1f plans/s)\n", ns / 1e9, n, n / (ns / 1e9) }'
echo "runs of the stations that finished: $runs (expected $expected)"
echo "runs in all: $all, distinct ids: $distinct"
echo "board rows: $boards; runs without exactly two boards: $bad_boards"
echo "runs passed: $finished"
echo "the killed station's run: $killed_verdicts; its boards: $killed_boards"
ok=1
[ "$runs" = "$expected" ] || ok=0
[ "$all" = "$distinct" ] || ok=0
[ "$all" = $((expected + 1)) ] || ok=0
[ "$bad_boards" = 0 ] || ok=0
[ "$finished" = "$expected" ] || ok=0
[ "$killed_verdicts" = incomplete ] || ok=0
[[ "$killed_boards" != *pass* ]] || ok=0
[ "$ok" = 1 ] && echo "every row arrived once; the killed run is incomplete" || { echo "COUNTS WRONG" >&2; exit 1; }
