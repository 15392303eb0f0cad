import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule, fakeNative, FakeDisk } from '../../../test/fakeBridge';
import { resetFakeBackend } from '../../../test/fakeBackend';
import { LIBRARY_IMPORT_STORES } from '../../../stores/libraryImportStores';
import { overlayStack } from '../../../stores/overlayStack';
import { userStore } from '../../../stores/userStore';
import { workspaceStore } from '../../../stores/workspaceStore';
import { OverlayHost } from '../../../ui/OverlayHost';
import { TooltipProvider } from '../../../ui/controls';
import type { User, Workspace } from '../../../libs/schema';
import { runLibraryImport } from '../../intake/LibraryImport';
import { SUMMARY_OF } from '../../intake/librarySummary';
import { LibraryImportRows, NOT_EAGLE_TEXT, browseWebCollection } from './LibraryImportRows';
import { webCollectionImportStore } from './webCollectionStore';
import type { WebCollectionDeps } from './webCollection';

vi.mock('../../../platform/invoke', () => fakeInvokeModule());
const picked = vi.hoisted(() => ({ path: null as string | null, options: [] as unknown[] }));
vi.mock('../../../platform/dialog', () => ({ open: async (o: unknown) => { picked.options.push(o); return picked.path; } }));
const toasts = vi.hoisted(() => ({ list: [] as string[] }));
vi.mock('../../../ui/toast', () => {
  const push = (m: unknown) => { toasts.list.push(String(m)); };
  return { toast: { success: push, error: push, neutral: push, dismiss: () => undefined } };
});

const user = { id: 'u1', name: 'Ann' } as unknown as User;
const workspace = { id: 'w1', name: 'Refs', rootPath: '/pics' } as unknown as Workspace;
let disk: FakeDisk;

function renderRows() {
  return render(<TooltipProvider><LibraryImportRows /><OverlayHost /></TooltipProvider>);
}
const browse = (row: string) => fireEvent.click(screen.getByRole('button', { name: `Browse: ${row}` }));

beforeEach(() => {
  disk = new FakeDisk();
  resetFakeBackend(fakeNative(disk));
  toasts.list = [];
  picked.path = null;
  picked.options = [];
  overlayStack.getState().dismissAll();
  for (const s of Object.values(LIBRARY_IMPORT_STORES)) { s.getState().finish(); s.getState().clearPendingSummary(); }
  webCollectionImportStore.getState().finish();
  userStore.getState().setUser(user);
  workspaceStore.getState().setWorkspace(workspace);
  for (const c of ['pause_watching', 'resume_watching', 'add_import_ignore_paths', 'remove_import_ignore_paths', 'db_refresh_workspace_counts']) bridge.on(c, () => null);
  bridge.on('db_get_pipeline_progress', () => ({ phase: 'idle', scanned: 0, inserted: 0 }));
});

describe('Eagle', () => {
  it('a folder without tags.json is refused before any dialog, and nothing is imported', async () => {
    picked.path = '/lib/Refs.library';
    disk.add('/lib/Refs.library/metadata.json', '/lib/Refs.library/images');
    renderRows();
    browse('Import Eagle Library');
    await waitFor(() => expect(toasts.list).toEqual([NOT_EAGLE_TEXT]));
    expect(picked.options).toEqual([expect.objectContaining({ directory: true, title: 'Select Eagle Library Folder' })]);
    expect(overlayStack.getState().overlays).toHaveLength(0);
    expect(bridge.calls.map((c) => c.command)).toEqual([]);
  });

  it('the confirmation: folder name with its path as tooltip, trashed off by default, the first Import wins', async () => {
    picked.path = '/lib/Refs.library';
    disk.add('/lib/Refs.library/metadata.json', '/lib/Refs.library/tags.json', '/lib/Refs.library/images');
    let answer: (v: unknown) => void = () => undefined;
    bridge.on('db_import_eagle_library_streaming', () => new Promise((resolve) => { answer = resolve; }));
    renderRows();
    browse('Import Eagle Library');
    const dialog = await screen.findByTestId('eagle-import-dialog');
    expect(dialog.querySelector('[title="/lib/Refs.library"]')?.textContent).toBe('Refs.library');
    expect(dialog.textContent).toContain('We’ll create a new “Eagle Library” folder in your workspace');
    const trashed = screen.getByRole('switch', { name: 'Include trashed items' });
    expect(trashed.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(trashed);
    const importButton = screen.getByRole('button', { name: 'Import' });
    fireEvent.click(importButton);
    fireEvent.click(importButton);
    await waitFor(() => expect(bridge.callsOf('db_import_eagle_library_streaming')).toHaveLength(1));
    expect(bridge.callsOf('db_import_eagle_library_streaming')[0]).toEqual({
      libraryPath: '/lib/Refs.library', includeTrashed: true, userId: 'u1', workspaceId: 'w1', workspaceRoot: '/pics',
    });
    // The dialog closed; the row says it runs until the import ends.
    expect(screen.queryByTestId('eagle-import-dialog')).toBeNull();
    expect(screen.getByRole('button', { name: 'Importing...' })).toHaveProperty('disabled', true);
    await act(async () => { answer({ imageCount: 1 }); });
    await waitFor(() => expect(LIBRARY_IMPORT_STORES.Eagle.getState().isImporting).toBe(false));
    expect(LIBRARY_IMPORT_STORES.Eagle.getState().pendingSummary).toEqual({ imageCount: 1 });
  });

  it('nothing happens without a user or an open workspace', async () => {
    picked.path = '/lib/Refs.library';
    userStore.getState().setUser(undefined);
    renderRows();
    browse('Import Eagle Library');
    browse('Import Web Collection');
    workspaceStore.getState().setWorkspace(undefined);
    userStore.getState().setUser(user);
    browse('Import PureRef Board');
    await act(async () => { await Promise.resolve(); });
    expect(picked.options).toEqual([]);
  });
});

describe('Allusion', () => {
  it('the peek gives the counts; the reuse switch changes what the dialog promises', async () => {
    picked.path = '/b/backup.json';
    let peeked: (v: unknown) => void = () => undefined;
    bridge.on('db_peek_allusion_backup', () => new Promise((resolve) => { peeked = resolve; }));
    bridge.on('db_import_allusion_backup_streaming', () => ({ imageCount: 0 }));
    renderRows();
    browse('Import Allusion Library');
    await waitFor(() => expect(screen.getByRole('button', { name: 'Checking...' })).toHaveProperty('disabled', true));
    await act(async () => { peeked({ fileCount: 1, tagCount: 12 }); });
    const dialog = await screen.findByTestId('allusion-import-dialog');
    expect(picked.options[0]).toMatchObject({ title: 'Select Allusion Backup File', filters: [{ name: 'Allusion backup', extensions: ['json'] }] });
    expect(dialog.textContent).toContain('We’ll apply this backup’s 12 tags and tag hierarchy to the 1 image it references. Images already inside this workspace are tagged in place;');
    const reuse = screen.getByRole('switch', { name: 'Reuse files already in this workspace' });
    expect(reuse.getAttribute('aria-checked')).toBe('true');
    fireEvent.click(reuse);
    expect(dialog.textContent).toContain('Every image is copied into a new “Allusion Import” folder, even if it already lives in this workspace. Your original files are not modified.');
    fireEvent.click(screen.getByRole('button', { name: 'Import' }));
    await waitFor(() => expect(bridge.callsOf('db_import_allusion_backup_streaming')).toEqual([
      { backupPath: '/b/backup.json', reuseInPlace: false, userId: 'u1', workspaceId: 'w1', workspaceRoot: '/pics' },
    ]));
  });

  it.each([
    ['with its message', 'Unsupported backup version 3', 'Unsupported backup version 3'],
    ['without one', '', 'Not a valid Allusion backup'],
  ])('a failed peek toasts %s and opens nothing', async (_what, message, text) => {
    picked.path = '/b/notes.json';
    bridge.on('db_peek_allusion_backup', () => { throw new Error(message); });
    renderRows();
    browse('Import Allusion Library');
    await waitFor(() => expect(toasts.list).toEqual([text]));
    expect(overlayStack.getState().overlays).toHaveLength(0);
    expect(screen.getByRole('button', { name: 'Browse: Import Allusion Library' })).toHaveProperty('disabled', false);
  });
});

describe('PureRef', () => {
  it('reuse on by default; Cancel closes without importing', async () => {
    picked.path = '/boards/Mood.pur';
    renderRows();
    browse('Import PureRef Board');
    const dialog = await screen.findByTestId('pureref-import-dialog');
    expect(picked.options[0]).toMatchObject({ title: 'Select PureRef Board File', filters: [{ name: 'PureRef board', extensions: ['pur'] }] });
    expect(screen.getByRole('switch', { name: 'Reuse files already in this workspace' }).getAttribute('aria-checked')).toBe('true');
    expect(dialog.textContent).toContain('Images whose source already lives in this workspace are placed from your existing library; the rest are copied into the new folder. Your .pur file is not modified.');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByTestId('pureref-import-dialog')).toBeNull();
    expect(bridge.callsOf('db_import_pureref_streaming')).toEqual([]);
  });
});

describe('an import that fails midway', () => {
  const args = { purFilePath: '/boards/Mood.pur', userId: 'u1', workspaceId: 'w1', workspaceRoot: '/pics', reuseInPlace: true };

  it('keeps a summary of what came in, besides the error toast, and refreshes', async () => {
    let progress: Record<string, unknown> = { phase: 'idle', scanned: 0, inserted: 0 };
    bridge.on('db_get_pipeline_progress', () => progress);
    bridge.on('db_import_pureref_streaming', () => { progress = { phase: 'scanning', scanned: 40, inserted: 17 }; throw new Error('disk full'); });
    await runLibraryImport('PureRef', '/pics', args);
    expect(toasts.list).toEqual(['disk full']);
    const report = LIBRARY_IMPORT_STORES.PureRef.getState().pendingSummary;
    const view = SUMMARY_OF.PureRef(report);
    expect(view.heading).toBe('PureRef Import: Failed');
    expect(view.from).toBe('Imported from “Mood.pur”');
    expect(view.counts).toEqual([{ label: 'Found', value: 40 }, { label: 'Imported', value: 17 }]);
    expect(view.notes).toEqual(['The import stopped: disk full', '17 items came in before it stopped and are kept in your workspace.']);
    expect(bridge.callsOf('db_refresh_workspace_counts')).toEqual([{ workspaceId: 'w1' }]);
    expect(LIBRARY_IMPORT_STORES.PureRef.getState().isImporting).toBe(false);
    // Eagle and Allusion skip what came in on the next run, so they say to run again.
    expect(SUMMARY_OF.Eagle({ ...(report as object), imported: 1 }).notes[1]).toBe(
      '1 item came in before it stopped and is kept in your workspace. Run the import again to finish (already-imported items are skipped).');
  });

  it.each([
    ['nothing came in', { phase: 'idle', scanned: 0, inserted: 0 }, { phase: 'idle', scanned: 0, inserted: 0 }],
    ['the record is the earlier run\u2019s', { phase: 'done', scanned: 9, inserted: 9 }, { phase: 'done', scanned: 9, inserted: 9 }],
  ])('no summary when %s: the toast alone', async (_what, before, after) => {
    let progress: Record<string, unknown> = before;
    bridge.on('db_get_pipeline_progress', () => progress);
    bridge.on('db_import_pureref_streaming', () => { progress = after; throw new Error(''); });
    await runLibraryImport('PureRef', '/pics', args);
    expect(toasts.list).toEqual(['PureRef import failed']);
    expect(LIBRARY_IMPORT_STORES.PureRef.getState().pendingSummary).toBeNull();
  });
});

describe('web collection', () => {
  const deps = (over: Partial<WebCollectionDeps> = {}): WebCollectionDeps => ({
    exists: async (p) => ['/c/collection_metadata.json', '/c/image_metadata.json', '/c/i1.png', '/c/i2.png'].includes(p),
    readText: async (p) => (p.endsWith('collection_metadata.json') ? '{"name":"Web"}' : '[{"id":"i1","fileType":"png"},{"id":"../i2","fileType":"png"}]'),
    mkdir: async () => undefined, copyFile: async () => undefined, freeNames: async (names) => names, fileFacts: async () => ({ size: 1, width: 1, height: 1 }),
    listTags: async () => [], createTag: async () => ({ id: 't' }), createDirectory: async () => undefined,
    createImage: async () => undefined, newId: () => 'id', guarded: async (_r, _e, task) => task(), finish: async () => undefined,
    ...over,
  });

  it('shows progress and "Importing..." while it runs, then the result toast', async () => {
    picked.path = '/c';
    let release: () => void = () => undefined;
    const gate = new Promise<void>((resolve) => { release = resolve; });
    renderRows();
    const run = browseWebCollection(async () => deps({ copyFile: () => gate }));
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe('Importing images... (1 / 2)'));
    expect(screen.getAllByRole('button', { name: 'Importing...' })).toHaveLength(1);
    await act(async () => { release(); await run; });
    expect(picked.options[0]).toMatchObject({ directory: true, title: 'Select Lumora Web Collection Folder' });
    expect(toasts.list).toEqual(['Imported "Web": 1 images imported, 1 skipped']);
    expect(screen.queryByRole('status')).toBeNull();
    expect(screen.getByRole('button', { name: 'Browse: Import Web Collection' })).toHaveProperty('disabled', false);
  });

  it('a folder without metadata fails with its text', async () => {
    picked.path = '/empty';
    await browseWebCollection(async () => deps({ exists: async () => false }));
    expect(toasts.list).toEqual(['No valid metadata files found. Expected collection_metadata.json/csv and image_metadata.json/csv.']);
    expect(webCollectionImportStore.getState().isImporting).toBe(false);
  });
});
