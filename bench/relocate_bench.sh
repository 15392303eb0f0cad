#!/usr/bin/env bash
# The data-folder move against the shell's tools on one generated folder, in
# one run: bench/relocate_bench.sh <build dir> <work dir> [other volume]
# (a Release build: scripts/build release, then ninja -C build/release
# relocate_bench). The folder: a database of DB_MIB MiB (default 200), THUMBS
# thumbnails (default 20000) of THUMB_KIB KiB (default 40), one snapshot.
#   same volume:  our move into <work dir>/moved   vs  mv of the folder + PRAGMA integrity_check of its database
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

# Rounds alternate ours and the reference (RUNS, default 1). The reference
# is mv of the folder + PRAGMA integrity_check of its database; the start-up
# floor is the benchmark program's own peak when it does nothing.
/usr/bin/time -f "relocate_bench start-up peak RSS %M KiB" "$bin" 2>&1 | grep peak || true
for run in $(seq "${RUNS:-1}"); do
  ours() {
    fresh
    /usr/bin/time -f "peak RSS %M KiB" "$bin" move "$work/src" "$work/moved"
  }
  reference() {
    fresh
    t0=$(ms)
    mv "$work/src" "$work/ref"
    /usr/bin/time -o "$work/ref.rss" -f "%M" sqlite3 "$work/ref/lumora-db.sqlite" "PRAGMA integrity_check" >/dev/null
    t1=$(ms)
    echo "reference mv + sqlite3 PRAGMA integrity_check $((t1 - t0)) ms, sqlite3 peak RSS $(cat "$work/ref.rss") KiB"
  }
  if (( run % 2 )); then ours; reference; else reference; ours; fi
done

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
