#!/usr/bin/env bash
# Board import against the shell's tools on one generated board, in one run:
# bench/board_import.sh <build dir> <work dir> (a Release build: scripts/build
# release, then ninja -C build/release board_import). The board: PICTURES
# (default 2000) embedded pictures of KIB KiB (default 512: RGB PNGs of 418 x 418 random pixels), about 1 GB.
#   import:       our import of the board            vs  cat of the board to /dev/null + a bare insert of
#                                                         PICTURES rows + cp of the pictures' bytes
#                                                         + vipsthumbnail of the pictures at the import's size
#                                                         (400x400), one VIPS_CONCURRENCY=1 process per decoder
#                                                         thread (processors - 1)
#   page reading: the scene and every picture's bytes  vs  the sqlite3 shell's .dump of the same tables from
#                                                         a copy of the embedded database
# Every file is read once before the timings (warm cache for all). The work
# dir is removed at the end.
set -euo pipefail
bin="$1/board_import"
work="$(realpath -m "$2")"
pictures="${PICTURES:-2000}"
kib="${KIB:-512}"
threads="${THREADS:-$(($(nproc) > 1 ? $(nproc) - 1 : 1))}"
ms() { date +%s%3N; }
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

"$bin" generate "$work/gen" "$pictures" "$kib"
cat "$work/gen/board.pur" "$work/gen/embedded.sqlite" "$work/gen/pictures/"* > /dev/null
echo "board $(du -m "$work/gen/board.pur" | cut -f1) MiB, largest picture $((kib)) KiB"

tables="images metadata items items_images items_drawings items_notes items_groups"
for round in 1 2; do
  /usr/bin/time -f "  read peak RSS %M KiB" "$bin" read "$work/gen/board.pur"
  t0=$(ms)
  # shellcheck disable=SC2086
  sqlite3 "$work/gen/embedded.sqlite" ".dump $tables" > /dev/null
  t1=$(ms)
  echo "round $round: sqlite3 .dump $((t1 - t0)) ms"
  # shellcheck disable=SC2086
  /usr/bin/time -f "  sqlite3 .dump peak RSS %M KiB" sqlite3 "$work/gen/embedded.sqlite" ".dump $tables" > /dev/null
done
rm -f "$work/gen/embedded.sqlite"

insert_sql="CREATE TABLE t (id TEXT PRIMARY KEY, path TEXT, name TEXT, size INTEGER); BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $pictures)
INSERT INTO t SELECT printf('%032x', i), '/board', printf('%032x.png', i), $((kib * 1024)) FROM n; COMMIT;"
for round in 1 2; do
  rm -rf "$work/ref" "$work/import"
  mkdir -p "$work/ref"
  sync
  t0=$(ms)
  cat "$work/gen/board.pur" > /dev/null
  sqlite3 "$work/ref/rows.sqlite" "$insert_sql"
  cp -r "$work/gen/pictures" "$work/ref/pictures"
  t1=$(ms)
  mkdir -p "$work/ref/thumbs"
  find "$work/ref/pictures" -type f -print0 |
    VIPS_CONCURRENCY=1 xargs -0 -P "$threads" -n $(((pictures + threads - 1) / threads)) \
      vipsthumbnail --size 400x400 -o "$work/ref/thumbs/%s.webp[Q=75]"
  t2=$(ms)
  echo "round $round: reference cat + insert + cp $((t1 - t0)) ms, + vipsthumbnail ($threads processes) $((t2 - t1)) ms = $((t2 - t0)) ms"
  rm -rf "$work/ref"
  sync
  /usr/bin/time -f "  import peak RSS %M KiB" "$bin" import "$work/gen/board.pur" "$work/import"
done
