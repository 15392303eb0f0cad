#!/usr/bin/env bash
# Allusion backup import against python3 and the shell's tools on one
# generated backup, in one run: bench/allusion_import.sh <build dir> <work dir>
# (a Release build: scripts/build release, then ninja -C build/release
# allusion_import). The backup: FILES (default 50000) files, TAGS (5000) tags,
# LOCATIONS (500) locations.
#   in place:  our import, every file reused   vs  python3 json.load of the backup + a bare insert of FILES rows
#   copying:   our import, every file copied   vs  cp -r of the pictures + that insert
#                                                  + vipsthumbnail of the pictures at the import's size
#                                                  (400x400 for the 1x1 squares), one VIPS_CONCURRENCY=1
#                                                  process per decoder thread (processors - 1)
#   peak RSS:  our import                      vs  python3 json.load of the backup
#   peek:      our peek                        vs  python3 json.load of the backup
#   resume:    a rerun with every file done    vs  the first run
set -euo pipefail
bin="$1/allusion_import"
work="$(realpath -m "$2")"
files="${FILES:-50000}"
tags="${TAGS:-5000}"
locations="${LOCATIONS:-500}"
rounds="${ROUNDS:-2}"
threads="${THREADS:-$(($(nproc) > 1 ? $(nproc) - 1 : 1))}"
ms() { date +%s%3N; }
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

"$bin" generate "$work/gen" "$files" "$tags" "$locations"
echo "backup $(du -m "$work/gen/backup.json" | cut -f1) MiB; load $(cut -d' ' -f1-3 /proc/loadavg)"
cat "$work/gen/backup.json" > /dev/null

insert_sql="CREATE TABLE t (id TEXT PRIMARY KEY, path TEXT, name TEXT, size INTEGER); BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $files)
INSERT INTO t SELECT printf('%032x', i), '/a', printf('%032x.png', i), 67 FROM n; COMMIT;"
py='import json,sys,resource; json.load(open(sys.argv[1])); print("json.load peak RSS", resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, "KiB")'
for round in $(seq "$rounds"); do
  t0=$(ms); python3 -c "$py" "$work/gen/backup.json"; t1=$(ms)
  echo "round $round: python3 json.load $((t1 - t0)) ms"
  "$bin" peek "$work/gen/backup.json"
  rm -f "$work/rows.sqlite"
  t0=$(ms); python3 -c "$py" "$work/gen/backup.json" > /dev/null; sqlite3 "$work/rows.sqlite" "$insert_sql"; t1=$(ms)
  echo "round $round: reference json.load + insert $((t1 - t0)) ms"
  rm -rf "$work/cp"
  t0=$(ms); cp -r "$work/gen/pictures" "$work/cp"; rm -f "$work/rows.sqlite"; sqlite3 "$work/rows.sqlite" "$insert_sql"; t1=$(ms)
  mkdir -p "$work/cp-thumbs"
  find "$work/gen/pictures" -type f -print0 |
    VIPS_CONCURRENCY=1 xargs -0 -P "$threads" -n $(((files + threads - 1) / threads)) \
      vipsthumbnail --size 400x400 -o "$work/cp-thumbs/%s.webp[Q=75]"
  t2=$(ms)
  echo "round $round: reference cp -r + insert $((t1 - t0)) ms, + vipsthumbnail ($threads processes) $((t2 - t1)) ms = $((t2 - t0)) ms"
  rm -rf "$work/cp" "$work/cp-thumbs"

  rm -rf "$work/inplace"; mkdir -p "$work/inplace"; cp "$work/gen/indexed/"*.sqlite "$work/inplace/"
  echo -n "round $round: in place: "
  "$bin" import "$work/gen/backup.json" "$work/inplace/profile.sqlite" "$work/inplace/ws.sqlite" "$work/gen/pictures" 1
  rm -rf "$work/copy"; mkdir -p "$work/copy/content"
  echo -n "round $round: copying: "
  "$bin" import "$work/gen/backup.json" "$work/copy/profile.sqlite" "$work/copy/ws.sqlite" "$work/copy/content" 0
  echo -n "round $round: resumed: "
  "$bin" import "$work/gen/backup.json" "$work/copy/profile.sqlite" "$work/copy/ws.sqlite" "$work/copy/content" 0
done
