#!/usr/bin/env bash
# The /thumb/ route under wrk: 10,000 sharded thumbnails of one workspace,
# each request a different file, against `python3 -m http.server` serving
# the same folder, and optionally against a second lumora (another build),
# interleaved round by round so that load on a shared machine hits all alike.
#   bench/thumb_route.sh <lumora> [other lumora] [rounds] [seconds]   (3 rounds of 10 s)
# Needs wrk and curl. Release builds: ninja -C build/release lumora.
set -euo pipefail
a="$1"
b="${2:-}"
rounds="${3:-3}"
secs="${4:-10}"
count=10000
work="$(mktemp -d /tmp/lumora-thumb-route.XXXXXX)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

data="$work/library"
thumbs="$data/lumora-thumbnails"
mkdir -p "$thumbs"
# 10,000 files of 6 KiB in the sharded layout, and their paths.
python3 - "$thumbs" "$count" <<'EOF'
import os, sys, random
thumbs, n = sys.argv[1], int(sys.argv[2])
rnd = random.Random(7)
body = bytes(rnd.getrandbits(8) for _ in range(6144))
with open(os.path.join(os.path.dirname(thumbs), "paths.txt"), "w") as out:
    for i in range(n):
        ident = "%032x" % rnd.getrandbits(128)
        shard = os.path.join(thumbs, ident[0:2], ident[2:4])
        os.makedirs(shard, exist_ok=True)
        with open(os.path.join(shard, ident + ".webp"), "wb") as f:
            f.write(body)
        out.write("%s/%s/%s.webp\n" % (ident[0:2], ident[2:4], ident))
EOF

# wrk walks the list, one file per request.
cat >"$work/paths.lua" <<EOF
local paths, i = {}, 0
for line in io.lines("$data/paths.txt") do paths[#paths + 1] = line end
local prefix = os.getenv("THUMB_PREFIX")
local token = os.getenv("THUMB_TOKEN")
request = function()
  i = i % #paths + 1
  local h = {}
  if token ~= "" then h["X-Lumora-Token"] = token end
  return wrk.format("GET", prefix .. paths[i], h)
end
EOF

# "<base> <token> <prefix>" of a lumora serving the library's thumbnails.
start_lumora() {
  local bin="$1" home="$work/home-$RANDOM"
  mkdir -p -m 700 "$home/home" "$home/data" "$home/config" "$home/cache" "$home/run" "$home/tmp"
  HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp" "$bin" --serve >"$home/out" 2>"$home/err" &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^lumora: serving' "$home/out" && break; sleep 0.1; done
  local line base token
  line="$(grep '^lumora: serving' "$home/out")"
  base="$(sed -E 's|^lumora: serving (http://[^/]+)/.*|\1|' <<<"$line")"
  token="$(sed -E 's|.*token=([0-9a-f]+)$|\1|' <<<"$line")"
  ipc() { curl -sf -H 'Content-Type: application/json' -H "X-Lumora-Token: $token" --data "$2" "$base/ipc/$1" >/dev/null; }
  local now="2026-01-01T00:00:00.000Z" appdata="$home/data/com.lumoraapp.lumora"
  local user="00000000-0000-4000-8000-000000000001" ws="00000000-0000-4000-8000-000000000002"
  ipc db_migrate_profile_if_needed "{\"appDataDir\":\"$appdata\",\"force\":false}"
  ipc db_open_profile_db "{\"appDataDir\":\"$appdata\"}"
  ipc db_create_one_user "{\"entity\":{\"id\":\"$user\",\"kind\":\"user\",\"name\":\"Bench\",\"username\":\"bench\",\"description\":\"\",\"preferences\":\"{}\",\"createdAt\":\"$now\",\"updatedAt\":\"$now\"}}"
  ipc db_create_one_workspace "{\"entity\":{\"id\":\"$ws\",\"kind\":\"workspace\",\"userId\":\"$user\",\"name\":\"Bench\",\"rootPath\":\"$data\",\"description\":\"\",\"createdAt\":\"$now\",\"updatedAt\":\"$now\"}}"
  local enc; enc="$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$thumbs/")"
  local first; first="$(head -1 "$data/paths.txt")"
  curl -sf -o /dev/null -H "X-Lumora-Token: $token" "$base/thumb/$enc$(sed 's|/|%2F|g' <<<"$first")" ||
    { echo "$bin does not serve the thumbnails" >&2; exit 1; }
  echo "$base $token /thumb/$enc"
}

read -r a_base a_token a_prefix <<<"$(start_lumora "$a")"
if [ -n "$b" ]; then read -r b_base b_token b_prefix <<<"$(start_lumora "$b")"; fi
py_port=$(( 20000 + RANDOM % 20000 ))
python3 -m http.server "$py_port" --bind 127.0.0.1 --directory "$thumbs" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$py_port/$(head -1 "$data/paths.txt")" && break; sleep 0.1; done

# The list's "/" separators are part of one encoded component for lumora.
sed -i 's|/|%2F|g' "$data/paths.txt"
cp "$data/paths.txt" "$data/paths-lumora.txt"
sed 's|%2F|/|g' "$data/paths-lumora.txt" >"$data/paths-py.txt"

run() {  # <base> <token> <prefix> <paths file>: requests per second
  cp "$4" "$data/paths.txt"
  THUMB_PREFIX="$3" THUMB_TOKEN="$2" wrk -t2 -c16 -d"${secs}s" -s "$work/paths.lua" "$1" 2>&1 |
    awk '/Requests\/sec/ {print $2} /Non-2xx/ {print "non-2xx " $0 > "/dev/stderr"}'
}

echo "machine: $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg); $count files, wrk -t2 -c16 -d${secs}s"
for r in $(seq "$rounds"); do
  rb=""
  if [ -n "$b" ] && (( r % 2 == 0 )); then rb="$(run "$b_base" "$b_token" "$b_prefix" "$data/paths-lumora.txt")"; fi
  ra="$(run "$a_base" "$a_token" "$a_prefix" "$data/paths-lumora.txt")"
  if [ -n "$b" ] && (( r % 2 == 1 )); then rb="$(run "$b_base" "$b_token" "$b_prefix" "$data/paths-lumora.txt")"; fi
  rp="$(run "http://127.0.0.1:$py_port" "" "/" "$data/paths-py.txt")"
  echo "round $r: lumora $ra req/s${b:+, other lumora $rb req/s}, python3 -m http.server $rp req/s, load $(cut -d' ' -f1 /proc/loadavg)"
done
