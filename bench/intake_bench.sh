#!/usr/bin/env bash
# The extension server against its references, in one run:
#  1. GET /api/status and /api/workspaces under wrk (10 s, 32 connections)
#     against a bare cpp-httplib server with the same settings and bytes,
#     once with the library's own pool (8 threads here) and once with a
#     thread per connection as lumora's server has;
#  2. 50 generated 200 KB JPEGs imported from a local fixture server against
#     curl fetching them 4 at a time (wall time, resident growth);
#  3. a rewrite of a 10,000-item import queue against python3's
#     json.load + json.dump + os.replace.
# Usage: bench/intake_bench.sh [build dir, default build/release]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
bin="$build/intake_bench"
work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

start() {  # start <name> <args...>: runs the bench in the background; its port in $port
  local name="$1"; shift
  "$bin" "$@" > "$work/$name.port" 2> "$work/$name.log" &
  pids+=("$!")
  for _ in $(seq 600); do [ -s "$work/$name.port" ] && break; sleep 0.1; done
  port=$(head -1 "$work/$name.port")
}

wrk_run() {  # wrk_run <port> <path>: "requests/s p99 errors"
  wrk -t4 -c32 -d10s --latency "http://127.0.0.1:$1$2" > "$work/wrk.txt"
  local rps p99 errs
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")
  p99=$(awk '$1 == "99%" {print $2}' "$work/wrk.txt")
  errs=$(grep -E "Non-2xx|Socket errors" "$work/wrk.txt" | tr '\n' ' ' || true)
  echo "$rps $p99 ${errs:-none}"
}

echo "== HTTP routes under wrk (10 s, 32 connections)"
start lumora serve "$work/lumora"; lport=$port
start bare bare "$work/bare"; bport=$port
start bare64 bare "$work/bare64" 64; b64port=$port
for path in /api/status /api/workspaces; do
  echo "lumora   $path: $(wrk_run "$lport" "$path")"
  echo "bare     $path: $(wrk_run "$bport" "$path")"
  echo "bare 64  $path: $(wrk_run "$b64port" "$path")"
done
echo "workspace listing, microseconds on one thread (opened per request, on a held connection): $("$bin" opencost "$work/opencost" 2000)"

echo "== 50 images of 200 KB from a local fixture server"
start fixture fixture "$work/fixture" 50; fport=$port
echo "lumora import (ok, seconds, resident growth KiB): $("$bin" import "$fport" 50)"
mkdir -p "$work/curl"
t0=$(date +%s.%N)
seq 0 49 | xargs -P4 -I{} /usr/bin/time -f "%M" -a -o "$work/curl-rss.txt" \
  curl -s -o "$work/curl/{}.jpg" "http://127.0.0.1:$fport/img/{}.jpg"
t1=$(date +%s.%N)
echo "curl -P4 seconds: $(echo "$t1 - $t0" | bc)"
echo "curl peak resident KiB, one process: $(sort -n "$work/curl-rss.txt" | tail -1); four at once: $(( $(sort -n "$work/curl-rss.txt" | tail -1) * 4 ))"

echo "== queue rewrite at 10,000 items (seconds per rewrite)"
echo "lumora: $("$bin" queue "$work/queue" 10000 20)"
python3 - "$work/queue/import-queue.json" <<'PY'
import json, os, sys, time
path = sys.argv[1]
rounds = 20
t0 = time.perf_counter()
for _ in range(rounds):
    with open(path) as f:
        items = json.load(f)
    with open(path + ".py.tmp", "w") as f:
        json.dump(items, f, separators=(",", ":"))
    os.replace(path + ".py.tmp", path)
print("python3: %.4f" % ((time.perf_counter() - t0) / rounds))
# The same with the file and its folder flushed, as lumora's rewrite does.
t0 = time.perf_counter()
for _ in range(rounds):
    with open(path) as f:
        items = json.load(f)
    with open(path + ".py.tmp", "w") as f:
        json.dump(items, f, separators=(",", ":"))
        f.flush()
        os.fsync(f.fileno())
    os.replace(path + ".py.tmp", path)
    d = os.open(os.path.dirname(path), os.O_RDONLY)
    os.fsync(d)
    os.close(d)
print("python3 with fsync: %.4f" % ((time.perf_counter() - t0) / rounds))
PY
