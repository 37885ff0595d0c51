#!/bin/sh
# Measures SendTransaction against ONE loopback node process, started once:
# the client's blocking form (bench_rpc, 1, 8 and 64 calling threads), its
# asynchronous form (one thread keeping 1, 8 and 64 calls in flight) and
# h2load (the same request body over one HTTP/2 connection with 1, 8 and 64
# streams). Each round measures all nine in turn; the table gives the median
# rates of the rounds and the median of each round's ratio against h2load.
#
#   bench/rpc_h2load.sh [build-dir] [rounds] [seconds-per-measure]
set -eu

build=${1:-build}
rounds=${2:-5}
seconds=${3:-2}
server=$build/bench/bench_rpc_server
client=$build/bench/bench_rpc
for f in "$server" "$client"; do
  if [ ! -x "$f" ]; then
    echo "no $f (build targets bench_rpc_server and bench_rpc)" >&2
    exit 1
  fi
done
command -v h2load >/dev/null || { echo "h2load not found (nghttp2-client)" >&2; exit 1; }

dir=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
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

# One line per measure and round: "<round> <form> <in-flight> <calls/s>".
# The three forms at one number in flight run back to back, so that each
# round's ratios compare measures taken under the same load.
results=$dir/results
: >"$results"
round=1
while [ "$round" -le "$rounds" ]; do
  echo "round $round of $rounds" >&2
  for n in 1 8 64; do
    h2load -D "$seconds" --warm-up-time=1 -c 1 -t 1 -m "$n" \
      -H 'content-type: application/grpc' -H 'te: trailers' \
      -d "$dir/body" "http://127.0.0.1:$port/types.quarnel/SendTransaction" \
      >"$dir/h2load.out"
    if ! grep -q ' 0 failed, 0 errored' "$dir/h2load.out"; then
      echo "h2load requests failed:" >&2
      cat "$dir/h2load.out" >&2
      exit 1
    fi
    sed -n "s/^finished in [^,]*, \([0-9.]*\) req\/s.*/$round h2load $n \1/p" \
      "$dir/h2load.out" >>"$results"
    QUARNEL_BENCH_RPC_TARGET=127.0.0.1:$port "$client" \
      --benchmark_filter="^BM_SendTransaction(/real_time/threads:$n\$|Async/$n/)" \
      --benchmark_min_time="$seconds" --benchmark_format=csv \
      >"$dir/client.csv" 2>"$dir/client.err" || {
      cat "$dir/client.err" >&2
      exit 1
    }
    # Names: BM_SendTransaction/real_time/threads:<n> and
    # BM_SendTransactionAsync/<n>/real_time; a skipped run has an error text.
    awk -F, -v r="$round" -v n="$n" '
      /^"BM_SendTransaction/ {
        name = $1; gsub(/"/, "", name)
        if ($9 == "true") { print "failed: " name ": " $10 > "/dev/stderr"; exit 1 }
        form = name ~ /^BM_SendTransactionAsync/ ? "async" : "blocking"
        print r, form, n, $7
      }' "$dir/client.csv" >>"$results"
  done
  round=$((round + 1))
done

median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print 0; exit }
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2
  }'
}
rates() {
  awk -v f="$1" -v n="$2" '$2 == f && $3 == n { print $4 }' "$results"
}
# Each round's ratio of a form against h2load at the same number in flight.
ratios() {
  awk -v f="$1" -v n="$2" '
    $3 == n && $2 == "h2load" { h[$1] = $4 }
    $3 == n && $2 == f { c[$1] = $4 }
    END { for (r in c) if (h[r] > 0) print c[r] / h[r] }' "$results"
}

printf 'medians of %s rounds, %s s per measure, one server process (port %s)\n' \
  "$rounds" "$seconds" "$port"
printf '%-9s %10s %11s %10s %9s %9s\n' 'in flight' 'h2load/s' 'blocking/s' \
  'async/s' 'blocking' 'async'
for n in 1 8 64; do
  h=$(rates h2load "$n" | median)
  b=$(rates blocking "$n" | median)
  a=$(rates async "$n" | median)
  rb=$(ratios blocking "$n" | median)
  ra=$(ratios async "$n" | median)
  awk -v n="$n" -v h="$h" -v b="$b" -v a="$a" -v rb="$rb" -v ra="$ra" 'BEGIN {
    printf "%-9s %10.0f %11.0f %10.0f %9.2f %9.2f\n", n, h, b, a, rb, ra
  }'
done
printf '(ratios: median of the rounds'"'"' ratios against h2load)\n'
printf '\nall rounds (round, form, in flight, calls/s):\n'
cat "$results"
