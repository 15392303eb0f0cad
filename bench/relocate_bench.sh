#!/usr/bin/env bash
# The data-folder move against the shell's tools on one generated folder, in
# one run: bench/relocate_bench.sh <build dir> <work dir> [other volume]
# (a Release build: scripts/build release, then ninja -C build/release
# relocate_bench). The folder: a database of DB_MIB MiB (default 200), THUMBS
# thumbnails (default 20000) of THUMB_KIB KiB (default 40), one snapshot.
#   same volume:  our move into <work dir>/moved   vs  mv of the folder + sqlite3 .backup of its database
#   other volume: our move into <other volume>     vs  cp -a + sync of the folder to the same place
# The other volume is optional (a second disk or a tmpfs mounted by hand).
set -euo pipefail
bin="$1/relocate_bench"
work="$(realpath -m "$2")"
other="${3:+$(realpath -m "$3")}"
db_mib="${DB_MIB:-200}"
thumbs="${THUMBS:-20000}"
thumb_kib="${THUMB_KIB:-40}"
ms() { date +%s%3N; }
mkdir -p "$work"

fresh() {
  rm -rf "$work/src" "$work/src-app" "$work/moved" "$work/ref"
  cp -a "$work/gen" "$work/src"
  sync
}

[ -d "$work/gen" ] || "$bin" generate "$work/gen" "$db_mib" "$thumbs" "$thumb_kib"
echo "data folder: $(du -sm "$work/gen" | cut -f1) MiB, $thumbs thumbnails"

fresh
/usr/bin/time -f "peak RSS %M KiB" "$bin" move "$work/src" "$work/moved"
fresh
t0=$(ms)
mv "$work/src" "$work/ref"
sqlite3 "$work/ref/lumora-db.sqlite" ".backup '$work/ref/copy.sqlite'"
t1=$(ms)
echo "reference mv + sqlite3 .backup $((t1 - t0)) ms"
/usr/bin/time -f "sqlite3 .backup peak RSS %M KiB" sqlite3 "$work/ref/lumora-db.sqlite" ".backup '$work/ref/copy2.sqlite'"

if [ -n "$other" ]; then
  fresh
  rm -rf "$other/moved" "$other/ref"
  /usr/bin/time -f "peak RSS %M KiB" "$bin" move "$work/src" "$other/moved"
  rm -rf "$other/moved"
  fresh
  t0=$(ms)
  cp -a "$work/src" "$other/ref"
  sync
  t1=$(ms)
  echo "reference cp -a + sync $((t1 - t0)) ms"
  rm -rf "$other/ref"
fi
rm -rf "$work/src" "$work/src-app" "$work/moved" "$work/ref"
