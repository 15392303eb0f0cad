#!/usr/bin/env bash
# The AI model benchmarks and their references in one run:
#   bench/ai_models.sh <build dir, e.g. build/release> [threads]
# 1. a 200 MB generated runtime file from a local server, digest included,
#    against `curl -s URL | sha256sum`;
# 2. a generated model at 1x3x448x448: lumora's run against onnxruntime-node's
#    session.run under node, same model, input and threads, and the resident
#    size after loading and after release;
# 3. 4000x3000 JPEGs prepared to a 448x448 tensor against vipsthumbnail;
# 4. the four runners on generated models with real-sized inputs: each one's
#    call time around its Run calls and the caption's per-step decoding
#    overhead against onnxruntime-node's session.run replaying the same
#    calls, and each loaded expert's resident size (anonymous and file-backed
#    pages apart) against node holding the same sessions.
#    `bench/ai_models.sh <build dir> [threads] runners` runs only this part.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?build dir}" && pwd)"
threads="${2:-6}"
ort="${LUMORA_SETUP_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lumora}/onnxruntime-node-1.30.0/node_modules/onnxruntime-node"
work="$(mktemp -d)"
server=""
trap '[ -n "$server" ] && kill "$server"; rm -rf "$work"' EXIT

runners() {
  /usr/bin/python3 "$root/bench/ai_models_gen.py" "$work/app"
  mkdir -p "$work/calls"
  echo "== runners: lumora"
  "$build/ai_models" runners "$ort/bin/napi-v6/linux/x64/libonnxruntime.so.1" "$work/app" "$threads" 100 "$work/calls"
  echo "== runners: onnxruntime-node replaying the same Run calls"
  node --expose-gc "$root/bench/ai_models_node_runners.mjs" "$ort" "$work/calls" "$threads" 100 2>&1 | grep -v 'Removing initializer'
}
if [ "${3:-}" = runners ]; then
  runners
  exit 0
fi

mkdir -p "$work/www/runtime/linux-x64"
head -c 200000000 /dev/urandom > "$work/www/runtime/linux-x64/libonnxruntime.so.1"
sha="$(sha256sum "$work/www/runtime/linux-x64/libonnxruntime.so.1" | cut -d' ' -f1)"
port=$(( 20000 + RANDOM % 20000 ))
(cd "$work/www" && exec /usr/bin/python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
server=$!
sleep 1
echo "== download (200 MB, digest included)"
"$build/ai_models" download "http://127.0.0.1:$port" "$sha" "$work/app"

/usr/bin/python3 "$root/tests/fixtures/make_models.py" "$work/models" >/dev/null
echo "== inference: lumora"
"$build/ai_models" infer "$ort/bin/napi-v6/linux/x64/libonnxruntime.so.1" "$work/models/conv_bench.onnx" "$threads" 50
echo "== inference: onnxruntime-node"
node --expose-gc "$root/bench/ai_models_node.mjs" "$ort" "$work/models/conv_bench.onnx" "$threads" 50

echo "== preparation"
"$build/ai_models" prepare "$work/prep" 24 "$threads"

runners
