#!/usr/bin/env bash
# Start-up times of a release build, median of N runs:
#  - `lumora --serve` from exec to its serving line;
#  - the desktop window under Xvfb from exec to the first command its page
#    sends (the page has rendered and its script reached the back end), and
#    the steps before it as the window traces them (LUMORA_STARTUP_TRACE),
#    first-paint being the page's own first contentful paint.
#   bench/startup.sh [build/release/lumora] [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$root/build/release/lumora}")"
runs="${2:-10}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/run" NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

serve=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  coproc L { exec "$bin" --serve 2>/dev/null; }
  read -r _line <&"${L[0]}"
  end=$(date +%s%N)
  kill -TERM "$L_PID"; wait "$L_PID" || true
  serve+=($(( (end - start) / 1000000 )))
done
echo "serve start to line: median $(printf '%s\n' "${serve[@]}" | median) ms (runs: ${serve[*]})"

if command -v xvfb-run >/dev/null; then
  window=()
  steps="$tmp/steps.txt"; : > "$steps"
  for _ in $(seq "$runs"); do
    report="$tmp/report.txt"; rm -f "$report"
    trace="$tmp/trace.txt"; rm -f "$trace"
    # The clock starts inside the X session, right before lumora's exec.
    # A desktop session has a session bus; without one GTK and the tray
    # spend their time trying to autolaunch it.
    LUMORA_TEST_REPORT="$report" LUMORA_STARTUP_TRACE="$trace" \
      xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
      bash -c 'date +%s%N > "$0.start"; exec "$1"' "$report" "$bin" >/dev/null 2>&1 &
    xpid=$!
    for _ in $(seq 600); do
      grep -q "ipc get_system_info main" "$report" 2>/dev/null && grep -q "first-paint" "$trace" 2>/dev/null && break
      sleep 0.01
    done
    end=$(date +%s%N -r "$report")
    start=$(cat "$report.start")
    pkill -TERM -f "^$bin\$" || true
    wait "$xpid" || true
    window+=($(( (end - start) / 1000000 )))
    # Each traced step as milliseconds from exec.
    awk -v s="$start" '{printf "%s %d\n", $2, ($1 - s) / 1000000}' "$trace" >> "$steps"
  done
  echo "window start to first command: median $(printf '%s\n' "${window[@]}" | median) ms (runs: ${window[*]})"
  for step in gtk-init gtk-ready web-context web-view main-loop load-requested load-started load-committed \
      first-paint load-finished; do
    vals=$(awk -v k="$step" '$1 == k {print $2}' "$steps")
    [ -n "$vals" ] || continue
    printf '  %-15s median %5d ms (runs: %s)\n' "$step" "$(printf '%s\n' $vals | median)" "$(echo $vals)"
  done
fi
