#!/usr/bin/env bash
# Snapshot, export and import against the sqlite3 shell on one generated
# database, in one run: bench/backup_archive.sh <build dir> <entities> [work dir]
# (a Release build: scripts/build release). Reference tools: sqlite3 .backup
# plus PRAGMA integrity_check; sqlite3 .dump | gzip -6; sqlite3 < dump.
set -euo pipefail
bin="$1/backup_archive"
n="$2"
work="${3:-$(mktemp -d)}"
mkdir -p "$work"
db="$work/lumora-db.sqlite"
ms() { date +%s%3N; }
[ -f "$db" ] || "$bin" generate "$db" "$n"
echo "database: $(du -m "$db" | cut -f1) MiB, $n entities with embeddings"

rm -rf "$work/snap" "$work/ref.sqlite"
"$bin" snapshot "$db" "$work/snap"
t0=$(ms); sqlite3 "$db" ".backup '$work/ref.sqlite'"; sqlite3 "$work/ref.sqlite" "PRAGMA integrity_check" >/dev/null; t1=$(ms)
echo "reference sqlite3 .backup + integrity_check $((t1 - t0)) ms"

rm -rf "$work/out" && mkdir -p "$work/out"
"$bin" export "$db" "$work/out/lib.zip"
t0=$(ms); sqlite3 "$db" .dump | gzip -6 >"$work/out/dump.sql.gz"; t1=$(ms)
echo "reference sqlite3 .dump | gzip -6 $((t1 - t0)) ms"

rm -rf "$work/in" && mkdir -p "$work/in"
"$bin" import "$work/out/lib.zip" "$work/in/lumora-db.sqlite"
t0=$(ms); gzip -dc "$work/out/dump.sql.gz" | sqlite3 "$work/in/ref.sqlite"; t1=$(ms)
echo "reference loading the dump into sqlite3 $((t1 - t0)) ms"
