#!/usr/bin/env bash
# Screen capture, file drops and the clipboard's file list against their
# references, in one run on an Xvfb screen of 3840×2160:
#  1. `capture` saved and queued against `scrot` writing the same screen;
#  2. a drop of 1,000 files (handler entry to "drop-files") against one
#     GNU `stat` over the same 1,000 paths;
#  3. read_clipboard_file_paths of 1,000 paths against
#     `xclip -o -selection clipboard -t text/uri-list`.
# Usage: bench/desktop_intake.sh [build dir, default build/release]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
bin="$build/desktop_intake"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
xvfb-run -a -s "-screen 0 3840x2160x24 -noreset" bash -c "
  xsetroot -mod 7 5 -fg '#3070a0' -bg '#f0e0c0'
  '$bin' capture '$work/capture' 10
  '$bin' drop '$work/drop' 1000 20
  '$bin' clipboard '$work/clipboard' 1000 20
"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
