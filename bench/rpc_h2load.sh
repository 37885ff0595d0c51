#!/bin/sh
# Loads the benchmark's loopback node with h2load: the same SendTransaction
# request body (gRPC frame of the encoded transaction) over one HTTP/2
# connection with 1, 8 and 64 streams in flight, for comparison with
# bench_rpc's BM_SendTransaction at 1, 8 and 64 calling threads.
#
#   bench/rpc_h2load.sh [build-dir] [requests-per-run]
set -eu

build=${1:-build}
requests=${2:-100000}
server=$build/bench/bench_rpc_server
if [ ! -x "$server" ]; then
  echo "no $server (build target bench_rpc_server)" >&2
  exit 1
fi
command -v h2load >/dev/null || { echo "h2load not found (nghttp2-client)" >&2; exit 1; }

dir=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT INT TERM

"$server" --body "$dir/body" >"$dir/out" &
pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^port //p' "$dir/out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "server did not start" >&2; exit 1; }

for streams in 1 8 64; do
  printf 'streams in flight: %s\n' "$streams"
  h2load -n "$requests" -c 1 -t 1 -m "$streams" \
    -H 'content-type: application/grpc' -H 'te: trailers' \
    -d "$dir/body" "http://127.0.0.1:$port/types.quarnel/SendTransaction" |
    grep -E 'finished in|requests:|status codes:'
done
