#!/usr/bin/env bash
# The tokenizer against the npm tokenizers binding, same file, same captions,
# same run: bench/tokenizer.sh <build dir, e.g. build/release> [rounds]
# Installs the binding into bench/tokenizer/node_modules on first use.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?build dir}" && pwd)"
rounds="${2:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
[ -d "$root/bench/tokenizer/node_modules/tokenizers" ] ||
  (cd "$root/bench/tokenizer" && npm install --no-audit --no-fund --no-package-lock >/dev/null)
/usr/bin/python3 "$root/bench/tokenizer_gen.py" "$work"
ls -l "$work/tokenizer.json" | awk '{print "tokenizer.json:", $5, "bytes"}'
"$build/tokenizer" "$work/tokenizer.json" "$work/captions.txt" "$rounds"
node "$root/bench/tokenizer_node.mjs" "$root/bench/tokenizer/node_modules" "$work/tokenizer.json" "$work/captions.txt" "$rounds"
