#!/usr/bin/env bash
# varlo-boardsim sending a field: bad field options are refused naming the
# value; a board started with --field, --hot and --dead sends that field with
# its planted pixels, grabbed by varlo; the control command "field" changes
# one board's picture while it plays.
#   boardsim_field_test.sh VARLO_BOARDSIM VARLO
set -euo pipefail
boardsim=$1 varlo=$2
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Each bad value is refused with status 2 and a message that names it.
while IFS='|' read -r args words; do
  status=0
  # shellcheck disable=SC2086
  "$boardsim" --dir "$work/boards" $args A1 >/dev/null 2>"$work/err" || status=$?
  [ "$status" = 2 ] || fail "status $status for: $args"
  grep -qF -- "$words" "$work/err" || fail "'$args': message without \"$words\": $(cat "$work/err")"
done <<'EOF'
--field flat:2|--field: field 'flat:2': LEVEL '2' is not a fraction from 0 to 1
--field uneven:0.5|uneven takes two values
--field uneven:0.5:x|FALLOFF 'x'
--field grey|unknown field 'grey'
--field flat:0.5 --noise loud|--noise: noise 'loud' is not a standard deviation
--field flat:0.5 --noise -2|noise '-2'
--field flat:0.5 --hot 1;2|--hot: pixel '1' in '1;2' is not X,Y
--field flat:0.5 --dead 5,y|--dead: pixel '5,y' is not X,Y
--noise 2|--noise, --hot and --dead need a field
--field bars --hot 1,1|need a field
--field flat:0.5 --field dark|--field: given twice
EOF

# Two steps of 32x16: 8-bit and 10-bit Bayer.
mkdir "$work/steps"
for step in "Field8 3" "Field10 5"; do
  set -- $step
  cat >"$work/steps/$1.txt" <<EOF
[SETTING]
\$ALIAS = $1
I2C_ADDR = 0x36
PIC_WIDTH = 32
PIC_HEIGHT = 16
FORMAT = $2
[STREAM_ON]
I2C_W : 3, 0x01, 0x00, 0x01
EOF
done
printf '[Varlo test steps Configure]\nField8.txt\nField10.txt\n' >"$work/steps/steps.cfg"

mkfifo "$work/commands"
"$boardsim" --dir "$work/boards" --control --field flat:0.5 --hot '3,4;31,15' --hot 40,2 --dead 5,6 F1 \
  <"$work/commands" >"$work/out" 2>&1 &
pid=$!
exec 4>"$work/commands"
for _ in $(seq 200); do grep -qx ready "$work/out" && break; sleep 0.05; done
grep -qx ready "$work/out" || fail "varlo-boardsim did not start: $(cat "$work/out")"

grab() {  # grab STEP FILE
  VARLO_BOARD_DIR=$work/boards XDG_CONFIG_HOME=$work/config "$varlo" -q --serial F1 load "$work/steps/steps.cfg" \
    run "$1" grab -o "$2" >"$work/varlo.out" 2>&1 || fail "varlo: $(cat "$work/varlo.out")"
}
# The samples of a raw picture, one per line, pixel (x, y) on line y*32+x+1.
samples8() { od -An -v -tu1 -w1 "$1" | tr -d ' '; }
samples10() { od -An -v -tu2 -w2 --endian=little "$1" | tr -d ' '; }
# Every pixel listed as X,Y=VALUE has that value; every other one DEFAULT.
expect() {  # expect SAMPLES DEFAULT X,Y=VALUE...
  local samples=$1 default=$2
  shift 2
  awk -v default="$default" -v planted="$*" '
    BEGIN { n = split(planted, p, " "); for (i = 1; i <= n; i++) { split(p[i], kv, "="); want[kv[1]] = kv[2] } }
    { key = ((NR - 1) % 32) "," int((NR - 1) / 32); v = (key in want) ? want[key] : default
      if ($1 != v) { printf "pixel %s is %s, not %s\n", key, $1, v; bad = 1 } }
    END { if (NR != 512) { printf "%d samples, not 512\n", NR; bad = 1 }; exit bad }' <<<"$samples"
}

grab Field8 "$work/a.raw"
expect "$(samples8 "$work/a.raw")" 128 3,4=255 31,15=255 5,6=0 || fail "8-bit field from the options"
grab Field10 "$work/b.raw"
expect "$(samples10 "$work/b.raw")" 512 3,4=1023 31,15=1023 5,6=0 || fail "10-bit field from the options"

# The control command: another field for one board, errors, and the bars.
ask() {
  local lines
  lines=$(grep -c '^ok\|^error' "$work/out" || true)
  echo "$1" >&4
  for _ in $(seq 200); do [ "$(grep -c '^ok\|^error' "$work/out" || true)" -gt "$lines" ] && break; sleep 0.05; done
  grep '^ok\|^error' "$work/out" | tail -1
}
answer=$(ask "field F1 dark hot:1,1 dead:2,2")
[ "$answer" = "ok field F1 dark hot:1,1 dead:2,2" ] || fail "field command: $answer"
grab Field8 "$work/c.raw"
expect "$(samples8 "$work/c.raw")" 0 1,1=255 || fail "8-bit dark field from the control command"
answer=$(ask "field F1 flat:7")
[ "$answer" = "error field 'flat:7': LEVEL '7' is not a fraction from 0 to 1" ] || fail "bad field command: $answer"
answer=$(ask "field F9 dark")
[ "$answer" = "error no board F9" ] || fail "field of no board: $answer"
answer=$(ask "field F1 bars")
[ "$answer" = "ok field F1 bars" ] || fail "bars command: $answer"
grab Field8 "$work/d.raw"
[ "$(samples8 "$work/d.raw" | sort -u | wc -l)" -gt 2 ] || fail "no bars after 'field F1 bars'"
[ "$(samples8 "$work/d.raw" | head -1)" != 128 ] || fail "still the field after 'field F1 bars'"

exec 4>&-
kill -TERM "$pid"
wait "$pid" || fail "exit status $? after SIGTERM"
pid=
echo "field options refused naming their values; planted pixels grabbed where asked; field command works"
