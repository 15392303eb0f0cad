#!/usr/bin/env bash
# Both loopback servers under many kept-alive clients: `wrk -c200` against
# the interface server (a command with the token header) and the extension
# server (its status route), for one lumora or two side by side (another
# build, say one whose servers listen with the library's backlog of five),
# counting requests and every socket error and non-2xx answer.
#   bench/listen_backlog.sh <lumora> [other lumora] [seconds] [clients]   (60 s, 200 clients)
# Needs wrk and curl.
set -euo pipefail
a="$1"
b="${2:-}"
secs="${3:-60}"
clients="${4:-200}"
work="$(mktemp -d /tmp/lumora-backlog.XXXXXX)"
cleanup() {
  if [ -f "$work/pids" ]; then
    while read -r p; do kill "$p" 2>/dev/null || true; done <"$work/pids"
    while read -r p; do while kill -0 "$p" 2>/dev/null; do sleep 0.1; done; done <"$work/pids"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/ipc.lua" <<'EOF'
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Lumora-Token"] = os.getenv("BENCH_TOKEN")
EOF

# "<interface base> <token> <extension base>" of a started lumora.
start_lumora() {
  local bin="$1" home="$work/home-$RANDOM"
  mkdir -p -m 700 "$home/home" "$home/data" "$home/config" "$home/cache" "$home/run" "$home/tmp"
  HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp" "$bin" --serve >"$home/out" 2>"$home/err" &
  # Called in a command substitution: the pid goes to a file the exit trap reads.
  echo $! >>"$work/pids"
  local portfile="$home/data/com.lumoraapp.lumora/server-port.txt"
  for _ in $(seq 300); do grep -q '^lumora: serving' "$home/out" && [ -s "$portfile" ] && break; sleep 0.1; done
  local line base token
  line="$(grep '^lumora: serving' "$home/out")"
  base="$(sed -E 's|^lumora: serving (http://[^/]+)/.*|\1|' <<<"$line")"
  token="$(sed -E 's|.*token=([0-9a-f]+)$|\1|' <<<"$line")"
  curl -sf -o /dev/null -X POST -H 'Content-Type: application/json' -H "X-Lumora-Token: $token" --data '{}' \
    "$base/ipc/get_system_info" || { echo "$bin does not answer its commands" >&2; exit 1; }
  local ext="http://127.0.0.1:$(cat "$portfile")"
  curl -sf -o /dev/null "$ext/api/status" || { echo "$bin has no extension server" >&2; exit 1; }
  echo "$base $token $ext"
}

# "<requests> <errors>": wrk's requests, and its socket errors plus non-2xx answers.
run() {  # <url> <token or ""> : one wrk run
  local script=() out
  if [ -n "$2" ]; then script=(-s "$work/ipc.lua"); fi
  out="$(BENCH_TOKEN="$2" wrk -t4 -c"$clients" -d"${secs}s" --timeout 10s "${script[@]}" "$1" 2>&1)"
  local requests errors
  requests="$(awk '/requests in/ {print $1}' <<<"$out")"
  errors="$(awk '/Socket errors/ {gsub(",", ""); s = $4 + $6 + $8 + $10} /Non-2xx/ {s += $4} END {print s + 0}' <<<"$out")"
  echo "$requests $errors $(awk '/Socket errors/' <<<"$out" | sed 's/^ *//')"
}

read -r a_base a_token a_ext <<<"$(start_lumora "$a")"
if [ -n "$b" ]; then read -r b_base b_token b_ext <<<"$(start_lumora "$b")"; fi
echo "machine: $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg); somaxconn $(cat /proc/sys/net/core/somaxconn); wrk -t4 -c$clients -d${secs}s"
report() { printf '%-22s %-10s requests %-9s errors %s\n' "$1" "$2" "$3" "$4 ${*:5}"; }
for server in interface extension; do
  for which in a b; do
    [ "$which" = b ] && [ -z "$b" ] && continue
    if [ "$which" = a ]; then bin="$a" base="$a_base" token="$a_token" ext="$a_ext"; else bin="$b" base="$b_base" token="$b_token" ext="$b_ext"; fi
    if [ "$server" = interface ]; then r="$(run "$base/ipc/get_system_info" "$token")"; else r="$(run "$ext/api/status" "")"; fi
    # shellcheck disable=SC2086
    report "$(basename "$(dirname "$(dirname "$(dirname "$bin")")")")" "$server" $r
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
