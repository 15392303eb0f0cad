#!/usr/bin/env bash
# Eagle library import against the shell's tools on one generated library, in
# one run: bench/eagle_import.sh <build dir> [work dir] (a Release build:
# scripts/build release, then ninja -C build/release eagle_import). The
# library: ITEMS (default 50000) items with 1x1 PNGs, under the work dir
# (default /var/tmp/eagle-import-bench), removed at the end.
#   wall time:   our first import      vs  cp -r of the library + a bare insert of ITEMS rows
#                                          + vipsthumbnail of the ITEMS pictures at the import's thumbnail
#                                          size (400x400 for the 1x1 squares), one VIPS_CONCURRENCY=1
#                                          process per decoder thread of the import (processors - 1)
#   peak RSS:    our first import      vs  python3 holding every metadata file read with json.load
#   resume:      a second import with every item done  vs  the first import
# Every file is read once before the timings (warm cache for all).
# REFERENCE=0 leaves the references out (the 100,000-item run for the peak
# and the growth, where the disk cannot hold a second copy of the library).
# The import prints its stage times: counting pass, then the item loop's
# stages, then the thumbnail phase.
set -euo pipefail
bin="$1/eagle_import"
work="$(realpath -m "${2:-/var/tmp/eagle-import-bench}")"
items="${ITEMS:-50000}"
rounds="${ROUNDS:-2}"
reference="${REFERENCE:-1}"
threads="${THREADS:-$(($(nproc) > 1 ? $(nproc) - 1 : 1))}"
ms() { date +%s%3N; }
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

"$bin" generate "$work/lib" "$items"
find "$work/lib" -type f -exec cat {} + > /dev/null
echo "library $(du -sm "$work/lib" | cut -f1) MiB, $(find "$work/lib" -type f | wc -l) files, load $(cut -d' ' -f1-3 /proc/loadavg)"

# shellcheck disable=SC2016
py='import glob, json, sys
lib = sys.argv[1]
docs = [json.load(open(lib + "/metadata.json")), json.load(open(lib + "/tags.json"))]
docs += [json.load(open(p)) for p in glob.glob(lib + "/images/*.info/metadata.json")]
print(len(docs), "documents")'
insert_sql="CREATE TABLE t (id TEXT PRIMARY KEY, path TEXT, name TEXT, size INTEGER); BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $items)
INSERT INTO t SELECT printf('%032x', i), '/lib', printf('picture %d.png', i), 70 FROM n; COMMIT;"
for round in $(seq "$rounds"); do
  echo "round $round, load $(cut -d' ' -f1-3 /proc/loadavg)"
  if [ "$reference" = 1 ]; then
  /usr/bin/time -f "  python3 json.load peak RSS %M KiB, %e s" python3 -c "$py" "$work/lib"
  rm -rf "$work/ref"
  mkdir -p "$work/ref"
  sync
  t0=$(ms)
  cp -r "$work/lib" "$work/ref/lib"
  sqlite3 "$work/ref/rows.sqlite" "$insert_sql"
  t1=$(ms)
  mkdir -p "$work/ref/thumbs"
  find "$work/lib/images" -name '*.png' ! -name '*_thumbnail.png' -print0 |
    VIPS_CONCURRENCY=1 xargs -0 -P "$threads" -n $(((items + threads - 1) / threads)) \
      vipsthumbnail --size 400x400 -o "$work/ref/thumbs/%s.webp[Q=75]"
  t2=$(ms)
  echo "  reference cp -r + insert $((t1 - t0)) ms, + vipsthumbnail ($threads processes) $((t2 - t1)) ms = $((t2 - t0)) ms"
  fi
  rm -rf "$work/ref" "$work/import"
  sync
  /usr/bin/time -f "  import peak RSS %M KiB" "$bin" import "$work/lib" "$work/import"
  /usr/bin/time -f "  resumed import peak RSS %M KiB" "$bin" import "$work/lib" "$work/import" again
done
