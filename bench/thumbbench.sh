#!/usr/bin/env bash
# lumora's thumbnail work item against vipsthumbnail on the same warm JPEG
# corpus, at 1 thread and at all cores: bench/thumbbench.sh [corpus-dir] [jpegs]
# vipsthumbnail runs one process per thread (VIPS_CONCURRENCY=1), each on its
# share of the files.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
corpus="${1:-$root/build/thumbcorpus}"
count="${2:-200}"
bin="$root/build/release/thumbbench"
[ -x "$bin" ] || { echo "build first: ninja -C build/release thumbbench" >&2; exit 1; }
"$bin" generate "$corpus" "$count"
cores="$(nproc)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for k in 1 "$cores"; do
  echo "== $k thread(s)"
  /usr/bin/time -f "lumora max RSS %M KB, CPU %U + %S s" "$bin" run "$corpus" "$k" jpg
  mapfile -t files < <(ls "$corpus"/*.jpg)
  start=$(date +%s.%N)
  for ((t = 0; t < k; t++)); do
    share=()
    for ((i = t; i < ${#files[@]}; i += k)); do share+=("${files[i]}"); done
    VIPS_CONCURRENCY=1 /usr/bin/time -f "%M %U %S" -o "$out/rss$t" \
      vipsthumbnail --size 462x346 -o "$out/%s.webp[Q=75]" "${share[@]}" &
  done
  wait
  end=$(date +%s.%N)
  # The first process's peak RSS, the CPU seconds of all of them.
  read -r rss _ _ < "$out/rss0"
  cpu="$(cat "$out"/rss* | awk '{ s += $2 + $3 } END { printf "%.2f", s }')"
  echo "vipsthumbnail: $(echo "${#files[@]} / ($end - $start)" | bc -l | xargs printf '%.1f') img/s, vips max RSS $rss KB, CPU $cpu s"
  rm -f "$out"/rss*
done
