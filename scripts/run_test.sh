#!/bin/sh
# scripts/run on each way it can end: done, timed out, a bad setting, a
# failed build, each signal sent to the script alone, and its output cut
# short. Every time its key folder must be gone from its private TMPDIR and
# no program it started may be left running.
#
#   run_test.sh <build folder> <exchange-testnode>
#
# The finished run uses the build folder as it stands (built before the
# tests run, so its build step does nothing). The other runs use a stand-in
# build folder: the real test node, and a load client that sends nothing
# and waits, so that the run is still going when the signal comes.
set -eu
build=$1
node=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
run=$(cd "$(dirname "$0")" && pwd)/run

work=$(mktemp -d)
pid=
# A run still going when the test stops is ended through its own cleanup.
finish() {
  if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then wait "$pid" || true; fi
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 1' HUP INT TERM
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$work"/*.err; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
  done
  exit 1
}

# The stand-in build folder: both targets exist and are up to date.
fake=$work/fake
mkdir -p "$fake/bin"
printf 'build exchange-testnode: phony\nbuild exchange-load: phony\n' \
  >"$fake/build.ninja"
ln -s "$node" "$fake/bin/exchange-testnode"
# The client notes the node address it was given and whether both keys
# came (never the keys), then waits as the real one does.
cat >"$fake/bin/exchange-load" <<'EOF'
#!/bin/sh
keys=no
[ -n "${QUARNEL_PRIVKEY_A:-}" ] && [ -n "${QUARNEL_PRIVKEY_B:-}" ] && keys=yes
echo "$QUARNEL_NODE keys $keys" >"$RUN_TEST_MARK.tmp"
mv "$RUN_TEST_MARK.tmp" "$RUN_TEST_MARK"
exec sleep 600
EOF
chmod +x "$fake/bin/exchange-load"

# A build whose step fails with output of its own.
broken=$work/broken
mkdir -p "$broken"
cat >"$broken/build.ninja" <<'EOF'
rule fail
  command = echo compiler says no; false
build exchange-testnode: fail
build exchange-load: phony
EOF

# A fresh private TMPDIR for each run.
case_no=0
fresh() {
  case_no=$((case_no + 1))
  tmp=$work/tmp$case_no
  mkdir "$tmp"
  mark=$work/mark$case_no
}

# Programs whose environment holds this run's TMPDIR: what it left behind.
left_running() {
  grep -lzxF "TMPDIR=$tmp" /proc/[0-9]*/environ 2>/dev/null || true
}

check_clean() {
  [ -z "$(ls -A "$tmp")" ] || fail "$1: left in TMPDIR: $(ls -A "$tmp")"
  left=$(left_running)
  [ -z "$left" ] || fail "$1: still running: $left"
}

# Starts scripts/run in the background on the stand-in build with INT and
# QUIT at their defaults (a background job of sh ignores them otherwise).
start_fake() {
  env --default-signal=INT,QUIT TMPDIR="$tmp" QUARNEL_PORT=0 \
    QUARNEL_BUILD_DIR="$fake" RUN_TEST_MARK="$mark" "$@" \
    sh "$run" >"$work/run.out" 2>"$work/run.err" &
  pid=$!
}

# Waits until the client runs: the keys are on disk then.
wait_client() {
  n=0
  until [ -f "$mark" ]; do
    [ "$n" -ge 200 ] && fail "$1: the client did not start"
    kill -0 "$pid" 2>/dev/null || fail "$1: the run ended early"
    sleep 0.05
    n=$((n + 1))
  done
  [ -n "$(ls -A "$tmp")" ] || fail "$1: no key folder while running"
}

# The finished run, on a port the kernel picks.
fresh
TMPDIR=$tmp QUARNEL_PORT=0 QUARNEL_BUILD_DIR=$build sh "$run" \
  >"$work/done.out" 2>"$work/done.err" || fail "finished run: status $?"
out=$(cat "$work/done.out")
port=$(sed -n 's/^running 4000 orders against the test node on 127.0.0.1:\([0-9]*\)$/\1/p' \
  "$work/done.out")
[ -n "$port" ] && [ "$port" -gt 0 ] || fail "finished run: no port: $out"
printf '%s\n' "$out" | grep -qx 'executed: 4000' || fail "finished run: $out"
printf '%s\n' "$out" | grep -qx 'trades: 2000' || fail "finished run: $out"
printf '%s\n' "$out" | grep -qx 'left in the book: 0' ||
  fail "finished run: $out"
printf '%s\n' "$out" | grep -qx 'client: 4000 order lines written (.*)' ||
  fail "finished run: $out"
[ "$(printf '%s\n' "$out" | tail -n 1 | sed 's/[0-9][0-9]*/N/g')" = \
  "wall time: N.N s (the orders N.N s)" ] || fail "finished run: $out"
# No build chatter, only the stage lines.
printf '%s\n' "$out" | grep -q 'ninja\|CMake\|\[[0-9]*/[0-9]*\]' &&
  fail "finished run: build output shown: $out"
[ -s "$build/run-build.log" ] || fail "finished run: no build log"
check_clean "finished run"

# A bad port is refused at once, before anything starts.
for bad in abc 65536 -1 1234567 ' 80'; do
  fresh
  set +e
  TMPDIR=$tmp QUARNEL_PORT=$bad QUARNEL_BUILD_DIR=$fake sh "$run" \
    >"$work/bad.out" 2>"$work/bad.err"
  rc=$?
  set -e
  [ "$rc" -eq 2 ] || fail "QUARNEL_PORT=$bad: status $rc"
  [ ! -s "$work/bad.out" ] || fail "QUARNEL_PORT=$bad: output"
  [ "$(wc -l <"$work/bad.err")" -eq 1 ] && grep -q QUARNEL_PORT "$work/bad.err" ||
    fail "QUARNEL_PORT=$bad: $(cat "$work/bad.err")"
  check_clean "QUARNEL_PORT=$bad"
done

# The client is pointed at the port the node took, not at port 0.
fresh
start_fake
wait_client "port 0"
read -r addr _ keys <"$mark"
[ "$keys" = yes ] || fail "port 0: the client got no keys"
grep -qx "running 4000 orders against the test node on $addr" \
  "$work/run.out" || fail "port 0: client at $addr"
case $addr in 127.0.0.1:0 | 127.0.0.1:) fail "port 0: client at $addr" ;; esac
kill -TERM "$pid"
wait "$pid" || true
check_clean "port 0"

# Each signal, sent to the script alone.
for sig_rc in HUP:129 INT:130 QUIT:131 PIPE:141 TERM:143; do
  sig=${sig_rc%:*}
  want=${sig_rc#*:}
  fresh
  start_fake
  wait_client "SIG$sig"
  kill -s "$sig" "$pid"
  set +e
  wait "$pid"
  rc=$?
  set -e
  [ "$rc" -eq "$want" ] || fail "SIG$sig: status $rc, want $want"
  check_clean "SIG$sig"
done

# Output cut short: the next line after the second one meets a closed pipe.
fresh
{
  set +e
  env TMPDIR="$tmp" QUARNEL_PORT=0 QUARNEL_BUILD_DIR="$fake" \
    RUN_TEST_MARK="$mark" sh "$run" 2>"$work/cut.err"
  echo $? >"$work/cut.rc"
} | head -n 2 >"$work/cut.out"
[ "$(wc -l <"$work/cut.out")" -eq 2 ] || fail "cut output: $(cat "$work/cut.out")"
[ "$(cat "$work/cut.rc")" -eq 141 ] || fail "cut output: status $(cat "$work/cut.rc")"
[ ! -s "$work/cut.err" ] || fail "cut output: $(cat "$work/cut.err")"
check_clean "cut output"

# Out of time: the stand-in client never sends an order.
fresh
start_fake QUARNEL_RUN_TIMEOUT=2
set +e
wait "$pid"
rc=$?
set -e
[ "$rc" -eq 1 ] || fail "timeout: status $rc"
grep -q 'not all 4000 orders executed within 2 s' "$work/run.err" ||
  fail "timeout: $(cat "$work/run.err")"
check_clean "timeout"

# A failed build shows the end of its log and where the log is.
fresh
set +e
TMPDIR=$tmp QUARNEL_BUILD_DIR=$broken sh "$run" >"$work/broken.out" \
  2>"$work/broken.err"
rc=$?
set -e
[ "$rc" -eq 1 ] || fail "failed build: status $rc"
grep -qx 'compiler says no' "$work/broken.err" ||
  fail "failed build: no log lines shown"
grep -qxF "run: the full log is $broken/run-build.log" "$work/broken.err" ||
  fail "failed build: no log path"
check_clean "failed build"

echo PASS
