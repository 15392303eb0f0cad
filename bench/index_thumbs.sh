#!/usr/bin/env bash
# Thumbnail indexing against thumbbench on the same generated tree of
# 4000x3000 JPEGs, at the phase's decode thread count (processors - 1):
# bench/index_thumbs.sh [count]. The tree lives under /tmp and is removed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
count="${1:-2000}"
bin="$root/build/release"
for b in index_thumbs thumbbench; do
  [ -x "$bin/$b" ] || { echo "build first: ninja -C build/release index_thumbs thumbbench" >&2; exit 1; }
done
tree="$(mktemp -d /tmp/index-thumbs-tree.XXXXXX)"
trap 'rm -rf "$tree"' EXIT
"$bin/index_thumbs" generate "$tree" "$count"
decoders=$(( $(nproc) > 1 ? $(nproc) - 1 : 1 ))
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in 1 2; do
  echo "== round $round"
  "$bin/thumbbench" run "$tree" "$decoders" jpg
  "$bin/index_thumbs" run "$tree"
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
