import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule, fakeNative, FakeDisk } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import type { Workspace } from '../../libs/schema';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { droppedImageUrl, importDropped, importDroppedFiles, importDroppedUrl, isLocalUrl, setImportDialogOpener } from '../../shared/intake/dropIntake';
import { importFiles, importSummaryText, readStagedFiles, type ImportResult } from '../../shared/intake/importing';
import { applyStagedEdit, stagedFieldStates } from './stagedEditor';
import { classifyPaths, importStagingStore, IMPORT_MODE_KEY, type StagedFile } from '../../shared/intake/staging';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
const toasts = vi.hoisted(() => ({ list: [] as string[] }));
vi.mock('../../ui/toast', () => {
  const push = (m: unknown) => { toasts.list.push(String(m)); };
  return { toast: { success: push, error: push, neutral: push, errorPersistent: push, dismiss: () => undefined } };
});

const WS = 'ws1';
const OWN_NAMES: Record<string, string> = { 'lumora-db.sqlite-wal': 'image_0f1e', '.lumora-relocate-finish.json': 'image_9a8b.json' };
const ROOT = '/lib';
let disk: FakeDisk;
let rows: Map<string, Record<string, unknown>>;

function staged(name: string, extra: Partial<StagedFile> = {}): StagedFile {
  return { id: `id-${name}`, name, extension: name.split('.').pop()!, sourcePath: `/src/${name}`, previewUrl: `/original/${name}`, width: 10, height: 20, sizeInBytes: 5, ...extra };
}

function backend(): void {
  for (const c of ['pause_watching', 'resume_watching', 'add_import_ignore_paths', 'remove_import_ignore_paths', 'db_refresh_workspace_counts', 'db_process_thumbnails_streaming']) {
    bridge.on(c, () => null);
  }
  bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null);
  bridge.on('db_get_one_by_id', ({ id }) => rows.get(id as string) ?? null);
  bridge.on('db_get_one_directory', ({ id }) => rows.get(id as string) ?? null);
  bridge.on('db_get_many_any', () => []).on('db_get_many_directory', () => []);
  bridge.on('db_create_one_image', ({ entity }) => {
    const e = entity as Record<string, unknown>;
    if (e.name === 'bad-row.png') throw 'row refused';
    rows.set(e.id as string, e);
    return e;
  });
  bridge.on('db_extract_image_metadata', () => null);
  // The back end's free names: lumora's own names give way to a fallback.
  bridge.on('outside_file_names', ({ names }) => (names as string[]).map((n) => OWN_NAMES[n] ?? n));
  bridge.on('get_file_metadata', ({ path }) => {
    if (String(path).includes('unreadable')) throw 'permission denied';
    return { name: String(path).split('/').pop(), extension: String(path).split('.').pop(), size: 7, width: 30, height: 40 };
  });
}

const request = (files: StagedFile[], extra = {}) => ({
  files, destinationPath: '/in', destinationFolderId: null, destinationRootId: null, userId: 'u1', workspaceId: WS, workspaceRoot: ROOT,
  metadata: {}, fileMetadata: {}, ...extra,
});

beforeEach(() => {
  rows = new Map([['u1', { id: 'u1', kind: 'user', preferences: {} }]]);
  disk = new FakeDisk().add(ROOT, '/src/a.png', '/src/b.jpg', '/src/c.png');
  resetFakeBackend(fakeNative(disk));
  backend();
  toasts.list.length = 0;
  importStagingStore.getState().reset();
  workspaceStore.setState({ workspace: { id: WS, rootPath: ROOT, roots: null } as unknown as Workspace, frontendPhase: null, pipelineLockCount: 0 });
  userStore.setState({ user: { id: 'u1', preferences: {} } as never });
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

describe('paths and URLs', () => {
  it('classifies by extension, case-insensitively', () => {
    expect(classifyPaths(['/a/x.PNG', '/a/y.txt', '/a/z.heic', '/a/noext', '/a/w.CR3'])).toEqual({
      supported: ['/a/x.PNG', '/a/z.heic', '/a/w.CR3'], skipped: ['/a/y.txt', '/a/noext'],
    });
  });

  it.each([
    ['http://localhost/a.png', true], ['http://foo.localhost/a.png', true], ['http://intranet/a.png', true], ['not a url', true],
    ['http://127.0.0.1/a.png', true], ['http://10.1.2.3/a.png', true], ['http://192.168.0.9/a.png', true], ['http://172.20.0.1/a.png', true],
    ['http://169.254.169.254/latest', true], ['http://0.0.0.0/', true], ['http://[::1]/a.png', true], ['http://[fe80::1]/a.png', true],
    ['http://[fd00::5]/a.png', true], ['http://[::ffff:127.0.0.1]/a.png', true], ['http://2130706433/a.png', true],
    ['https://example.com/a.png', false], ['https://8.8.8.8/a.png', false], ['http://172.32.0.1/a.png', false], ['http://[2001:db8::1]/x', false],
  ])('isLocalUrl(%s) is %s', (url, local) => {
    expect(isLocalUrl(url)).toBe(local);
  });

  it('takes the first web <img src> of a page drag, then the URI list, then the text', () => {
    const data = (d: Record<string, string>) => ({ getData: (t: string) => d[t] ?? '' });
    expect(droppedImageUrl(data({ 'text/html': `<img data-src="x" src='https://a.com/i.png?x=1&amp;y=2'>` }))).toBe('https://a.com/i.png?x=1&y=2');
    expect(droppedImageUrl(data({ 'text/html': '<img src="/original/%2Fa.png">', 'text/uri-list': '# c\n\nhttps://b.com/j.jpg' }))).toBe('https://b.com/j.jpg');
    expect(droppedImageUrl(data({ 'text/plain': 'https://c.com/k.webp' }))).toBe('https://c.com/k.webp');
    expect(droppedImageUrl(data({ 'text/plain': 'file:///etc/passwd' }))).toBeNull();
    expect(droppedImageUrl(data({ 'text/uri-list': 'http://asset.localhost/x.png' }))).toBeNull();
  });
});

describe('staging store', () => {
  it('keeps one entry per source path, seeds source fields and returns to the drop zone when emptied', () => {
    const s = importStagingStore.getState();
    s.addFiles([staged('a.png', { sourceUrl: 'https://x.com/a.png', sourceName: 'x.com' })]);
    s.addFiles([staged('a.png', { id: 'other' }), staged('b.jpg')]);
    const now = importStagingStore.getState();
    expect(now.stagedFiles.map((f) => f.id)).toEqual(['id-a.png', 'id-b.jpg']);
    expect(now.fileMetadata['id-a.png']).toEqual({ sourceUrl: 'https://x.com/a.png', sourceName: 'x.com' });
    expect(now.phase).toBe('staging');
    now.removeFiles(['id-a.png', 'id-b.jpg']);
    expect(importStagingStore.getState()).toMatchObject({ phase: 'dropzone', fileMetadata: {} });
  });

  it('reads the import mode from storage, anything but "move" as copy', () => {
    localStorage.setItem(IMPORT_MODE_KEY, 'weird');
    importStagingStore.getState().reset();
    expect(importStagingStore.getState().importMode).toBe('copy');
    importStagingStore.getState().setImportMode('move');
    importStagingStore.getState().reset();
    expect(importStagingStore.getState().importMode).toBe('move');
    localStorage.removeItem(IMPORT_MODE_KEY);
  });

  it('reads files in batches and reports each failure with its reason', async () => {
    const progress: number[] = [];
    const paths = Array.from({ length: 45 }, (_, i) => `/src/${i === 7 ? 'unreadable' : 'f' + i}.png`);
    const { files, errors } = await readStagedFiles(paths, (done) => progress.push(done));
    expect(files).toHaveLength(44);
    expect(errors).toEqual(['unreadable.png: permission denied']);
    expect(progress).toEqual([20, 40, 45]);
    expect(files[0]).toMatchObject({ name: 'f0.png', width: 30, height: 40, sizeInBytes: 7 });
  });
});

describe('staged metadata', () => {
  beforeEach(() => importStagingStore.getState().addFiles([staged('a.png'), staged('b.jpg'), staged('c.png')]));

  it('without a selection writes shared fields, and tags per file', () => {
    importStagingStore.getState().updateFileMetadataField(['id-a.png'], 'contentTags', '["t1"]');
    applyStagedEdit({ pending: { rating: 4, contentTags: '["t2"]' }, touched: new Set(['rating', 'contentTags']), mode: 'add', clearAllTags: false }, []);
    const s = importStagingStore.getState();
    expect(s.metadata).toEqual({ rating: 4 });
    expect(JSON.parse(String(s.fileMetadata['id-a.png']!.contentTags))).toEqual(['t1', 't2']);
    expect(JSON.parse(String(s.fileMetadata['id-c.png']!.contentTags))).toEqual(['t2']);
    expect(stagedFieldStates(s, []).rating).toEqual({ type: 'common', value: 4 });
    expect(stagedFieldStates(s, ['id-a.png', 'id-b.jpg']).contentTags).toEqual({ type: 'mixed' });
  });

  it('with a selection writes only the selected files; remove-all empties their tags', () => {
    applyStagedEdit({ pending: { creator: 'Ann' }, touched: new Set(['creator']), mode: 'add', clearAllTags: true }, ['id-b.jpg']);
    const s = importStagingStore.getState();
    expect(s.metadata).toEqual({});
    expect(s.fileMetadata['id-b.jpg']).toEqual({ creator: 'Ann', contentTags: '[]' });
    expect(s.fileMetadata['id-a.png']).toBeUndefined();
  });
});

describe('importFiles', () => {
  it('copies, creates rows with shared then own fields, and lists duplicates and failures by name', async () => {
    disk.add('/lib/in/b.jpg');
    const files = [staged('a.png'), staged('b.jpg'), staged('c.png'), staged('bad-row.png')];
    disk.add('/src/bad-row.png');
    const progress: number[] = [];
    const result = await importFiles(request(files, {
      metadata: { rating: 2, creator: 'All' }, fileMetadata: { 'id-c.png': { creator: 'Own' } }, onProgress: (n: number) => progress.push(n),
    }));
    expect(result).toMatchObject({ importedCount: 2, duplicateNames: ['b.jpg'], errorNames: ['bad-row.png'] });
    expect(result.errorReasons[0]).toContain('row refused');
    expect(progress).toEqual([1, 2, 3, 4]);
    const created = bridge.callsOf('db_create_one_image').map((a) => a.entity as Record<string, unknown>);
    expect(created.find((e) => e.name === 'c.png')).toMatchObject({ path: '/in', workspaceId: WS, rating: 2, creator: 'Own', width: 10 });
    expect(disk.copyFile).toHaveBeenCalledWith('/src/a.png', '/lib/in/a.png');
    expect(disk.rename).not.toHaveBeenCalled();
  });

  it('saves a file named like one of lumora\'s own under the name the back end frees, copied or moved', async () => {
    disk.add('/src/lumora-db.sqlite-wal', '/src/.lumora-relocate-finish.json');
    for (const importMode of ['copy', 'move'] as const) {
      bridge.calls.length = 0;
      const files = [staged('lumora-db.sqlite-wal'), staged('a.png'), staged('.lumora-relocate-finish.json')];
      const result = await importFiles(request(files, { importMode, destinationPath: `/${importMode}` }));
      expect(bridge.callsOf('outside_file_names')).toEqual([{ names: ['lumora-db.sqlite-wal', 'a.png', '.lumora-relocate-finish.json'] }]);
      const written = (importMode === 'copy' ? disk.copyFile : disk.rename).mock.calls.slice(-3).map((c) => c[1]);
      expect(written).toEqual([`/lib/${importMode}/image_0f1e`, `/lib/${importMode}/a.png`, `/lib/${importMode}/image_9a8b.json`]);
      expect(result.importedEntities.map((e) => e.name)).toEqual(['image_0f1e', 'a.png', 'image_9a8b.json']);
      expect(bridge.callsOf('db_create_one_image').map((a) => (a.entity as { name: unknown }).name)).toEqual(['image_0f1e', 'a.png', 'image_9a8b.json']);
      if (importMode === 'copy') disk.add('/src/a.png');
    }
  });

  it('a destination known only by its path gets its folder as the parent of the new rows', async () => {
    const asked: unknown[] = [];
    bridge.on('db_get_many_directory', (args) => {
      asked.push(args);
      return JSON.stringify(args).includes('"Sketches"') ? [{ id: 'd-sketches', kind: 'directory', name: 'Sketches', path: '/art' }] : [];
    });
    await importFiles(request([staged('a.png')], { destinationPath: '/art/Sketches' }));
    expect(bridge.callsOf('db_create_one_image').map((a) => (a.entity as { parentId: unknown }).parentId)).toEqual(['d-sketches']);
    expect(JSON.stringify(asked[0])).toContain('"/art"');
    // At the top of the root there is no folder row to find.
    asked.length = 0;
    await importFiles(request([staged('b.jpg')], { destinationPath: '/' }));
    expect(asked).toEqual([]);
  });

  it('a failed copy is an error for that file only', async () => {
    disk.copyFile.mockImplementationOnce(async () => { throw new Error('disk full'); });
    const result = await importFiles(request([staged('a.png'), staged('c.png')]));
    expect(result).toMatchObject({ importedCount: 1, errorNames: ['a.png'], errorReasons: ['disk full'] });
  });

  it('moves in move mode and applies extracted metadata, counting tag names once', async () => {
    bridge.on('db_extract_image_metadata', () => ({ flatTags: ['Sky'], hierarchicalTags: [], rating: null }));
    bridge.on('db_apply_extracted_metadata', () => ({ appliedTagIds: ['t'], createdTagIds: ['t'], tagNamesApplied: ['Sky'] }));
    const result = await importFiles(request([staged('a.png'), staged('c.png')], { importMode: 'move' }));
    expect(disk.rename).toHaveBeenCalledWith('/src/a.png', '/lib/in/a.png');
    expect(result.metadata).toEqual({ filesWithMetadata: 2, appliedTagCount: 2, createdTagCount: 2, appliedTagNames: ['Sky'] });
  });

  it('extracts nothing when both metadata preferences are off', async () => {
    rows.set('u1', { id: 'u1', kind: 'user', preferences: JSON.stringify({ metadataAutoImport: false, metadataAutoImportSidecar: false }) });
    await importFiles(request([staged('a.png')]));
    expect(bridge.callsOf('db_extract_image_metadata')).toEqual([]);
  });
});

describe('summary texts', () => {
  const base = (o: Partial<ImportResult>): ImportResult => ({
    importedCount: 0, duplicateNames: [], errorNames: [], errorReasons: [], importedEntities: [],
    metadata: { filesWithMetadata: 0, appliedTagCount: 0, createdTagCount: 0, appliedTagNames: [] }, ...o,
  });
  it.each([
    [base({}), undefined, 'Import complete'],
    [base({ importedCount: 3, duplicateNames: ['a'], errorNames: ['b', 'c'] }), undefined, '3 imported, 1 duplicates skipped, 2 errors'],
    [base({ importedCount: 1, duplicateNames: ['a', 'b'] }), 'Imported', 'Imported 1 image. Skipped 2 duplicates'],
    [base({ importedCount: 2, errorNames: ['x'] }), 'Moved', 'Moved 2 images. 1 failed'],
    [base({ importedCount: 5, metadata: { filesWithMetadata: 5, appliedTagCount: 12, createdTagCount: 2, appliedTagNames: 'abcdefghijkl'.split('') } }), undefined,
      '5 imported — applied 12 tags (2 new): a, b, c and 9 more'],
    [base({ importedCount: 1, metadata: { filesWithMetadata: 1, appliedTagCount: 1, createdTagCount: 0, appliedTagNames: ['Sky'] } }), 'Imported',
      'Imported 1 image — applied 1 tag: Sky'],
  ] as const)('%#', (result, verb, text) => {
    expect(importSummaryText(result, verb)).toBe(text);
  });
});

describe('importDropped', () => {
  let opened: Array<{ files: StagedFile[]; path: string; folderId: string | null }>;
  beforeEach(() => {
    opened = [];
    setImportDialogOpener((o) => opened.push(o));
    window.history.replaceState(null, '', '/?path=%2Fart&id=d1&kind=directory');
  });

  it('only unsupported files: tells so and stages nothing', async () => {
    await importDropped(['/src/a.txt', '/src/b.md']);
    expect(toasts.list).toEqual(['No supported image files found']);
    expect(opened).toEqual([]);
  });

  it('opens the dialog on the open folder with the supported files, after noting the skipped ones', async () => {
    await importDropped(['/src/a.png', '/src/notes.txt', '/src/c.png']);
    expect(toasts.list).toEqual(['Skipped 1 unsupported file(s)']);
    expect(opened).toHaveLength(1);
    expect(opened[0]!.files.map((f) => f.name)).toEqual(['a.png', 'c.png']);
    expect(opened[0]).toMatchObject({ path: '/art', folderId: 'd1' });
    expect(importStagingStore.getState().isOpen).toBe(true);
  });

  it('stages a large drop batch by batch: the dialog opens with the first, and closing it stops the reading', async () => {
    const paths = Array.from({ length: 45 }, (_, i) => `/src/p${i}.png`);
    await importDropped(paths);
    expect(opened).toHaveLength(1);
    expect(opened[0]!.files.map((f) => f.name)).toEqual(paths.slice(0, 20).map((p) => p.slice(5)));
    expect(importStagingStore.getState().stagedFiles.map((f) => f.sourcePath)).toEqual(paths);

    importStagingStore.getState().reset();
    bridge.calls.length = 0;
    setImportDialogOpener((o) => { opened.push(o); importStagingStore.getState().reset(); });
    await importDropped(paths);
    expect(opened).toHaveLength(2);
    // the batch read while it closed is the last
    expect(bridge.callsOf('get_file_metadata')).toHaveLength(40);
    expect(importStagingStore.getState().stagedFiles).toEqual([]);
  });

  it('adds to the open dialog instead of opening another', async () => {
    importStagingStore.getState().setOpen(true);
    await importDropped(['/src/a.png']);
    expect(opened).toEqual([]);
    expect(importStagingStore.getState().stagedFiles.map((f) => f.name)).toEqual(['a.png']);
  });

  it('imports straight into the open folder when the user asked for it', async () => {
    userStore.setState({ user: { id: 'u1', preferences: { autoImportToFolder: true } } as never });
    await importDropped(['/src/a.png']);
    expect(toasts.list).toEqual(['1 imported']);
    expect(opened).toEqual([]);
    expect(bridge.callsOf('db_create_one_image').map((a) => (a.entity as { parentId: unknown }).parentId)).toEqual(['d1']);
    expect(bridge.callsOf('db_process_thumbnails_streaming')).toHaveLength(1);
    expect(toasts.list).toEqual(['1 imported']);
    expect(workspaceStore.getState().pipelineLockCount).toBe(0);
  });

  // The sidebar and the address open a folder by its path alone; a card by its id.
  describe('a folder opened by its path is the folder shown', () => {
    const sketches = { id: 'd-sk', kind: 'directory', name: 'Sketches', path: '/art' };
    beforeEach(() => {
      window.history.replaceState(null, '', '/?path=%2Fart%2FSketches');
      bridge.on('db_get_many_directory', ({ filter }) => {
        const f = filter as Record<string, unknown>;
        return f.path === '/art' && f.name === 'Sketches' ? [sketches] : [];
      });
      bridge.on('db_get_many_file', () => []);
    });

    it('imports straight into it when the user asked for it', async () => {
      userStore.setState({ user: { id: 'u1', preferences: { autoImportToFolder: true } } as never });
      await importDropped(['/src/a.png']);
      expect(toasts.list).toEqual(['1 imported']);
      expect(opened).toEqual([]);
      expect(bridge.callsOf('db_create_one_image').map((a) => a.entity)).toEqual([expect.objectContaining({ parentId: 'd-sk', path: '/art/Sketches' })]);
    });

    it('opens the dialog on it otherwise', async () => {
      await importDropped(['/src/a.png']);
      expect(opened).toEqual([expect.objectContaining({ path: '/art/Sketches', folderId: 'd-sk' })]);
    });

    it('a file shown by its path gives its folder by path, with no id, and imports nothing at once', async () => {
      window.history.replaceState(null, '', '/?path=%2Fart%2FSketches%2Fa.png');
      bridge.on('db_get_many_file', ({ filter }) => ((filter as { name?: unknown }).name === 'a.png' ? [{ id: 'f1', kind: 'file', name: 'a.png', path: '/art/Sketches' }] : []));
      userStore.setState({ user: { id: 'u1', preferences: { autoImportToFolder: true } } as never });
      await importDropped(['/src/c.png']);
      expect(bridge.callsOf('db_create_one_image')).toEqual([]);
      expect(opened).toEqual([expect.objectContaining({ path: '/art/Sketches', folderId: null })]);
    });
  });

  it('on a canvas with a deleted default import folder: says so, then opens the dialog', async () => {
    window.history.replaceState(null, '', '/canvas/c9');
    userStore.setState({ user: { id: 'u1', preferences: { autoImportToCanvas: true } } as never });
    workspaceStore.setState({ workspace: { id: WS, rootPath: ROOT, roots: null, defaultImportFolderId: 'gone' } as unknown as Workspace });
    await importDropped(['/src/a.png']);
    expect(toasts.list).toEqual(['Default import folder no longer exists — update it in Settings']);
    expect(opened).toHaveLength(1);
  });

  it('a dropped URL: local ones are ignored, a failed download shows the reason, a good one carries its source', async () => {
    await importDroppedUrl('http://127.0.0.1:8080/a.png');
    expect(bridge.callsOf('download_url_to_temp')).toEqual([]);
    bridge.on('download_url_to_temp', ({ url }) => {
      if (String(url).includes('bad')) throw 'HTTP 404';
      return '/tmp/dl/a.png';
    });
    await importDroppedUrl('https://bad.example.com/a.png');
    expect(toasts.list.at(-1)).toBe('Failed to download image from URL: HTTP 404');
    await importDroppedUrl('https://www.example.com/a.png');
    expect(opened.at(-1)!.files[0]).toMatchObject({ sourceUrl: 'https://www.example.com/a.png', sourceName: 'example.com', sourcePath: '/tmp/dl/a.png' });
  });

  it('files a browser tab gives without paths reach the dialog by their bytes, staged by the back end', async () => {
    const staged = new Map<string, { name: string; data: string }>();
    bridge.on('stage_file_begin', ({ name }) => {
      staged.set(`s${staged.size}`, { name: String(name), data: '' });
      return `s${staged.size - 1}`;
    });
    bridge.on('stage_file_piece', ({ id, data }) => { staged.get(String(id))!.data += atob(String(data)); return null; });
    bridge.on('stage_file_commit', ({ id }) => `/tmp/lumora-drag-drop-0/${staged.get(String(id))!.name}`);
    // Past the 24 MiB a single call once carried: it goes in pieces, whole.
    const big = new File([new Uint8Array(25 * 1024 * 1024).fill(7)], 'huge.png', { type: 'image/png' });
    await importDroppedFiles([
      new File([new Uint8Array([137, 80, 78, 71])], 'shot.png', { type: 'image/png' }),
      new File(['text'], 'notes.txt', { type: 'text/plain' }),
      big,
    ]);
    expect([...staged.values()].map((f) => [f.name, f.data.length])).toEqual([['shot.png', 4], ['huge.png', 25 * 1024 * 1024]]);
    expect(staged.get('s0')!.data).toBe(String.fromCharCode(137, 80, 78, 71));
    expect(bridge.callsOf('stage_file_piece').length).toBe(1 + 4);
    expect(toasts.list).toEqual(['Skipped 1 unsupported file(s)']);
    expect(opened).toHaveLength(1);
    expect(opened[0]!.files.map((f) => f.sourcePath)).toEqual(['/tmp/lumora-drag-drop-0/shot.png', '/tmp/lumora-drag-drop-0/huge.png']);
  });
});
