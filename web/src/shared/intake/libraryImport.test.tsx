import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule, fakeNative, FakeDisk } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { bindNative } from '../../libs/native';
import { DEFAULT_PROGRESS } from '../pipeline/pipelineProgress';
import { LIBRARY_IMPORT_STORES, eagleImportStore, purerefImportStore } from '../../stores/libraryImportStores';
import { overlayStack } from '../../stores/overlayStack';
import { OverlayHost } from '../../ui/OverlayHost';
import { TooltipProvider } from '../../ui/controls';
import { LibraryImportCard, runLibraryImport, useLibrarySummaryRelease } from './LibraryImport';
import { allusionSummary, eagleReportText, eagleSummary, libraryCardText, purerefSummary } from './librarySummary';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
const toasts = vi.hoisted(() => ({ list: [] as string[] }));
vi.mock('../../ui/toast', () => {
  const push = (m: unknown) => { toasts.list.push(String(m)); };
  return { toast: { success: push, error: push, neutral: push, dismiss: () => undefined } };
});

const eagle = (over: Record<string, unknown> = {}) => ({
  libraryName: 'Refs.library', importedFolderRootName: 'Eagle Library', importedFolderRootId: 'f1', importedFolderRootPath: '/Eagle Library',
  discovered: 1200, imageCount: 1180, folderCount: 12, tagsCreated: 40, skippedTrashed: 3, skippedUnsupported: 2, skippedMissing: 1,
  skippedAlreadyImported: 0, skippedDuplicatePath: 0, regexRejected: 0, unreadable: 0, errored: 0, unaccounted: 0, cancelled: false,
  multiPlacedCount: 0, lockedFolderCount: 0,
  failedItems: [
    { eagleId: 'E1', reason: 'unsupported', path: '/lib/images/E1.info/a.psd', message: 'unsupported extension' },
    { eagleId: 'E2', reason: 'missing', path: '', message: 'file gone' },
  ],
  ...over,
});

beforeEach(() => {
  resetFakeBackend();
  toasts.list = [];
  overlayStack.getState().dismissAll();
  for (const s of Object.values(LIBRARY_IMPORT_STORES)) { s.getState().finish(); s.getState().clearPendingSummary(); }
  for (const c of ['pause_watching', 'resume_watching', 'add_import_ignore_paths', 'remove_import_ignore_paths', 'db_refresh_workspace_counts']) bridge.on(c, () => null);
  bindNative(fakeNative(new FakeDisk()));
});

describe('library import card text', () => {
  it.each([
    [null, 'Reading Eagle library...', 'Preparing...', null],
    [{ phase: 'idle', scanned: 0 }, 'Reading Eagle library...', 'Preparing...', null],
    [{ phase: 'idle', scanned: 10, inserted: 4 }, 'Importing Eagle library...', '└ 4 of ~10 imported', 0.4],
    [{ phase: 'scanning', scanned: 0, inserted: 0 }, 'Importing Eagle library...', '└ 0 of ~0 imported', 0],
    [{ phase: 'scanning', scanned: 3, inserted: 9 }, 'Importing Eagle library...', '└ 9 of ~3 imported', 1],
    [{ phase: 'thumbs', thumbsDone: 1500, thumbsTotal: 6000 }, 'Generating thumbnails...', '└ 1,500 of ~6,000 thumbnails processed', 0.25],
    [{ phase: 'done' }, 'Reading Eagle library...', 'Preparing...', null],
  ])('%j', (p, title, line, fraction) => {
    const text = libraryCardText('Eagle', p === null ? null : { ...DEFAULT_PROGRESS, ...p });
    expect(text).toMatchObject({ title, line, fraction });
  });
});

describe('summaries', () => {
  it('Eagle: counts, skipped list, failures with badges, extras', () => {
    const v = eagleSummary(eagle({ skippedTrashed: 3, regexRejected: 1, multiPlacedCount: 2, lockedFolderCount: 1 }));
    expect(v.heading).toBe('Eagle Import: Complete');
    expect(v.from).toBe('Imported from “Refs.library” into “Eagle Library”');
    expect(v.counts.map((c) => [c.label, c.value])).toEqual([['Found', 1200], ['Imported', 1180], ['Folders', 12], ['Tags', 40]]);
    expect(v.listLines).toEqual(['· 3 trashed items', "· 1 entries that weren't Eagle items"]);
    expect(v.failures?.title).toBe('Couldn’t import (3)');
    expect(v.failures?.items).toEqual([
      { reason: 'Unsupported', name: 'a.psd', path: '/lib/images/E1.info/a.psd' },
      { reason: 'Missing', name: 'E2', path: 'E2' },
    ]);
    expect(v.failures?.more).toBe(1);
    expect(v.notes).toEqual([
      '2 item(s) lived in multiple Eagle folders and were placed in their first one. Multi-folder placement is on the way.',
      '1 password-protected folder(s) were imported with the lock removed (lumora has no access-gating equivalent).',
    ]);
  });

  it('Eagle: already imported, cancelled and unaccounted states', () => {
    const already = eagleSummary(eagle({ imageCount: 0, skippedAlreadyImported: 1200, failedItems: [], skippedUnsupported: 0, skippedMissing: 0 }));
    expect(already.heading).toBe('Eagle Import: Already imported');
    expect(already.notes).toEqual(['Everything in this library is already imported. Nothing new was added.']);
    expect(already.failures).toBeNull();
    expect(already.listLines).toContain('· 1,200 already imported');
    expect(eagleSummary(eagle({ cancelled: true, unaccounted: 5 })).notes[0]).toBe('Import cancelled.');
    expect(eagleSummary(eagle({ cancelled: true })).heading).toBe('Eagle Import: Cancelled');
    expect(eagleSummary(eagle({ unaccounted: 5 })).notes[0])
      .toBe('5 item(s) were not imported. Run the import again to finish (already-imported items are skipped).');
    // No destination folder known: no " into" and no folder button.
    const bare = eagleSummary(eagle({ importedFolderRootName: '', importedFolderRootId: '' }));
    expect(bare.from).toBe('Imported from “Refs.library”');
    expect(bare.folder).toBeNull();
  });

  it('names what was not carried over, kind by kind, and the first skipped files', () => {
    const e = eagleSummary({ libraryName: 'Refs.library', imageCount: 3, notCarriedOver: { tagGroups: 2, smartFolders: 1, quickAccess: 2 } });
    expect(e.notCarried).toEqual({ title: 'Not carried over', lines: ['· 2 tag groups', '· 1 smart folder', '· 2 quick-access entries'] });
    expect(eagleSummary({ imageCount: 1, notCarriedOver: { tagGroups: 0, smartFolders: 0, quickAccess: 0 } }).notCarried).toBeNull();
    const names = Array.from({ length: 25 }, (_, i) => `layer${i}.psd`);
    const a = allusionSummary({
      imageCount: 2, skippedUnsupported: 25, undatedFiles: 1,
      notCarriedOver: { hiddenTags: 0, savedSearches: 1, unsupportedFormats: { psd: 25 }, unsupportedFiles: names },
    });
    expect(a.notCarried?.lines).toEqual([
      '· 1 saved search',
      `· 25 files of an unsupported format: ${names.slice(0, 20).join(', ')} and 5 more`,
      '· 1 date that couldn’t be read (dated by the import)',
    ]);
    const one = allusionSummary({ imageCount: 1, skippedUnsupported: 1, notCarriedOver: { unsupportedFiles: ['x.psd'] } });
    expect(one.notCarried?.lines).toEqual(['· 1 file of an unsupported format: x.psd']);
  });

  it('Allusion: reuse notes, the already-imported rule counts reused images, errors capped at ten', () => {
    const base = { libraryName: 'backup.json', importedFolderRootName: 'Allusion Import', importedFolderRootId: 'a1', discovered: 20, folderCount: 2, tagsCreated: 3, skippedAlreadyImported: 4 };
    const errors = Array.from({ length: 12 }, (_, i) => ({ fileId: `F${i}`, message: 'unreadable' }));
    const v = allusionSummary({ ...base, imageCount: 1, reusedInPlace: 1, errors });
    expect(v.heading).toBe('Allusion Import: Complete');
    expect(v.notes).toEqual(['1 image was already in this workspace and tagged in place; 1 new file copied in.']);
    expect(v.errors?.title).toBe('Errors (12)');
    expect(v.errors?.lines).toHaveLength(10);
    expect(v.errors?.lines[0]).toBe('▸ F0: unreadable');
    expect(v.errors?.more).toBe(2);
    expect(allusionSummary({ ...base, imageCount: 0, reusedInPlace: 7 }).notes)
      .toEqual(['7 images were already in this workspace and tagged in place (no duplicates copied).']);
    const already = allusionSummary({ ...base, imageCount: 0, reusedInPlace: 0 });
    expect(already.heading).toBe('Allusion Import: Already imported');
    expect(already.notes).toEqual(['Everything in this backup is already imported. Nothing new was added.']);
    const skipped = allusionSummary({
      ...base, imageCount: 0, reusedInPlace: 0, skippedUnsupported: 2, skippedMissing: 1, unreadable: 1,
      notCarriedOver: { unsupportedFiles: ['a.psd', 'b.psd'] },
    });
    expect(skipped.listLines).toEqual(['· 4 already imported', '· 1 missing source file', '· 1 unreadable entries']);
    // Each unsupported file is told once in the whole summary.
    const told = [...skipped.listLines, ...(skipped.notCarried?.lines ?? [])];
    expect(told.filter((line) => line.includes('unsupported format'))).toEqual(['· 2 files of an unsupported format: a.psd, b.psd']);
  });

  it('PureRef: images count reused ones, singular details, no-source note, canvas', () => {
    const v = purerefSummary({
      boardName: 'Moodboard', folderRootId: 'p1', folderRootName: 'Moodboard', folderRootPath: '/Moodboard', canvasFileId: 'c1', canvasFileName: 'Moodboard.lumora-canvas',
      discovered: 9, imported: 5, reusedInPlace: 2, downloadedFromWeb: 1, skippedDuplicateImage: 1, flaggedNoSource: 1, notes: 3, drawings: 1, groups: 2, errors: ['x.png: bad'],
    });
    expect(v.heading).toBe('PureRef Import: Complete');
    expect(v.counts.map((c) => [c.label, c.value])).toEqual([['Images', 7], ['Notes', 3], ['Groups', 2], ['Found', 9]]);
    expect(v.listLines).toEqual([
      '· 2 placed from your library (not duplicated)', '· 1 downloaded from the web', '· 1 drawing recreated', '· 1 duplicate image skipped',
    ]);
    // The one picture that could not be placed is the refused one, told by name under the errors.
    expect(v.notes).toEqual([]);
    expect(v.errors?.lines).toEqual(['▸ x.png: bad']);
    expect(purerefSummary({ flaggedNoSource: 1, errors: [] }).notes)
      .toEqual(['1 image couldn’t be recovered — pasted from the clipboard with no source file.']);
    expect(v.canvas).toEqual({ id: 'c1', name: 'Moodboard.lumora-canvas', folderPath: '/Moodboard' });
  });

  it('PureRef: found counts pictures, repeats and missing linked files are told, one is singular', () => {
    const v = purerefSummary({
      boardName: 'Moodboard', folderRootId: 'p1', folderRootName: 'Moodboard', canvasFileId: 'c1', canvasFileName: 'Moodboard.lumora-canvas',
      discovered: 6, distinctImages: 6 - 1, imported: 3, reusedInPlace: 0, flaggedNoSource: 2, notes: 1, drawings: 0, groups: 1, errors: [],
      missingSources: ['D:\\refs\\Sunset.png', '/home/a/Sea.jpg'],
    });
    expect(v.counts.map((c) => [c.label, c.value])).toEqual([['Images', 3], ['Note', 1], ['Group', 1], ['Found', 5]]);
    expect(v.notes).toEqual([
      'The board shows 5 pictures in 6 places: 1 place repeats a picture, and each picture was imported once.',
      '2 linked pictures weren’t found: Sunset.png, Sea.jpg. A grey frame with the file’s name keeps each one’s place on the canvas.',
    ]);
    const one = purerefSummary({ discovered: 1, distinctImages: 1, imported: 1, notes: 0, groups: 0, missingSources: [] });
    expect(one.counts.map((c) => c.label)).toEqual(['Image', 'Notes', 'Groups', 'Found']);
    expect(one.notes).toEqual([]);
  });

  it('Allusion: tags count what the confirmation counted, a merge says what it keeps, a hidden tag is not called left out', () => {
    const v = allusionSummary({ libraryName: 'b.json', discovered: 3, imageCount: 3, folderCount: 1, tagsCreated: 8, tagsMerged: 1, notCarriedOver: { hiddenTags: 1 } });
    expect(v.counts.map((c) => [c.label, c.value])).toEqual([['Found', 3], ['Imported', 3], ['Folder', 1], ['Tags', 9]]);
    expect(v.notes).toEqual(['1 tag has the name of a tag already in this workspace and was merged into it; the existing tag keeps its colour.']);
    expect(v.notCarried?.lines).toEqual(['· 1 tag’s “hidden” setting (the tag is imported and shown)']);
  });

  it('Eagle report text lists non-zero counts and every failure, then what was not listed', () => {
    const text = eagleReportText(eagle());
    expect(text.split('\n')).toEqual([
      'Eagle import — Refs.library',
      'Found 1200, imported 1180, folders 12, tags 40',
      'Unsupported format: 2', 'Missing source file: 1', 'Trashed (skipped): 3',
      '', "Items that couldn't be imported:",
      '- [unsupported] /lib/images/E1.info/a.psd — unsupported extension',
      '- [missing] E2 — file gone',
      '...and 1 more not listed',
    ]);
    expect(eagleReportText(eagle({ failedItems: [], skippedUnsupported: 0, skippedMissing: 0, skippedTrashed: 0 })).split('\n')).toHaveLength(2);
  });
});

function Where() {
  const loc = useLocation();
  return <span data-testid="where">{loc.search}</span>;
}

function Released({ idle }: { idle: boolean }) {
  useLibrarySummaryRelease(idle);
  return null;
}

const host = (idle: boolean) => (
  <TooltipProvider><MemoryRouter><Released idle={idle} /><OverlayHost /><Where /></MemoryRouter></TooltipProvider>
);

describe('running an import and its summary', () => {
  it('keeps the report until idle, shows it once, and "Open imported folder" goes to the folder', async () => {
    bridge.on('db_import_eagle_library_streaming', () => eagle());
    await runLibraryImport('Eagle', '/pics', { libraryPath: '/x/Refs.library', includeTrashed: false, userId: 'u1', workspaceId: 'w1', workspaceRoot: '/pics' });
    expect(eagleImportStore.getState().isImporting).toBe(false);
    expect(bridge.callsOf('db_refresh_workspace_counts')).toHaveLength(1);
    const { rerender } = render(host(false));
    expect(screen.queryByTestId('library-summary')).toBeNull();
    rerender(host(true));
    expect(await screen.findByRole('heading', { name: 'Eagle Import: Complete' })).toBeInTheDocument();
    expect(eagleImportStore.getState().pendingSummary).toBeNull();
    expect(screen.getByText('Couldn’t import (3)')).toBeInTheDocument();
    expect(screen.getByText('and 1 more not listed — use Copy report for the full list.')).toBeInTheDocument();
    expect(screen.getByText('a.psd')).toHaveAttribute('title', '/lib/images/E1.info/a.psd');
    fireEvent.click(screen.getByRole('button', { name: 'Open imported folder' }));
    await waitFor(() => expect(screen.queryByTestId('library-summary')).toBeNull());
    expect(new URLSearchParams(screen.getByTestId('where').textContent!).get('path')).toBe('/Eagle Library');
    expect(overlayStack.getState().overlays).toHaveLength(0);
  });

  it('a failed import toasts its text, still refreshes and finishes; PureRef offers "Open canvas"', async () => {
    bridge.on('db_import_allusion_backup_streaming', () => { throw 'This Dexie backup isn\'t from Allusion.'; });
    await runLibraryImport('Allusion', '/pics', { backupPath: '/b.json', userId: 'u1', workspaceId: 'w1', workspaceRoot: '/pics', reuseInPlace: true });
    expect(toasts.list).toEqual(["This Dexie backup isn't from Allusion."]);
    expect(LIBRARY_IMPORT_STORES.Allusion.getState()).toMatchObject({ isImporting: false, pendingSummary: null });
    expect(bridge.callsOf('db_refresh_workspace_counts')).toHaveLength(1);

    act(() => { purerefImportStore.getState().setPendingSummary({ boardName: 'B', folderRootId: 'p', folderRootName: 'B', folderRootPath: '/B', canvasFileId: 'c', canvasFileName: 'B.lumora-canvas' }); });
    render(host(true));
    fireEvent.click(await screen.findByRole('button', { name: 'Open canvas' }));
    const q = new URLSearchParams(screen.getByTestId('where').textContent!);
    expect([q.get('path'), q.get('id'), q.get('kind')]).toEqual(['/B/B.lumora-canvas', 'c', 'canvas']);
  });

  it('Copy report writes the report and toasts; a refused clipboard says so', async () => {
    const writes: string[] = [];
    let refuse = false;
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (t: string) => { if (refuse) throw new Error('denied'); writes.push(t); } } });
    act(() => { eagleImportStore.getState().setPendingSummary(eagle()); });
    render(host(true));
    fireEvent.click(await screen.findByRole('button', { name: 'Copy report' }));
    await waitFor(() => expect(toasts.list).toEqual(['Report copied to clipboard']));
    expect(writes[0]).toContain('Eagle import — Refs.library');
    refuse = true;
    fireEvent.click(screen.getByRole('button', { name: 'Copy report' }));
    await waitFor(() => expect(toasts.list).toContain("Couldn't copy the report"));
  });

  it('the card polls progress and cancels once', async () => {
    bridge.on('db_get_pipeline_progress', () => ({ phase: 'scanning', scanned: 10, inserted: 4 }));
    bridge.on('db_cancel_pipeline', () => null);
    render(<TooltipProvider><LibraryImportCard source="PureRef" /></TooltipProvider>);
    expect(await screen.findByText('Importing PureRef library...')).toBeInTheDocument();
    expect(screen.getByText('└ 4 of ~10 imported')).toBeInTheDocument();
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    fireEvent.click(cancel);
    fireEvent.click(cancel);
    expect(await screen.findByRole('button', { name: 'Cancelling...' })).toBeDisabled();
    expect(bridge.callsOf('db_cancel_pipeline')).toHaveLength(1);
  });
});
