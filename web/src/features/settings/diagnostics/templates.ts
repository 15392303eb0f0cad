// Every text of the diagnostics section and the missing-files reviews that
// carries a count: plurals and the locale's thousands separators live here.

/** A count with the locale's thousands separators. */
export function num(n: number, locale?: string): string {
  return n.toLocaleString(locale);
}

/** "s" (or `suffix`) unless the count is 1. */
export const plural = (n: number, suffix = 's'): string => (n === 1 ? '' : suffix);

/** "<n> <word><s>" with separators. */
export const counted = (n: number, word: string, suffix = 's', locale?: string): string =>
  `${num(n, locale)} ${word}${plural(n, suffix)}`;

export type KindCounts = Array<[string, number]>;

export interface RecoveryReport {
  backupPath: string | null;
  recovered: KindCounts;
}

/** Counts from the back end as pairs; anything else reads as none. */
export function readKindCounts(value: unknown): KindCounts {
  if (!Array.isArray(value)) return [];
  const out: KindCounts = [];
  for (const pair of value) {
    if (Array.isArray(pair) && typeof pair[0] === 'string' && typeof pair[1] === 'number') out.push([pair[0], pair[1]]);
  }
  return out;
}

/** The row's text after a run: every kind, as "<count> <kind>". */
export function recoveryLastRunText(r: RecoveryReport, locale?: string): string {
  if (!r.backupPath) return 'Last run: no backup found.';
  const counts = r.recovered.map(([kind, n]) => `${num(n, locale)} ${kind}`).join(', ');
  return `Last run: ${counts} (backup: ${r.backupPath})`;
}

/** The toast after a run. */
export function recoveryToast(r: RecoveryReport, locale?: string): { kind: 'error' | 'success'; text: string } {
  if (!r.backupPath) return { kind: 'error', text: 'No JSON backup found for this workspace' };
  const nonZero = r.recovered.filter(([, n]) => n > 0);
  if (nonZero.length === 0) return { kind: 'success', text: 'Already up to date — nothing was missing' };
  return { kind: 'success', text: `Recovered ${nonZero.map(([kind, n]) => counted(n, kind, 's', locale)).join(', ')}` };
}

export interface DivergentMigration { version: number; name?: string }

export function migrationWarningsText(list: DivergentMigration[], locale?: string): string {
  if (list.length === 0) return 'All migrations applied cleanly.';
  const versions = list.map((m) => `V${m.version}`).join(', ');
  return `${num(list.length, locale)} migration${plural(list.length)} applied with a divergent checksum (${versions}). This usually means an older build wrote the row and a newer build edited the SQL — the data is intact, but if you hit unexplained behaviour, please share the log file.`;
}

export interface DedupeReport { groupCount: number; removedRowCount: number; auditLogPath: string | null }

export function dedupeText(hasWorkspace: boolean, r: DedupeReport | null, locale?: string): string {
  if (!hasWorkspace) return 'Open a workspace to see its dedupe status.';
  if (!r) return 'Run state unknown — open the workspace once for the report to populate.';
  if (r.removedRowCount === 0) return 'No duplicates found in this workspace on the most recent open.';
  return `Removed ${counted(r.removedRowCount, 'duplicate row', 's', locale)} across ${counted(r.groupCount, 'group', 's', locale)} during the most recent open of this workspace. These rows were duplicates created during a partial index in a previous version. The originals are preserved with all metadata merged in.`;
}

export interface ParentOrphanReport { orphanCount: number; healedCount: number; unhealableCount: number; auditLogPath: string | null }

export function parentOrphanText(hasWorkspace: boolean, r: ParentOrphanReport | null, locale?: string): string {
  if (!hasWorkspace) return 'Open a workspace to scan for parent-folder orphans.';
  if (!r) return 'Click Repair parent links to scan this workspace. The automatic repair runs on first open after upgrading; this button is for re-running on demand.';
  if (r.orphanCount === 0) return 'No parent-folder orphans found in this workspace.';
  const healed = `Reattached ${counted(r.healedCount, 'row', 's', locale)} that pointed at a deleted folder.`;
  if (r.unhealableCount > 0) {
    return `${healed} ${counted(r.unhealableCount, 'row', 's', locale)} could not be reattached because no live folder exists at the matching path — share the audit log when reporting.`;
  }
  return `${healed} These rows had been hidden from their folder; they should now appear as expected.`;
}

/** The toast after "Repair parent links". */
export function parentRepairToast(r: ParentOrphanReport, locale?: string): { kind: 'error' | 'success'; text: string } {
  if (r.healedCount > 0) return { kind: 'success', text: `Reattached ${counted(r.healedCount, 'row', 's', locale)}` };
  if (r.orphanCount === 0) return { kind: 'success', text: 'No parent-folder orphans found' };
  return { kind: 'error', text: `Found ${counted(r.orphanCount, 'orphan', 's', locale)} but could not reattach any — see audit log` };
}

export interface GroupDedupeReport { softDeletedLinkCount: number; droppedContainerCount: number; auditLogPath: string | null }

export function groupDedupeText(hasWorkspace: boolean, r: GroupDedupeReport | null, locale?: string): string {
  if (!hasWorkspace) return 'Open a workspace to see its group-dedupe status.';
  if (!r) return 'No group dedupe has been recorded for this workspace yet — the V16 migration runs once on first open after upgrading.';
  if (r.softDeletedLinkCount === 0 && r.droppedContainerCount === 0) return 'No multi-group memberships found in this workspace on the most recent V16 run.';
  return `Removed ${counted(r.softDeletedLinkCount, 'duplicate member-of link', 's', locale)} and dropped ${counted(r.droppedContainerCount, 'empty container', 's', locale)} during the V16 migration. The "one image, one group" invariant is now enforced for every future write.`;
}

export function backfillText(hasWorkspace: boolean, done: boolean | null): string {
  if (!hasWorkspace) return 'Open a workspace to see its placed-in-canvas link backfill status.';
  if (done === null) return 'Run state unknown.';
  if (done) return 'Backfill complete. Every canvas in this workspace has its placed-in-canvas links populated; future canvas saves keep them in sync automatically.';
  return 'Backfill pending. The one-shot scan runs automatically on workspace open; this button re-runs it on demand. Idempotent — safe to repeat.';
}

export function backfillToast(r: { linksInserted?: number; canvasesScanned?: number } | null, locale?: string): string {
  const links = r?.linksInserted ?? 0;
  const canvases = r?.canvasesScanned ?? 0;
  if (links > 0 || canvases > 0) {
    return `Backfilled ${counted(links, 'placed-in-canvas link', 's', locale)} across ${counted(canvases, 'canvas', 'es', locale)}`;
  }
  return 'No canvases found to backfill';
}

/** The toast after "Detect orphan workspace data"; null when the prompt already told the user. */
export function orphanDetectToast(r: { status: 'ran' | 'skipped'; autoMerged: unknown[]; userMerged: unknown[]; skipped: unknown[] }, locale?: string): string | null {
  if (r.status === 'skipped') return 'Detection already running — see the result toast';
  const auto = r.autoMerged.length;
  if (r.userMerged.length > 0 || r.skipped.length > 0) return null;
  if (auto === 0) return 'No orphan workspace data found';
  return `Auto-merged ${counted(auto, 'empty orphan workspace', 's', locale)}`;
}

export interface PreviousSession { pid: number; startedAtUnixMs: number; detectedAtUnixMs: number }

export function crashText(s: PreviousSession, locale?: string): string {
  const at = (ms: number) => new Date(ms).toLocaleString(locale);
  return `Detected at ${at(s.detectedAtUnixMs)} (started ${at(s.startedAtUnixMs)}, pid ${s.pid}).`;
}

// The missing-files reviews.

export interface Synced { added: number; updated: number }

export const syncedText = (s: Synced, locale?: string): string => `Workspace synced — ${num(s.added, locale)} new / ${num(s.updated, locale)} updated`;

export function keptAllToast(s: Synced, locale?: string): string {
  return s.added === 0 && s.updated === 0 ? 'Kept all missing items' : `${syncedText(s, locale)}. Kept all missing.`;
}

export const itemsWord = (n: number): string => `item${plural(n)}`;

export const movedToast = (n: number, locale?: string): string => `Moved ${num(n, locale)} ${itemsWord(n)} to trash`;

export const shortReviewIntro = (n: number, locale?: string): string =>
  `${num(n, locale)} ${itemsWord(n)} in the workspace no longer exist on disk. Review and confirm which entries to move to the trash.`;

export const longReviewIntro = (n: number, locale?: string): string =>
  `${num(n, locale)} entries in lumora's database point to files that no longer exist on disk. Pick which stale entries to move to lumora's Trash — this only removes the database entry (files on disk are unaffected), and items can be restored from Trash later.`;

export const selectedText = (selected: number, total: number, locale?: string): string => `${num(selected, locale)} / ${num(total, locale)} selected`;

export const moveLabel = (n: number, locale?: string): string => `Move ${num(n, locale)} to trash`;

export const noMatchText = (filter: string): string => `No items match "${filter}".`;

export const selectFilteredLabel = (n: number, locale?: string): string => `Select filtered (${num(n, locale)})`;
