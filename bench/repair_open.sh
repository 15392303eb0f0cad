#!/usr/bin/env bash
# Open of an upgraded database (path dedupe at open, then the parent-orphan
# heal, to the first answer) and the dedupe dry run, against the sqlite3
# shell on copies of the same generated V10 database, in one run:
#   bench/repair_open.sh <build dir> [entities] [duplicates] [orphans] [work dir]
# Reference tools: the migrations plus bench/repair_open_reference.sql read
# by sqlite3; a sqlite3 GROUP BY over (workspaceId, kind, path, name).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$1/repair_open"
n="${2:-100000}"; dups="${3:-5000}"; orphans="${4:-1000}"
work="${5:-$(mktemp -d)}"
mkdir -p "$work"
ms() { date +%s%3N; }
src="$work/v10.sqlite"
[ -f "$src" ] || "$bin" generate "$src" "$n" "$dups" "$orphans"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $n entities, $dups duplicate paths, $orphans parent orphans"

fresh() { rm -rf "$work/$1" && mkdir -p "$work/$1" && cp "$src" "$work/$1/lumora-db.sqlite" && echo "$work/$1/lumora-db.sqlite"; }

db=$(fresh ours)
"$bin" open "$db"; echo "  (load average $(cut -d" " -f1-3 /proc/loadavg))"
# The repaired file opened again, nothing left to repair: the open
# database's own memory, against which the repair's share is read.
echo "again, nothing left to repair:"
"$bin" open "$db"; echo "  (load average $(cut -d" " -f1-3 /proc/loadavg))"

db=$(fresh shell)
ref="$here/repair_open_reference.sql"
script="$work/reference.sql"
# V11 as the runner executes it: the shipped text with an index on each of
# its two temporary tables once made (db/migrations.cpp), both sides alike.
{
  sed -e '/^WHERE rn = 1;$/a CREATE INDEX temp.dedupe_survivors_by_place ON dedupe_survivors (workspaceId, kind, path, name);' \
      -e '/^CREATE TEMP TABLE dedupe_losers /a CREATE INDEX temp.dedupe_losers_by_survivor ON dedupe_losers (survivor_id, loser_id);' \
      "$here/../migrations/V11__dedupe_entity_paths.sql"
  sed -n '/^-- @@V11/,/^-- @@V14/p' "$ref"
  for v in 12 13 14 15 16 17 18 19 20 21; do cat "$here"/../migrations/V${v}__*.sql; done
  sed -n '/^-- @@V14/,$p' "$ref"
} >"$script"
t0=$(ms); sqlite3 "$db" <"$script" >/dev/null; t1=$(ms)
echo "reference sqlite3 migrations V11..V21 + set-based repairs + first count $((t1 - t0)) ms (load average $(cut -d' ' -f1-3 /proc/loadavg))"

db=$(fresh audit)
"$bin" audit "$db"
t0=$(ms)
sqlite3 "$db" "SELECT workspaceId, kind, path, name, COUNT(*) FROM entities WHERE deletedAt IS NULL AND kind IN ('file', 'directory') GROUP BY workspaceId, kind, path, name HAVING COUNT(*) > 1 ORDER BY path, name LIMIT 1000" >/dev/null
t1=$(ms)
echo "reference sqlite3 GROUP BY $((t1 - t0)) ms"
