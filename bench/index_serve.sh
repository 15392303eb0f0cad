#!/usr/bin/env bash
# Indexing through `lumora --serve` to "done", thumbnails included.
#   bench/index_serve.sh camera [count] [rounds]   (defaults 2000 3)
#     2,000 4000x3000 JPEGs with EXIF, XMP and IPTC, against the pipeline
#     find + xargs -P$(nproc) vipsthumbnail + exiftool -fast -json + a
#     sqlite3 import of the paths, interleaved (ABBA), the page cache warm.
#   bench/index_serve.sh huge [count]              (default 2000)
#     `count` JPEGs with ten 20000x30000 ones among them: lumora's peak RSS.
# Wall time from the index command to phase "done"; peak RSS is the
# server's VmHWM (and /usr/bin/time's largest process for the pipeline).
# Needs curl, sqlite3, and for camera libvips-tools and
# libimage-exiftool-perl (apt-get install libvips-tools libimage-exiftool-perl).
# Release build: ninja -C build/release lumora index_serve_gen.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${LUMORA_BUILD:-$root/build/release}"
mode="${1:-camera}"
count="${2:-2000}"
rounds="${3:-3}"
for b in lumora index_serve_gen; do
  [ -x "$bin/$b" ] || { echo "build first: ninja -C build/release lumora index_serve_gen" >&2; exit 1; }
done
work="$(mktemp -d "${BENCH_TMP:-/tmp}/lumora-index-serve.XXXXXX")"
pid=""
stop_server() { if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=""; fi; }
trap 'stop_server; rm -rf "$work"' EXIT
tree="$work/tree"
case "$mode" in
  camera) "$bin/index_serve_gen" camera "$tree" "$count" ;;
  huge) "$bin/index_serve_gen" huge "$tree" "$(( count - 10 ))" 10 ;;
  *) echo "usage: $0 camera|huge [count] [rounds]" >&2; exit 2 ;;
esac
warm() { find "$tree" -type f -exec cat {} + >/dev/null; }

# One run of lumora on a fresh home and workspace: "<ms> <peak MB> <thumbs>".
lumora_run() {
  local home="$work/run-$RANDOM"
  export HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp"
  mkdir -p -m 700 "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
  "$bin/lumora" --serve >"$home/out" 2>"$home/err" &
  pid=$!
  for _ in $(seq 100); do grep -q '^lumora: serving' "$home/out" && break; sleep 0.1; done
  local line base token
  line="$(grep '^lumora: serving' "$home/out")"
  base="$(sed -E 's|^lumora: serving (http://[^/]+)/.*|\1|' <<<"$line")"
  token="$(sed -E 's|.*token=([0-9a-f]+)$|\1|' <<<"$line")"
  ipc() { curl -sf -H 'Content-Type: application/json' -H "X-Lumora-Token: $token" --data "$2" "$base/ipc/$1"; }
  local now="2026-01-01T00:00:00.000Z" data="$XDG_DATA_HOME/com.lumoraapp.lumora"
  local user="00000000-0000-4000-8000-000000000001" ws="00000000-0000-4000-8000-000000000002"
  ipc db_migrate_profile_if_needed "{\"appDataDir\":\"$data\",\"force\":false}" >/dev/null
  ipc db_open_profile_db "{\"appDataDir\":\"$data\"}" >/dev/null
  ipc db_create_one_user "{\"entity\":{\"id\":\"$user\",\"kind\":\"user\",\"name\":\"Bench\",\"username\":\"bench\",\"description\":\"\",\"preferences\":\"{}\",\"createdAt\":\"$now\",\"updatedAt\":\"$now\"}}" >/dev/null
  ipc db_create_one_workspace "{\"entity\":{\"id\":\"$ws\",\"kind\":\"workspace\",\"userId\":\"$user\",\"name\":\"Bench\",\"rootPath\":\"$tree\",\"description\":\"\",\"dataPath\":\"$home/wsdata\",\"createdAt\":\"$now\",\"updatedAt\":\"$now\"}}" >/dev/null
  mkdir -p "$home/wsdata"
  ipc db_switch_workspace "{\"workspaceRoot\":\"$tree\",\"appDataDir\":\"$data\",\"workspaceId\":\"$ws\"}" >/dev/null
  local t0; t0=$(date +%s%N)
  ipc db_index_workspace_streaming "{\"workspaceRoot\":\"$tree\",\"workspaceId\":\"$ws\",\"userId\":\"$user\"}" >"$home/index" 2>&1 &
  local index_pid=$! progress
  while :; do
    progress="$(ipc db_get_pipeline_progress '{}' || true)"
    grep -q '"phase":"done"' <<<"$progress" && break
    kill -0 "$pid" 2>/dev/null || { echo "server ended: $(tail -3 "$home/err")" >&2; exit 1; }
    sleep 0.05
  done
  local ms=$(( ($(date +%s%N) - t0) / 1000000 ))
  local peak; peak=$(awk '/VmHWM/ {printf "%.0f", $2 / 1024}' "/proc/$pid/status")
  # The server's processor time so far (user + system), in ms.
  local cpu; cpu=$(awk -v hz="$(getconf CLK_TCK)" '{printf "%.0f", ($14 + $15) * 1000 / hz}' "/proc/$pid/stat")
  # The index call alone: a bare `wait` would wait for the server too.
  wait "$index_pid" || true
  echo "$ms $peak $(grep -o '"thumbsDone":[0-9]*' <<<"$progress" | cut -d: -f2) $(grep -o '"diskMode":"[a-z]*"' <<<"$progress") $cpu"
  stop_server
  rm -rf "$home"
}

# The shell pipeline: "<ms> <largest process MB> <all its processes at once MB>"
# (the last sampled every 0.2 s over the thumbnail stage's process group).
pipeline_run() {
  local out="$work/pipe-$RANDOM"
  mkdir -p "$out/thumbs"
  local t0; t0=$(date +%s%N)
  setsid /usr/bin/time -f '%M' -o "$out/rss1" sh -c "find '$tree' -name '*.jpg' -print0 | xargs -0 -P$(nproc) -n 25 vipsthumbnail -s 462x462 -o '$out/thumbs/%s.webp[Q=75]'" &
  local group=$! sum=0 most=0
  while kill -0 "$group" 2>/dev/null; do
    sum=$(ps -o rss= -g "$group" 2>/dev/null | awk '{s += $1} END {print s + 0}')
    (( sum > most )) && most=$sum
    sleep 0.2
  done
  wait "$group" || true
  /usr/bin/time -f '%M' -o "$out/rss2" exiftool -fast -json -r "$tree" >"$out/meta.json" 2>/dev/null || true
  find "$tree" -name '*.jpg' >"$out/paths.txt"
  /usr/bin/time -f '%M' -o "$out/rss3" sqlite3 "$out/index.sqlite" "CREATE TABLE f(path TEXT);" ".import $out/paths.txt f"
  local ms=$(( ($(date +%s%N) - t0) / 1000000 ))
  local peak; peak=$(cat "$out/rss1" "$out/rss2" "$out/rss3" | sort -n | tail -1)
  echo "$ms $(( peak / 1024 )) $(( most / 1024 ))"
  rm -rf "$out"
}

echo "machine: $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
warm
if [ "$mode" = huge ]; then
  read -r ms peak thumbs disk cpu <<<"$(lumora_run)"
  echo "lumora: $count files (ten 20000x30000): ${ms} ms, peak RSS ${peak} MB, thumbnails ${thumbs}, ${disk}, processor ${cpu} ms"
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi
lum=(); pip=()
for r in $(seq "$rounds"); do
  if (( r % 2 == 1 )); then l="$(lumora_run)"; p="$(pipeline_run)"; else p="$(pipeline_run)"; l="$(lumora_run)"; fi
  read -r lms lpeak lthumbs ldisk lcpu <<<"$l"
  read -r pms ppeak psum <<<"$p"
  echo "round $r: lumora ${lms} ms (peak ${lpeak} MB, ${lthumbs} thumbnails, ${ldisk}, processor ${lcpu} ms), pipeline ${pms} ms (largest process ${ppeak} MB, thumbnail stage at once ${psum} MB), load $(cut -d' ' -f1 /proc/loadavg)"
  lum+=("$lms"); pip+=("$pms")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
lm=$(median "${lum[@]}"); pm=$(median "${pip[@]}")
echo "median of $rounds: lumora $lm ms, pipeline $pm ms, ratio $(awk "BEGIN{printf \"%.2f\", $lm/$pm}")"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
