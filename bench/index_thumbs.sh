#!/usr/bin/env bash
# Thumbnail indexing against thumbbench on the same generated tree of
# 4000x3000 JPEGs, at the phase's decode thread count (processors - 1):
# bench/index_thumbs.sh [count]. The tree lives under /tmp and is removed.
# Each program runs under /usr/bin/time for its CPU seconds (user + sys),
# which a shared machine disturbs far less than the wall clock. The phase's
# decoders run at nice 5, so thumbbench also runs once at nice 5: on a busy
# machine that is the reference at the same priority.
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
cpu() { /usr/bin/time -f "  cpu: user %U s, sys %S s, wall %e s" "$@"; }
for round in 1 2; do
  echo "== round $round, load: $(cut -d' ' -f1-3 /proc/loadavg)"
  cpu "$bin/thumbbench" run "$tree" "$decoders" jpg
  cpu nice -n 5 "$bin/thumbbench" run "$tree" "$decoders" jpg
  cpu "$bin/index_thumbs" run "$tree" 2>&1 | grep -v '\[INFO\]'
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
