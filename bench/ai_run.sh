#!/usr/bin/env bash
# The tagging run's three figures and their references in one run:
#   bench/ai_run.sh [images] [count runs]        (defaults 2000 9)
# 1. `images` generated 4000x3000 JPEGs (index_thumbs generate) through the
#    thumbnail phase into a fresh workspace: its peak resident size;
# 2. the four experts on the generated models (bench/ai_models_gen.py, the
#    runtime from onnxruntime-node) loaded in a fresh process: their
#    resident size;
# 3. the tagging run over those images with the four experts: wall time,
#    peak resident size, time inside the experts' calls and their Run calls;
#    then each image decoded alone and each expert run on it alone;
# 4. ai_get_candidate_counts on 100,000 generated entities against the same
#    statements in the sqlite3 shell.
# Needs a release build: LUMORA_BUILD_TARGETS="-j2 ai_run index_thumbs" scripts/build release
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${LUMORA_BUILD:-$root/build/release}"
images="${1:-2000}"
runs="${2:-9}"
for b in ai_run index_thumbs; do
  [ -x "$bin/$b" ] || { echo "build first: ninja -C build/release ai_run index_thumbs" >&2; exit 1; }
done
ort="${LUMORA_SETUP_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lumora}/onnxruntime-node-1.30.0/node_modules/onnxruntime-node"
work="$(mktemp -d /tmp/lumora-ai-run.XXXXXX)"
trap 'rm -rf "$work"' EXIT
echo "== $(date -u '+%Y-%m-%d %H:%M UTC'), load $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
"$bin/index_thumbs" generate "$work/tree" "$images"
/usr/bin/python3 "$root/bench/ai_models_gen.py" "$work/app"
mkdir -p "$work/app/models/runtime"
cp "$ort/bin/napi-v6/linux/x64/libonnxruntime.so.1" "$work/app/models/runtime/"
echo "== thumbnail phase, load $(cut -d' ' -f1-3 /proc/loadavg)"
"$bin/ai_run" thumbs "$work/tree" "$work/ws"
echo "== resident models, load $(cut -d' ' -f1-3 /proc/loadavg)"
"$bin/ai_run" models "$work/app"
echo "== tagging run, load $(cut -d' ' -f1-3 /proc/loadavg)"
"$bin/ai_run" tag "$work/tree" "$work/ws" "$work/app"
echo "== candidate counts"
"$bin/ai_run" counts "$work/counts" "$runs"
