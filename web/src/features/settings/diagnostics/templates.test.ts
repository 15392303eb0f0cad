import { describe, expect, it } from 'vitest';
import {
  backfillToast, counted, dedupeText, groupDedupeText, keptAllToast, longReviewIntro, migrationWarningsText, moveLabel, movedToast,
  orphanDetectToast, parentOrphanText, parentRepairToast, recoveryLastRunText, recoveryToast, selectedText, shortReviewIntro,
} from './templates';

const EN = 'en-US';

describe('counts in the texts', () => {
  it.each([
    [0, 'rows'], [1, 'row'], [2, 'rows'], [1000, 'rows'],
  ])('%i takes "%s"', (n, word) => {
    expect(counted(n, 'row', 's', EN)).toBe(`${n.toLocaleString(EN)} ${word}`);
  });

  it('uses "es" where the word asks for it, and the locale\'s separators', () => {
    expect(backfillToast({ linksInserted: 1, canvasesScanned: 1 }, EN)).toBe('Backfilled 1 placed-in-canvas link across 1 canvas');
    expect(backfillToast({ linksInserted: 12345, canvasesScanned: 2 }, EN)).toBe('Backfilled 12,345 placed-in-canvas links across 2 canvases');
    expect(backfillToast({ linksInserted: 0, canvasesScanned: 0 }, EN)).toBe('No canvases found to backfill');
    expect(moveLabel(20000, EN)).toBe('Move 20,000 to trash');
    expect(moveLabel(20000, 'de-DE')).toBe('Move 20.000 to trash');
    expect(selectedText(1234, 20000, EN)).toBe('1,234 / 20,000 selected');
  });

  it('words the moves and the reviews by their count', () => {
    expect(movedToast(1, EN)).toBe('Moved 1 item to trash');
    expect(movedToast(2500, EN)).toBe('Moved 2,500 items to trash');
    expect(shortReviewIntro(1, EN)).toBe('1 item in the workspace no longer exist on disk. Review and confirm which entries to move to the trash.');
    expect(shortReviewIntro(3, EN)).toMatch(/^3 items in the workspace/);
    expect(longReviewIntro(20000, EN)).toMatch(/^20,000 entries in lumora's database point to files/);
  });

  it('keeps all with or without a sync to tell', () => {
    expect(keptAllToast({ added: 0, updated: 0 })).toBe('Kept all missing items');
    expect(keptAllToast({ added: 2, updated: 1 }, EN)).toBe('Workspace synced — 2 new / 1 updated. Kept all missing.');
  });
});

describe('the repair reports', () => {
  it('tells the migration warnings', () => {
    expect(migrationWarningsText([])).toBe('All migrations applied cleanly.');
    expect(migrationWarningsText([{ version: 7 }], EN)).toMatch(/^1 migration applied with a divergent checksum \(V7\)\. This usually means/);
    expect(migrationWarningsText([{ version: 7 }, { version: 12 }], EN)).toMatch(/^2 migrations applied with a divergent checksum \(V7, V12\)\./);
  });

  it.each([
    [false, null, 'Open a workspace to see its dedupe status.'],
    [true, null, 'Run state unknown — open the workspace once for the report to populate.'],
    [true, { groupCount: 0, removedRowCount: 0, auditLogPath: null }, 'No duplicates found in this workspace on the most recent open.'],
    [true, { groupCount: 1, removedRowCount: 1, auditLogPath: null }, 'Removed 1 duplicate row across 1 group during'],
    [true, { groupCount: 3, removedRowCount: 1500, auditLogPath: null }, 'Removed 1,500 duplicate rows across 3 groups during'],
  ] as const)('dedupe: open %s, report %j', (open, report, text) => {
    expect(dedupeText(open, report, EN).startsWith(text)).toBe(true);
  });

  it.each([
    [false, null, 'Open a workspace to scan for parent-folder orphans.'],
    [true, null, 'Click Repair parent links to scan this workspace.'],
    [true, { orphanCount: 0, healedCount: 0, unhealableCount: 0, auditLogPath: null }, 'No parent-folder orphans found in this workspace.'],
    [true, { orphanCount: 1, healedCount: 1, unhealableCount: 0, auditLogPath: null }, 'Reattached 1 row that pointed at a deleted folder. These rows had been hidden'],
    [true, { orphanCount: 5, healedCount: 3, unhealableCount: 2, auditLogPath: null }, 'Reattached 3 rows that pointed at a deleted folder. 2 rows could not be reattached because'],
    [true, { orphanCount: 2, healedCount: 1, unhealableCount: 1, auditLogPath: null }, 'Reattached 1 row that pointed at a deleted folder. 1 row could not be reattached'],
  ] as const)('parent orphans: open %s, report %j', (open, report, text) => {
    expect(parentOrphanText(open, report, EN).startsWith(text)).toBe(true);
  });

  it('toasts the parent repair by what it healed', () => {
    expect(parentRepairToast({ orphanCount: 4, healedCount: 4, unhealableCount: 0, auditLogPath: null })).toEqual({ kind: 'success', text: 'Reattached 4 rows' });
    expect(parentRepairToast({ orphanCount: 0, healedCount: 0, unhealableCount: 0, auditLogPath: null })).toEqual({ kind: 'success', text: 'No parent-folder orphans found' });
    expect(parentRepairToast({ orphanCount: 1, healedCount: 0, unhealableCount: 1, auditLogPath: null })).toEqual({ kind: 'error', text: 'Found 1 orphan but could not reattach any — see audit log' });
  });

  it('tells the group dedupe', () => {
    expect(groupDedupeText(true, { softDeletedLinkCount: 0, droppedContainerCount: 0, auditLogPath: null })).toBe('No multi-group memberships found in this workspace on the most recent V16 run.');
    expect(groupDedupeText(true, { softDeletedLinkCount: 1, droppedContainerCount: 2, auditLogPath: null }, EN))
      .toMatch(/^Removed 1 duplicate member-of link and dropped 2 empty containers during the V16 migration\./);
  });

  it('tells the tag recovery, listing only the kinds it brought back', () => {
    const report = { backupPath: '/d/.backups/b.json', recovered: [['tag', 1], ['creator', 0], ['tagHierarchy', 2]] as Array<[string, number]> };
    expect(recoveryToast(report)).toEqual({ kind: 'success', text: 'Recovered 1 tag, 2 tagHierarchys' });
    expect(recoveryLastRunText(report)).toBe('Last run: 1 tag, 0 creator, 2 tagHierarchy (backup: /d/.backups/b.json)');
    expect(recoveryToast({ backupPath: '/b.json', recovered: [['tag', 0]] })).toEqual({ kind: 'success', text: 'Already up to date — nothing was missing' });
    expect(recoveryToast({ backupPath: null, recovered: [] })).toEqual({ kind: 'error', text: 'No JSON backup found for this workspace' });
    expect(recoveryLastRunText({ backupPath: null, recovered: [] })).toBe('Last run: no backup found.');
  });

  it('toasts the orphan detection only when the prompt told nothing', () => {
    expect(orphanDetectToast({ status: 'skipped', autoMerged: [], userMerged: [], skipped: [] })).toBe('Detection already running — see the result toast');
    expect(orphanDetectToast({ status: 'ran', autoMerged: [], userMerged: [], skipped: [] })).toBe('No orphan workspace data found');
    expect(orphanDetectToast({ status: 'ran', autoMerged: [{}], userMerged: [], skipped: [] })).toBe('Auto-merged 1 empty orphan workspace');
    expect(orphanDetectToast({ status: 'ran', autoMerged: [{}, {}], userMerged: [], skipped: [] })).toBe('Auto-merged 2 empty orphan workspaces');
    expect(orphanDetectToast({ status: 'ran', autoMerged: [{}], userMerged: ['w'], skipped: [] })).toBeNull();
  });
});
