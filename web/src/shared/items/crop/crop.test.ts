import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../../../test/fakeBridge';
import type { Entity } from '../../../libs/schema';
import { row, ROOT, setUpLibrary, WS, type Library } from '../library.testkit';
import {
  applyPreset, coversWholeImage, cropFormatHint, croppedName, estimatedSize, INITIAL_RECT, isCroppable, resizeRect,
} from './cropModel';
import { BACKUP_PURGE_MS, offerReplaceUndo, rememberedBackup, replaceWithCrop, resetCropStateForTests, saveCropAsNew } from './cropSave';

vi.mock('../../../platform/invoke', () => fakeInvokeModule());
const actions: Array<{ message: string; run: () => void; id: unknown; duration: unknown }> = [];
vi.mock('../../../ui/toast', () => ({
  UNDO_WINDOW_MS: 5000,
  toast: {
    action: (message: string, _label: string, run: () => void, id: unknown, duration: unknown) => { actions.push({ message, run, id, duration }); },
    success: vi.fn(), error: vi.fn(), loading: vi.fn(), dismiss: vi.fn(), promise: vi.fn(),
  },
}));

let lib: Library;
const photo = () => lib.rows.get('p1')!;
const RECT = { xPct: 0.25, yPct: 0.25, wPct: 0.5, hPct: 0.5 };

beforeEach(() => {
  actions.length = 0;
  resetCropStateForTests();
  lib = setUpLibrary([
    row('f1', 'directory', '/', 'shots'),
    row('p1', 'file', '/shots', 'photo.jpeg', { parentId: 'f1', fileType: 'image', extension: 'jpeg', width: 400, height: 300, rating: 4, sourceUrl: 'https://x.test/a', updatedAt: '2026-01-01T00:00:00.000Z' }),
  ]);
  bridge.on('crop_image', ({ outputAbsolutePath }) => { lib.disk.add(String(outputAbsolutePath)); return { sizeInBytes: 1234, width: 200, height: 150 }; });
  bridge.on('db_create_one_image', ({ entity }) => { lib.rows.set((entity as Entity).id, entity as Entity); return entity; });
  bridge.on('db_create_link', ({ link }) => link);
  bridge.on('db_get_links_for_entity', () => [{ id: 'l1', fromId: 'p1', toId: 'g1', kind: 'member-of' }]);
  bridge.on('db_regenerate_thumbnail', () => null);
  bridge.on('crop_backup_create', ({ entityId }) => `/data/crop-backups/${String(entityId)}-${bridge.callsOf('crop_backup_create').length}.bak`);
  bridge.on('crop_backup_restore', () => null);
  bridge.on('crop_backup_purge', () => null);
  bridge.on('db_get_many_directory', () => []);
});
afterEach(() => { vi.useRealTimers(); resetCropStateForTests(); });

describe('save as new', () => {
  it('writes "<base>_cropped<.ext>" beside the source, linked to it, in its groups, with its metadata', async () => {
    const out = await saveCropAsNew({ source: photo(), workspace: lib.workspace(), rect: RECT, transferMetadata: true });
    expect(out.newName).toBe('photo_cropped.jpeg');
    expect(bridge.callsOf('crop_image')[0]).toEqual({
      sourceAbsolutePath: `${ROOT}/shots/photo.jpeg`, outputAbsolutePath: `${ROOT}/shots/photo_cropped.jpeg`, ...RECT, formatHint: 'jpeg',
    });
    expect(lib.rows.get(out.newId)).toMatchObject({ name: 'photo_cropped.jpeg', path: '/shots', parentId: 'f1', width: 200, height: 150, sizeInBytes: 1234, rating: 4, sourceUrl: 'https://x.test/a' });
    expect(bridge.callsOf('db_create_link')[0]!.link).toMatchObject({ fromId: out.newId, toId: 'p1', kind: 'derived-from' });
    expect(bridge.callsOf('db_create_links_many')[0]!.links).toEqual([expect.objectContaining({ fromId: out.newId, toId: 'g1', kind: 'member-of', position: null })]);
    expect(bridge.callsOf('db_regenerate_thumbnail')[0]).toEqual({ workspaceId: WS, entityId: out.newId, force: true });
  });

  it('a second crop takes the next free name; a failed link only warns', async () => {
    await saveCropAsNew({ source: photo(), workspace: lib.workspace(), rect: RECT, transferMetadata: false });
    lib.failCommand('db_create_link');
    const again = await saveCropAsNew({ source: photo(), workspace: lib.workspace(), rect: RECT, transferMetadata: false });
    expect(again.newName).toBe('photo_cropped (2).jpeg');
    expect(lib.rows.get(again.newId)!.rating).toBeUndefined();
  });

  it('refuses formats it cannot write before touching any file', async () => {
    const gif = { ...photo(), name: 'a.gif', extension: 'gif' };
    await expect(saveCropAsNew({ source: gif, workspace: lib.workspace(), rect: RECT, transferMetadata: false })).rejects.toThrow('Crop is not supported for .gif files');
    expect(bridge.callsOf('crop_image')).toHaveLength(0);
  });
});

describe('replace with a backup and undo', () => {
  async function replace() {
    const { undoBackupPath } = await replaceWithCrop({ source: photo(), workspace: lib.workspace(), rect: RECT, keepMetadata: false });
    offerReplaceUndo(photo(), lib.workspace(), undoBackupPath);
    return undoBackupPath;
  }

  it('overwrites the source, resets its metadata, and purges the backup at 11 s when nobody undoes', async () => {
    vi.useFakeTimers();
    const backup = await replace();
    expect(bridge.callsOf('crop_image')[0]).toMatchObject({ sourceAbsolutePath: `${ROOT}/shots/photo.jpeg`, outputAbsolutePath: `${ROOT}/shots/photo.jpeg` });
    expect(photo()).toMatchObject({ width: 200, height: 150, rating: null, sourceUrl: null, thumbnailExt: null, thumbnailHashed: false, phash: null });
    expect(actions[0]).toMatchObject({ message: 'Replaced original', id: 'crop-undo-p1', duration: 10_000 });
    await vi.advanceTimersByTimeAsync(BACKUP_PURGE_MS - 1);
    expect(bridge.callsOf('crop_backup_purge')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.callsOf('crop_backup_purge')).toEqual([{ backupAbsolutePath: backup }]);
    expect(rememberedBackup('p1')).toBeUndefined();
  });

  it('an Undo cancels the purge, and nothing deletes the backup while it is being read', async () => {
    vi.useFakeTimers();
    const backup = await replace();
    let finishRestore!: () => void;
    bridge.on('crop_backup_restore', () => new Promise<void>((r) => { finishRestore = r; }));
    await vi.advanceTimersByTimeAsync(5_000);
    actions[0]!.run();
    // a slow restore: the 11 s mark passes while it runs
    await vi.advanceTimersByTimeAsync(20_000);
    expect(bridge.callsOf('crop_backup_restore')).toEqual([{ backupAbsolutePath: backup, targetAbsolutePath: `${ROOT}/shots/photo.jpeg` }]);
    expect(bridge.callsOf('crop_backup_purge')).toHaveLength(0);
    finishRestore();
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf('crop_backup_purge')).toEqual([{ backupAbsolutePath: backup }]);
  });

  it('a second replacement within 11 s purges the first backup, so only the latest can be undone', async () => {
    vi.useFakeTimers();
    const first = await replace();
    const second = await replace();
    expect(second).not.toBe(first);
    expect(bridge.callsOf('crop_backup_purge')).toEqual([{ backupAbsolutePath: first }]);
    expect(rememberedBackup('p1')).toBe(second);
  });

  it('a failed write leaves the row as it was and the backup in place', async () => {
    lib.failCommand('crop_image', 'write failed');
    const before = { ...photo() };
    await expect(replaceWithCrop({ source: photo(), workspace: lib.workspace(), rect: RECT, keepMetadata: false })).rejects.toBe('write failed');
    expect(photo()).toEqual(before);
    expect(bridge.callsOf('crop_backup_purge')).toHaveLength(0);
    expect(rememberedBackup('p1')).toBeDefined();
  });
});

describe('crop geometry and names', () => {
  it.each([
    ['photo.jpeg', 'photo_cropped.jpeg'],
    ['.hidden', '.hidden_cropped'],
    ['a.b.png', 'a.b_cropped.png'],
    ['noext', 'noext_cropped'],
  ])('%s crops to %s', (name, expected) => expect(croppedName(name)).toBe(expected));

  it.each([
    [{ name: 'a.JPG' }, true],
    [{ name: 'a.webp' }, true],
    [{ name: 'a.png', thumbnailExt: 'gif' }, false],
    [{ name: 'a.heic' }, false],
    [{ name: 'noext' }, false],
  ])('%j croppable: %s', (e, expected) => expect(isCroppable({ id: 'x', kind: 'file', ...e } as Entity)).toBe(expected));

  it('format hints', () => {
    expect(cropFormatHint('JPG')).toBe('jpeg');
    expect(() => cropFormatHint(null)).toThrow('Crop is not supported for .unknown files');
  });

  it('"1:1" on a full-width frame of a 4000 × 1000 image gives 1000 × 1000 on the old centre', () => {
    const r = applyPreset({ xPct: 0, yPct: 0, wPct: 1, hPct: 1 }, 1, 4000, 1000);
    expect(r.wPct * 4000).toBeCloseTo(1000);
    expect(r.hPct * 1000).toBeCloseTo(1000);
    expect(r.xPct + r.wPct / 2).toBeCloseTo(0.5);
  });

  it('under a 16:9 lock the edges do nothing and a mostly sideways corner drag sets the width', () => {
    const start = { xPct: 0.1, yPct: 0.1, wPct: 0.4, hPct: 0.4 };
    expect(resizeRect(start, 'r', 0.2, 0, 16 / 9, 1600, 900)).toEqual(start);
    const r = resizeRect(start, 'br', 0.1, 0.01, 16 / 9, 1600, 900, 100, 5);
    expect(r.wPct).toBeCloseTo(0.5);
    expect((r.wPct * 1600) / (r.hPct * 900)).toBeCloseTo(16 / 9);
    expect(r.xPct).toBe(0.1);
  });

  it('the frame stays inside the image and at least 16 pixels wide', () => {
    const r = resizeRect(INITIAL_RECT, 'tl', -5, -5, 'free', 100, 100);
    expect(r).toEqual({ xPct: 0, yPct: 0, wPct: 0.9, hPct: 0.9 });
    const small = resizeRect(INITIAL_RECT, 'br', -5, -5, 'free', 100, 100);
    expect(small.wPct).toBeCloseTo(0.16);
  });

  it('the whole image keeps Save disabled; the size estimate scales with the area', () => {
    expect(coversWholeImage({ xPct: 0, yPct: 0, wPct: 1, hPct: 1 })).toBe(true);
    expect(coversWholeImage(INITIAL_RECT)).toBe(false);
    expect(estimatedSize(102_400, { xPct: 0, yPct: 0, wPct: 0.5, hPct: 0.5 })).toBe('~25 kB');
    expect(estimatedSize(null, INITIAL_RECT)).toBe('—');
  });
});
