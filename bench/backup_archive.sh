#!/usr/bin/env bash
# Snapshot, export and import against the sqlite3 shell on one generated
# database, in one run: bench/backup_archive.sh <build dir> <entities> [work dir]
# (a Release build: scripts/build release). Reference tools: sqlite3 .backup
# plus PRAGMA integrity_check; sqlite3 .dump | gzip -6; sqlite3 < dump.
# A database already at <work dir>/lumora-db.sqlite is used as it is (for
# instance one written by gen_workspace). BEFORE=<other backup_archive>
# runs that build's export and import beside this one's, in the same run;
# FLOOR=0 leaves out the engine's floor, SNAPSHOT=0 the snapshot and its
# reference, CHECK=0 the integrity check of the loaded dump. Each loaded database is counted and
# removed before the next is made.
set -euo pipefail
bin="$1/backup_archive"
n="$2"
work="${3:-$(mktemp -d)}"
before="${BEFORE:-}"
mkdir -p "$work"
db="$work/lumora-db.sqlite"
ms() { date +%s%3N; }
count() { sqlite3 "$1" "SELECT COUNT(*) FROM entities"; }
[ -f "$db" ] || "$bin" generate "$db" "$n"
echo "database: $(du -m "$db" | cut -f1) MiB, $(count "$db") entities"

if [ "${SNAPSHOT:-1}" != 0 ]; then
  rm -rf "$work/snap" "$work/ref.sqlite"
  "$bin" snapshot "$db" "$work/snap"
  t0=$(ms); sqlite3 "$db" ".backup '$work/ref.sqlite'"; sqlite3 "$work/ref.sqlite" "PRAGMA integrity_check" >/dev/null; t1=$(ms)
  echo "reference sqlite3 .backup + integrity_check $((t1 - t0)) ms"
  rm -rf "$work/snap" "$work/ref.sqlite"
fi

rm -rf "$work/out" && mkdir -p "$work/out"
if [ -n "$before" ]; then
  echo -n "before: "; "$before" export "$db" "$work/out/before.zip"
fi
"$bin" export "$db" "$work/out/lib.zip"
t0=$(ms); sqlite3 "$db" .dump | gzip -6 >"$work/out/dump.sql.gz"; t1=$(ms)
echo "reference sqlite3 .dump | gzip -6 $((t1 - t0)) ms"
rm -f "$work/out/before.zip" "$work/out/before.zip.meta.json"

rm -rf "$work/in" && mkdir -p "$work/in"
if [ -n "$before" ]; then
  echo -n "before: "; "$before" import "$work/out/lib.zip" "$work/in/before.sqlite"
  echo "  entities $(count "$work/in/before.sqlite")"; rm -f "$work/in/before.sqlite"*
fi
"$bin" import "$work/out/lib.zip" "$work/in/lumora-db.sqlite"
echo "  entities $(count "$work/in/lumora-db.sqlite")"; rm -f "$work/in/lumora-db.sqlite"*
t0=$(ms); gzip -dc "$work/out/dump.sql.gz" | sqlite3 "$work/in/ref.sqlite"; t1=$(ms)
echo "reference loading the dump into sqlite3 $((t1 - t0)) ms"
if [ "${CHECK:-1}" != 0 ]; then
  t0=$(ms); sqlite3 "$work/in/ref.sqlite" "PRAGMA integrity_check" >/dev/null; t1=$(ms)
  echo "reference integrity_check of the loaded dump $((t1 - t0)) ms (the check the import ran before)"
fi
echo "  entities $(count "$work/in/ref.sqlite")"; rm -f "$work/in/ref.sqlite"

[ "${FLOOR:-1}" = 0 ] && exit 0
# The engine's floor: the same schema, then every ordinary table copied with
# INSERT ... SELECT from the attached source (triggers fill the full-text index).
rm -f "$work/in/floor.sqlite"
tables=$(sqlite3 "$db" "SELECT name FROM sqlite_master m WHERE type = 'table' AND name NOT LIKE 'sqlite_%'
  AND sql NOT LIKE 'CREATE VIRTUAL%' AND NOT EXISTS (SELECT 1 FROM sqlite_master v WHERE v.type = 'table'
  AND v.sql LIKE 'CREATE VIRTUAL%' AND substr(m.name, 1, length(v.name) + 1) = v.name || '_')")
{
  echo "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
  sqlite3 "$db" .schema
  echo "ATTACH '$db' AS src; BEGIN;"
  for t in $tables; do echo "INSERT INTO main.\"$t\" SELECT * FROM src.\"$t\";"; done
  echo "COMMIT;"
} >"$work/in/floor.sql"
# A schema line the engine keeps for itself (sqlite_sequence) fails and is passed over.
t0=$(ms); sqlite3 "$work/in/floor.sqlite" <"$work/in/floor.sql" >/dev/null 2>&1 || true; t1=$(ms)
echo "engine floor (ATTACH + INSERT ... SELECT) $((t1 - t0)) ms"
echo "  entities $(count "$work/in/floor.sqlite")"; rm -f "$work/in/floor.sqlite"
