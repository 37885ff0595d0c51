#!/bin/sh
# End to end: the load client against the executing test node on a port the
# kernel picks.
#
#   e2e_test.sh <exchange-testnode> <exchange-load>
#
# Key A's address is funded only for selling and key B's only for buying, so
# an order signed with the wrong key fails for want of funds: no failed
# execution means the sells came from A and the buys from B. No refusal
# means every signature verified. Then every buy meets a sell at the same
# price (2000 trades, book empty), and the client printed exactly the 4000
# order lines, each producer's numbers rising.
set -eu
node=$1
client=$2
orders=4000
limit=${E2E_TIMEOUT:-240}

dir=$(umask 077 && mktemp -d)
pids=
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  for p in $pids; do wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$dir"/*.out "$dir"/*.err; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
  done
  exit 1
}

addr_a=$("$node" --keygen "$dir/key_a")
addr_b=$("$node" --keygen "$dir/key_b")
key_a=$(cat "$dir/key_a")
key_b=$(cat "$dir/key_b")

# Keys are checked before any order: a missing one stops the client with
# status 2, and no key text shows.
set +e
env -u QUARNEL_PRIVKEY_A QUARNEL_PRIVKEY_B="$key_b" \
  QUARNEL_NODE=127.0.0.1:1 "$client" >"$dir/nokey.out" 2>"$dir/nokey.err"
rc=$?
set -e
[ "$rc" -eq 2 ] || fail "missing key: status $rc, want 2"
[ -s "$dir/nokey.out" ] && fail "missing key: order lines printed"
grep -qi "${key_b#0x}" "$dir/nokey.err" && fail "missing key: key text shown"

# A bad funding amount: one line, status 2, before anything starts.
for bad in 0 -1 100000000000000000 1e8 abc ''; do
  set +e
  "$node" --port 0 --fund-amount "$bad" >"$dir/bad.out" 2>"$dir/bad.err"
  rc=$?
  set -e
  [ "$rc" -eq 2 ] || fail "--fund-amount '$bad': status $rc, want 2"
  [ "$(wc -l <"$dir/bad.err")" -eq 1 ] || fail "--fund-amount '$bad': not one line"
  [ -s "$dir/bad.out" ] && fail "--fund-amount '$bad': started"
done

# Started with a low soft limit of descriptors, the node raises it to the
# hard limit.
hard=$(ulimit -H -n)
soft=256
[ "$hard" != unlimited ] && [ "$hard" -lt "$soft" ] && soft=$hard
sh -c 'ulimit -S -n "$1"; shift; exec "$@"' sh "$soft" \
  "$node" --port 0 --fund-sell "$addr_a" --fund-buy "$addr_b" \
  --fund-amount 400000000000 \
  --stop-after "$orders" >"$dir/node.out" 2>"$dir/node.err" &
node_pid=$!
pids="$node_pid"
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^port //p' "$dir/node.out")
  [ -n "$port" ] && break
  kill -0 "$node_pid" 2>/dev/null || fail "test node did not start"
  sleep 0.1
done
[ -n "$port" ] || fail "test node did not start"
limits=$(sed -n 's/^Max open files  *\([0-9a-z]*\)  *\([0-9a-z]*\).*/\1 \2/p' \
  "/proc/$node_pid/limits")
[ "${limits% *}" = "${limits#* }" ] || fail "descriptor limit not raised: $limits"

QUARNEL_PRIVKEY_A=$key_a QUARNEL_PRIVKEY_B=$key_b \
  QUARNEL_NODE="127.0.0.1:$port" \
  "$client" >"$dir/client.out" 2>"$dir/client.err" &
client_pid=$!
pids="$client_pid $node_pid"

waited=0
while kill -0 "$node_pid" 2>/dev/null; do
  [ "$waited" -ge "$limit" ] && fail "not all orders executed within $limit s"
  kill -0 "$client_pid" 2>/dev/null || fail "client ended"
  sleep 1
  waited=$((waited + 1))
done
wait "$node_pid" || fail "test node failed"
# The client never ends by itself.
kill -0 "$client_pid" 2>/dev/null || fail "client ended"

summary=$(sed -n '/^executed: /,$p' "$dir/node.out")
want="executed: $orders
failed: 0
refused: 0
trades: 2000
left in the book: 0"
[ "$(printf '%s\n' "$summary" | head -n 5)" = "$want" ] ||
  fail "summary: $summary"
grep -q "^received $orders " "$dir/node.out" || fail "not all orders arrived"
printf '%s\n' "$summary"

# Exactly the 4000 lines, and each producer's numbers in order.
expected() { for i in $(seq 0 1999); do echo "buy  $i"; echo "sell  $i"; done; }
[ "$(sort "$dir/client.out")" = "$(expected | sort)" ] ||
  fail "client lines differ"
for side in buy sell; do
  [ "$(grep "^$side  " "$dir/client.out")" = "$(seq 0 1999 | sed "s/^/$side  /")" ] ||
    fail "$side numbers out of order"
done

# No node listening: all lines still appear and the client keeps running.
kill "$client_pid" 2>/dev/null || true
wait "$client_pid" 2>/dev/null || true
: >"$dir/alone.out"
QUARNEL_PRIVKEY_A=$key_a QUARNEL_PRIVKEY_B=$key_b \
  QUARNEL_NODE="127.0.0.1:$port" \
  "$client" >"$dir/alone.out" 2>"$dir/alone.err" &
client_pid=$!
pids="$client_pid"
waited=0
until [ "$(wc -l <"$dir/alone.out")" -ge "$orders" ]; do
  [ "$waited" -ge 600 ] && fail "no node: not all lines printed"
  kill -0 "$client_pid" 2>/dev/null || fail "no node: client ended"
  sleep 0.1
  waited=$((waited + 1))
done
sleep 1
kill -0 "$client_pid" 2>/dev/null || fail "no node: client ended"
[ "$(sort "$dir/alone.out")" = "$(expected | sort)" ] ||
  fail "no node: client lines differ"
echo PASS
