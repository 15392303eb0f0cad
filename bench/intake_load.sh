#!/usr/bin/env bash
# The extension server under load, beside its references, in one run:
#  1. GET /api/status and /api/workspaces on 32 kept-open connections, under
#     wrk and under intake_load's own client (which also says how many of
#     the connections were answered at all): lumora against a bare
#     cpp-httplib server answering fixed bytes and one that reads the
#     listing on a database connection each thread holds open, each with
#     the library's own pool and with 64 threads (a thread for every
#     connection); rounds interleaved, the servers on processors
#     SERVER_CPUS (default 0-3) and the clients on CLIENT_CPUS (default
#     4-7), wrk with a thread for each client processor (more threads than
#     processors put the client's own waits for a processor in its p99);
#  2. status and listing polls on fresh connections every 10 ms, alone and
#     beside 600 clients that send a byte of their request head every 0.9 s;
#  3. 16 imports at once, each of one endless body, against the resident
#     size of lumora's process.
# With a second intake_load (built from an earlier commit), its server is
# measured in the same rounds as "before".
# With more than one round, each figure of part 1 is also given as the
# median over the rounds. PARTS (default "load slow endless") picks parts.
# Usage: bench/intake_load.sh [build dir, default build/release] [rounds, default 2] [earlier intake_load]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
rounds="${2:-2}"
before="${3:-}"
bin="$build/intake_load"
work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

SERVER_CPUS="${SERVER_CPUS:-0-3}"
CLIENT_CPUS="${CLIENT_CPUS:-4-7}"
client_threads=$(taskset -c "$CLIENT_CPUS" nproc)
PARTS="${PARTS:-load slow endless}"
part() { [[ " $PARTS " == *" $1 "* ]]; }

declare -A pid_of
start() {  # start <name> <binary> <args...>: a server on the server processors; its port in $port
  local name="$1" exe="$2"; shift 2
  taskset -c "$SERVER_CPUS" "$exe" "$@" > "$work/$name.port" 2> "$work/$name.log" &
  pids+=("$!")
  pid_of[$name]=$!
  for _ in $(seq 600); do [ -s "$work/$name.port" ] && break; sleep 0.1; done
  port=$(head -1 "$work/$name.port")
}

wrk_run() {  # wrk_run <port> <path>: "requests/s p99 errors"
  taskset -c "$CLIENT_CPUS" wrk -t"$client_threads" -c32 -d8s --latency -H "Origin: chrome-extension://bench" \
    "http://127.0.0.1:$1$2" > "$work/wrk.txt"
  local rps p99 errs
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")
  p99=$(awk '$1 == "99%" {print $2}' "$work/wrk.txt")
  errs=$(grep -E "Non-2xx|Socket errors" "$work/wrk.txt" | tr '\n' ' ' || true)
  echo "$rps $p99 ${errs:-none}"
}

ka_run() {  # ka_run <port> <path> [connections, default 32]
  taskset -c "$CLIENT_CPUS" "$bin" keepalive "$1" "$2" "${3:-32}" 6
}

servers=(lumora)
start lumora "$bin" serve "$work/lumora"; declare -A port_of=([lumora]=$port)
if [ -n "$before" ]; then
  start before "$before" serve "$work/before"; port_of[before]=$port
  servers+=(before)
fi
start bare "$bin" bare "$work/bare"; port_of[bare]=$port
start bare64 "$bin" bare "$work/bare64" 64; port_of[bare64]=$port
start held "$bin" held "$work/held"; port_of[held]=$port
start held64 "$bin" held "$work/held64" 64; port_of[held64]=$port

echo "== load average: $(cut -d' ' -f1-3 /proc/loadavg); servers on $SERVER_CPUS, clients on $CLIENT_CPUS"
if part load; then
echo "== 32 kept-open connections, 8 s each (wrk: requests/s, p99, errors; then intake_load's client)"
for r in $(seq "$rounds"); do
  echo "-- round $r"
  for s in "${servers[@]}" bare bare64; do
    echo "$s /api/status wrk: $(wrk_run "${port_of[$s]}" /api/status)"
    echo "$s /api/status own: $(ka_run "${port_of[$s]}" /api/status)"
  done
  for s in "${servers[@]}" held held64 bare; do
    echo "$s /api/workspaces wrk: $(wrk_run "${port_of[$s]}" /api/workspaces)"
    echo "$s /api/workspaces own: $(ka_run "${port_of[$s]}" /api/workspaces)"
  done
  # As many connections as the library's pool answers at once (14 here), so
  # that its figures cover every request.
  for s in "${servers[@]}" bare; do echo "$s /api/status own, 14 connections: $(ka_run "${port_of[$s]}" /api/status 14)"; done
  for s in "${servers[@]}" held; do echo "$s /api/workspaces own, 14 connections: $(ka_run "${port_of[$s]}" /api/workspaces 14)"; done
done | tee "$work/load.txt"
if [ "$rounds" -gt 1 ]; then
  echo "== medians over $rounds rounds (requests/s, p99 ms)"
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v + 0 }
    function median(list,   n, a, i, j, t) {
      n = split(list, a, " ")
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    / wrk: / { key = $1 " " $2 " wrk"; rps[key] = rps[key] " " $4; p99[key] = p99[key] " " ms($5); if (!(key in seen)) { seen[key] = 1; order[++k] = key } }
    / own/ {
      key = $0; sub(/: .*/, "", key)
      for (i = 1; i <= NF; i++) { if ($(i) == "requests/s,") r = $(i - 1); if ($(i) == "p99") p = $(i + 1) }
      rps[key] = rps[key] " " r; p99[key] = p99[key] " " p; if (!(key in seen)) { seen[key] = 1; order[++k] = key }
    }
    END { for (i = 1; i <= k; i++) printf "%-44s %8.0f  %7.2f\n", order[i], median(rps[order[i]]), median(p99[order[i]]) }
  ' "$work/load.txt"
fi
fi

echo "== load average: $(cut -d' ' -f1-3 /proc/loadavg)"
if part slow; then
echo "== polls on fresh connections every 10 ms for 20 s, alone and beside 600 slow clients (servers started anew)"
start lumora "$bin" serve "$work/lumora-slow"; port_of[lumora]=$port
if [ -n "$before" ]; then start before "$before" serve "$work/before-slow"; port_of[before]=$port; fi
for r in $(seq "$rounds"); do
  for s in "${servers[@]}"; do
    echo "-- round $r, $s, alone"
    taskset -c "$CLIENT_CPUS" "$bin" slow "${port_of[$s]}" 0 20 /api/status /api/workspaces /api/workspaces/W1/folders
    echo "-- round $r, $s, 600 slow clients"
    taskset -c "$CLIENT_CPUS" "$bin" slow "${port_of[$s]}" 600 20 /api/status /api/workspaces /api/workspaces/W1/folders
    echo "$s server threads now (worker threads stay once made): $(awk '/^Threads/ {print $2}' "/proc/${pid_of[$s]}/status")"
  done
done

fi

if part endless; then
echo "== load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== 16 endless downloads at once"
taskset -c "$CLIENT_CPUS" "$bin" endless-fixture > "$work/fixture.port" 2> "$work/fixture.log" &
pids+=("$!")
for _ in $(seq 100); do [ -s "$work/fixture.port" ] && break; sleep 0.1; done
fport=$(head -1 "$work/fixture.port")
echo "lumora: $(TMPDIR="$work" taskset -c "$SERVER_CPUS" "$bin" endless "$fport" 16)"
if [ -n "$before" ]; then
  echo "before: $(TMPDIR="$work" taskset -c "$SERVER_CPUS" "$before" endless "$fport" 16)"
fi
fi
