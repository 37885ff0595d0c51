#!/bin/sh
# The load client against the test node, in one run:
#
#   bench/testnode_load.sh [build-dir] [streams]
#
# 1. Delivery: the time for exchange-load to have its 4000 orders answered by
#    exchange-testnode in answer-at-once mode, beside h2load sending 4000
#    pre-encoded SendTransaction requests (a signed-order-shaped transaction,
#    see bench/rpc_server.h) to a second answer-at-once node over one
#    connection with `streams` in flight (default 512, the calls the client
#    keeps in flight at most, kWindow in plugin/dapp/exchange/test/load.h).
#    Ratio = client time / h2load time.
# 2. End to end: orders per second the executing test node sustains for the
#    client's 4000 orders (the node's own figure, first received to last
#    executed).
# Needs the targets exchange-testnode, exchange-load and bench_rpc_server,
# and h2load (nghttp2-client).
set -eu

build=${1:-build}
streams=${2:-512}
orders=4000
node=$build/bin/exchange-testnode
client=$build/bin/exchange-load
body_server=$build/bench/bench_rpc_server
for f in "$node" "$client" "$body_server"; do
  [ -x "$f" ] || { echo "no $f" >&2; exit 1; }
done
command -v h2load >/dev/null || { echo "h2load not found (nghttp2-client)" >&2; exit 1; }

dir=$(umask 077 && mktemp -d)
pids=
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  for p in $pids; do wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

now() { date +%s.%N; }
# Starts a program that prints "port <n>" first; sets started_pid and
# started_port.
start() {
  out=$1
  shift
  "$@" >"$out" 2>&1 &
  started_pid=$!
  pids="$pids $started_pid"
  started_port=
  for _ in $(seq 100); do
    started_port=$(sed -n 's/^port //p' "$out")
    [ -n "$started_port" ] && return 0
    sleep 0.1
  done
  echo "$* did not start" >&2
  cat "$out" >&2
  exit 1
}
# Waits for the node started last to stop by itself.
wait_node() {
  while kill -0 "$1" 2>/dev/null; do sleep 0.01; done
}

addr_a=$("$node" --keygen "$dir/key_a")
addr_b=$("$node" --keygen "$dir/key_b")
key_a=$(cat "$dir/key_a")
key_b=$(cat "$dir/key_b")

# The request body h2load repeats: gRPC frame of one encoded transaction.
start "$dir/body.out" "$body_server" --body "$dir/body"
kill "$started_pid"

# 1a. The client, from its start to the node's 4000th answer.
start "$dir/atonce.out" "$node" --port 0 --answer-at-once --stop-after "$orders"
node_pid=$started_pid
t0=$(now)
QUARNEL_PRIVKEY_A=$key_a QUARNEL_PRIVKEY_B=$key_b \
  QUARNEL_NODE="127.0.0.1:$started_port" \
  "$client" >/dev/null 2>&1 &
client_pid=$!
pids="$pids $client_pid"
wait_node "$node_pid"
t1=$(now)
kill "$client_pid" 2>/dev/null || true
grep -q "^answered: $orders\$" "$dir/atonce.out" ||
  { echo "client: not all orders answered" >&2; cat "$dir/atonce.out" >&2; exit 1; }
client_s=$(echo "$t1 - $t0" | bc -l)

# 1b. h2load, the same number of requests to the same kind of server.
start "$dir/h2.out" "$node" --port 0 --answer-at-once
h2=$(h2load -n "$orders" -c 1 -t 1 -m "$streams" \
  -H 'content-type: application/grpc' -H 'te: trailers' \
  -d "$dir/body" "http://127.0.0.1:$started_port/types.quarnel/SendTransaction")
h2_s=$(printf '%s\n' "$h2" | sed -n 's/^finished in \([0-9.]*\)\(m*s\).*/\1 \2/p' |
  awk '{ print ($2 == "ms") ? $1 / 1000 : $1 }')
printf '%s\n' "$h2" | grep -q "$orders succeeded" ||
  { echo "h2load: not all requests succeeded" >&2; printf '%s\n' "$h2" >&2; exit 1; }

# The node's view: first request to last answer, without the client's
# start-up (h2load's figure has none either).
rate=$(sed -n 's/^orders per second: //p' "$dir/atonce.out")
seen_s=$(echo "$orders / $rate" | bc -l)
printf 'delivery of %d orders: client %.3f s (%.3f s from its first request), h2load (%d streams) %.3f s, ratio %.2f (%.2f from the first request)\n' \
  "$orders" "$client_s" "$seen_s" "$streams" "$h2_s" \
  "$(echo "$client_s / $h2_s" | bc -l)" "$(echo "$seen_s / $h2_s" | bc -l)"

# 2. End to end on the executing node.
start "$dir/exec.out" "$node" --port 0 --fund-sell "$addr_a" --fund-buy "$addr_b" \
  --stop-after "$orders"
node_pid=$started_pid
QUARNEL_PRIVKEY_A=$key_a QUARNEL_PRIVKEY_B=$key_b \
  QUARNEL_NODE="127.0.0.1:$started_port" \
  "$client" >/dev/null 2>&1 &
pids="$pids $!"
wait_node "$node_pid"
sed -n 's/^orders per second: /end to end: orders per second /p' "$dir/exec.out"
