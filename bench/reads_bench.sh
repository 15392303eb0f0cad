#!/usr/bin/env bash
# db_get_many_image through `lumora --serve` (curl) against `sqlite3 -json`
# on the same statement and the same file, interleaved in ABBA order:
#   bench/reads_bench.sh [image rows] [runs]     (defaults 100000 6)
# Wall time of each client process, start to exit, output to /dev/null; for
# lumora also curl's time to the first byte. Needs curl, sqlite3 and a
# release build (ninja -C build/release lumora reads_bench).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${LUMORA_BUILD:-$root/build/release}"
rows="${1:-100000}"
runs="${2:-6}"
for b in lumora reads_bench; do
  [ -x "$bin/$b" ] || { echo "build first: ninja -C build/release lumora reads_bench" >&2; exit 1; }
done
work="$(mktemp -d /tmp/lumora-reads.XXXXXX)"
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
  XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp"
mkdir -p -m 700 "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR" "$work/root"
"$bin/lumora" --serve >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 100); do grep -q '^lumora: serving' "$work/out" && break; sleep 0.1; done
line="$(grep '^lumora: serving' "$work/out")" || { cat "$work/err" >&2; exit 1; }
base="$(sed -E 's|^lumora: serving (http://[^/]+)/.*|\1|' <<<"$line")"
token="$(sed -E 's|.*token=([0-9a-f]+)$|\1|' <<<"$line")"
ipc() { curl -sf -H 'Content-Type: application/json' -H "X-Lumora-Token: $token" --data "$2" "$base/ipc/$1"; }
now="2026-01-01T00:00:00.000Z"
data="$XDG_DATA_HOME/com.lumoraapp.lumora"
user="00000000-0000-4000-8000-000000000001"
ws="00000000-0000-4000-8000-000000000002"
ipc db_migrate_profile_if_needed "{\"appDataDir\":\"$data\",\"force\":false}" >/dev/null
ipc db_open_profile_db "{\"appDataDir\":\"$data\"}" >/dev/null
ipc db_create_one_user "{\"entity\":{\"id\":\"$user\",\"kind\":\"user\",\"name\":\"Bench\",\"username\":\"bench\",\"description\":\"\",\"preferences\":\"{}\",\"createdAt\":\"$now\",\"updatedAt\":\"$now\"}}" >/dev/null
ipc db_create_one_workspace "{\"entity\":{\"id\":\"$ws\",\"kind\":\"workspace\",\"userId\":\"$user\",\"name\":\"Bench\",\"rootPath\":\"$work/root\",\"description\":\"\",\"dataPath\":null,\"createdAt\":\"$now\",\"updatedAt\":\"$now\"}}" >/dev/null
ipc db_switch_workspace "{\"workspaceRoot\":\"$work/root\",\"appDataDir\":\"$data\",\"workspaceId\":\"$ws\"}" >/dev/null
db="$(find "$work" -name lumora-db.sqlite | head -1)"
[ -n "$db" ] || { echo "no workspace database" >&2; exit 1; }
"$bin/reads_bench" fill "$db" "$rows" "$ws"
sql="$("$bin/reads_bench" statement)"
echo "statement: $sql"
echo "rows: lumora $(ipc db_get_many_image '{}' | grep -o '"kind":"file"' | wc -l), sqlite3 $(sqlite3 "$db" "SELECT count(*) FROM (${sql})")"
ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
lumora_run() {
  local t0; t0=$(date +%s%N)
  local w; w=$(curl -s -o /dev/null -w '%{time_starttransfer} %{size_download}' -H 'Content-Type: application/json' \
    -H "X-Lumora-Token: $token" --data '{}' "$base/ipc/db_get_many_image")
  echo "$(ms "$t0") $w"
}
shell_run() {
  local t0; t0=$(date +%s%N)
  sqlite3 -json "$db" "$sql" >/dev/null
  ms "$t0"
}
lumora_ms=(); shell_ms=()
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for i in $(seq "$runs"); do
  if (( i % 4 == 1 || i % 4 == 0 )); then l=$(lumora_run); s=$(shell_run); else s=$(shell_run); l=$(lumora_run); fi
  read -r lms first bytes <<<"$l"
  echo "run $i: lumora ${lms} ms (first byte $(awk "BEGIN{printf \"%.0f\", $first*1000}") ms, $bytes bytes), sqlite3 -json ${s} ms"
  lumora_ms+=("$lms"); shell_ms+=("$s")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
lm=$(median "${lumora_ms[@]}"); sm=$(median "${shell_ms[@]}")
echo "median of $runs: lumora $lm ms, sqlite3 -json $sm ms, ratio $(awk "BEGIN{printf \"%.2f\", $lm/$sm}")"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
