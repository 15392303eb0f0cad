#!/usr/bin/env bash
# Start-up times of a release build, median of N runs:
#  - `lumora --serve` from exec to its serving line;
#  - the desktop window under Xvfb from exec to the first command its page
#    sends (the page has rendered and its script reached the back end), and
#    the steps before it as the window traces them (LUMORA_STARTUP_TRACE),
#    first-frame being the page's first rendered frame (its boot spinner,
#    two animation frames after the document is parsed) and first-paint the
#    page's own first contentful paint; window-drawn is the window's own
#    first frame (the view's background, before the page paints).
#   bench/startup.sh [build/release/lumora] [runs] [other-lumora ...]
# With more than one executable the runs are interleaved (A B A B ...), so
# that load on the shared machine hits each alike. An executable given as
# empty:PATH has its window load an empty static page of its own server
# instead of the interface (the floor; there is no first command).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
resolve() { case "$1" in empty:*) echo "empty:$(realpath "${1#empty:}")" ;; *) realpath "$1" ;; esac; }
bins=("$(resolve "${1:-$root/build/release/lumora}")")
runs="${2:-10}"
for extra in "${@:3}"; do bins+=("$(resolve "$extra")"); done
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/run" NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for i in "${!bins[@]}"; do : > "$tmp/serve.$i"; : > "$tmp/window.$i"; : > "$tmp/steps.$i"; done

for _ in $(seq "$runs"); do
  for i in "${!bins[@]}"; do
    bin="${bins[$i]#empty:}"
    start=$(date +%s%N)
    coproc L { exec "$bin" --serve 2>/dev/null; }
    read -r _line <&"${L[0]}"
    end=$(date +%s%N)
    kill -TERM "$L_PID"; wait "$L_PID" || true
    echo $(( (end - start) / 1000000 )) >> "$tmp/serve.$i"
  done
done

if command -v xvfb-run >/dev/null; then
  for _ in $(seq "$runs"); do
    for i in "${!bins[@]}"; do
      bin="${bins[$i]#empty:}"
      empty=""; [ "$bin" = "${bins[$i]}" ] || empty=1
      report="$tmp/report.txt"; rm -f "$report" "$report.pid"
      trace="$tmp/trace.txt"; rm -f "$trace"
      # The clock starts inside the X session, right before lumora's exec;
      # the wrapper's pid is lumora's once it execs.
      # A desktop session has a session bus; without one GTK and the tray
      # spend their time trying to autolaunch it.
      LUMORA_TEST_REPORT="$report" LUMORA_STARTUP_TRACE="$trace" LUMORA_STARTUP_EMPTY_PAGE="$empty" \
        xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
        bash -c 'echo $$ > "$0.pid"; date +%s%N > "$0.start"; exec "$1"' "$report" "$bin" >/dev/null 2>&1 &
      xpid=$!
      for _ in $(seq 1500); do
        { [ -n "$empty" ] || grep -q "ipc get_system_info main" "$report" 2>/dev/null; } && \
          grep -q "first-paint" "$trace" 2>/dev/null && \
          grep -q "first-frame" "$trace" 2>/dev/null && break
        sleep 0.01
      done
      end=$(date +%s%N -r "$report" 2>/dev/null || date +%s%N)
      start=$(cat "$report.start")
      kill -TERM "$(cat "$report.pid")" || true
      wait "$xpid" || true
      echo $(( (end - start) / 1000000 )) >> "$tmp/window.$i"
      # Each traced step as milliseconds from exec.
      awk -v s="$start" '{printf "%s %d\n", $2, ($1 - s) / 1000000}' "$trace" >> "$tmp/steps.$i"
    done
  done
fi

for i in "${!bins[@]}"; do
  [ "${#bins[@]}" -gt 1 ] && echo "== ${bins[$i]}"
  serve=$(cat "$tmp/serve.$i")
  echo "serve start to line: median $(echo "$serve" | median) ms (runs: $(echo $serve))"
  [ -s "$tmp/window.$i" ] || continue
  window=$(cat "$tmp/window.$i")
  [ "${bins[$i]#empty:}" = "${bins[$i]}" ] && \
    echo "window start to first command: median $(echo "$window" | median) ms (runs: $(echo $window))"
  for step in gtk-init gtk-ready web-context web-view main-loop window-drawn load-requested load-started load-committed \
      first-frame load-finished first-paint; do
    vals=$(awk -v k="$step" '$1 == k {print $2}' "$tmp/steps.$i")
    [ -n "$vals" ] || continue
    printf '  %-15s median %5d ms (runs: %s)\n' "$step" "$(printf '%s\n' $vals | median)" "$(echo $vals)"
  done
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
