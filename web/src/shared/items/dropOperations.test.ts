import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import type { Entity } from '../../libs/schema';
import { setCanvasIo } from '../../libs/canvasFormat';
import { memoryIo } from '../../libs/canvasFormat/memoryIo.testkit';
import { workspaceStore } from '../../stores/workspaceStore';
import { navigatorLockGuard } from '../../stores/navigatorLock';
import { buildGridItemsPayload, ROOT_TOP, SF_TOP, type DragPayload, type DropTarget } from './dragPayload';
import { computeCustomOrder, isDropEligible, runDropOperation, type ExecuteContext } from './dropOperations';
import { row, ROOT, setUpLibrary, WS, type Library } from './library.testkit';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

let lib: Library;
const SMART = JSON.stringify([
  { id: 'sf1', name: 'Reds', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z' },
  { id: 'sf2', name: 'Blues', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z' },
  { id: 'sf3', name: 'Greens', createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z' },
]);

function library(): Entity[] {
  return [
    row('d1', 'directory', '/', 'a'),
    row('d2', 'directory', '/', 'b'),
    row('s1', 'directory', '/a', 'sub', { parentId: 'd1' }),
    row('i1', 'file', '/a', 'one.jpg', { parentId: 'd1', fileType: 'image', width: 800, height: 600 }),
    row('i2', 'file', '/a', 'two.jpg', { parentId: 'd1', fileType: 'image' }),
    row('i3', 'file', '/b', 'three.jpg', { parentId: 'd2', fileType: 'image' }),
    row('c1', 'file', '/', 'board.lumora-canvas', { fileType: 'canvas' }),
  ];
}

let canvas: ReturnType<typeof memoryIo>;
beforeEach(() => {
  lib = setUpLibrary(library(), { smartFolders: SMART });
  canvas = memoryIo({ [`${ROOT}/board.lumora-canvas`]: JSON.stringify({ version: 7, viewport: { x: 0, y: 0, zoom: 1 }, layers: [], elements: [] }) });
  setCanvasIo(canvas.io);
});
afterEach(() => setCanvasIo(null));

const payload = (...ids: string[]): DragPayload => buildGridItemsPayload({
  primary: lib.rows.get(ids[0]!)!, selectedIds: ids, entityLookup: (id) => lib.rows.get(id), contextName: 'Navigator', workspaceId: WS,
});
const ctx = (): ExecuteContext => ({ workspaceId: WS, workspacePath: ROOT, clearSelection: () => undefined });
const dir = (id: string): DropTarget => {
  const e = lib.rows.get(id)!;
  return { kind: 'directory', id, path: String(e.path), name: String(e.name), parentId: e.parentId ?? null, rootId: null };
};
const open = { workspaceId: WS, isLocked: false };
const canvasElements = () => (JSON.parse(canvas.store.get(`${ROOT}/board.lumora-canvas`)!) as { elements: unknown[] }).elements.length;
const smartOrder = () => (JSON.parse(String((lib.workspace() as unknown as Record<string, unknown>).smartFolders)) as Array<{ id: string }>).map((f) => f.id);

describe('the six drops and their undo', () => {
  const cases: Array<{
    name: string; drag: () => DragPayload; target: () => DropTarget; message: string; after: () => void; undoMessage?: string; afterUndo?: () => void;
  }> = [
    {
      name: 'into a folder', drag: () => payload('i1', 'i2'), target: () => dir('d2'),
      message: 'Moved 2 items to "b"',
      after: () => expect(lib.snapshot()).toEqual(expect.arrayContaining(['i1:/b|one.jpg', 'i2:/b|two.jpg'])),
      undoMessage: 'Undid move — 2 items restored',
      afterUndo: () => expect(lib.snapshot()).toEqual(expect.arrayContaining(['i1:/a|one.jpg', 'i2:/a|two.jpg'])),
    },
    {
      name: 'onto a root', drag: () => payload('s1'), target: () => ({ kind: 'root', rootId: WS }),
      message: 'Moved 1 item to "art"',
      after: () => expect(lib.rows.get('s1')).toMatchObject({ path: '/', parentId: null }),
      undoMessage: 'Undid move — 1 item restored',
      afterUndo: () => expect(lib.rows.get('s1')).toMatchObject({ path: '/a', parentId: 'd1' }),
    },
    {
      name: 'onto a canvas', drag: () => payload('i1', 'd2'), target: () => ({ kind: 'canvas', id: 'c1', path: '/', name: 'board.lumora-canvas' }),
      message: 'Added 1 images to "board" (1 other items skipped)',
      after: () => expect(canvasElements()).toBe(1),
      undoMessage: 'Undid canvas add — 1 images removed',
      afterUndo: () => expect(canvasElements()).toBe(0),
    },
    {
      name: 'onto the trash', drag: () => payload('d1'), target: () => ({ kind: 'trash' }),
      message: 'Moved 1 item to Trash',
      // the folder takes its contents along
      after: () => expect(lib.snapshot()).toEqual(['c1:/|board.lumora-canvas', 'd2:/|b', 'i3:/b|three.jpg']),
      undoMessage: 'Restored 1 item from Trash',
      afterUndo: () => expect(lib.snapshot()).toHaveLength(7),
    },
    {
      name: 'onto a group', drag: () => payload('i1', 'i2'), target: () => ({ kind: 'group', id: 'g1' }),
      message: 'Added 2 items to group',
      after: () => expect(bridge.callsOf('db_create_links_many')[0]!.links).toEqual([
        expect.objectContaining({ fromId: 'i1', toId: 'g1', kind: 'member-of', position: null }),
        expect.objectContaining({ fromId: 'i2', toId: 'g1', kind: 'member-of', position: null }),
      ]),
    },
    {
      name: 'between tree rows (a reorder only)', drag: () => payload('d2'), target: () => ({ kind: 'directory-below', aboveItemId: ROOT_TOP, parentId: null, rootId: WS }),
      message: 'Reordered "b"',
      after: () => {
        expect(JSON.parse(String((lib.workspace() as unknown as Record<string, unknown>).customFolderOrder))).toEqual({ root: ['d2', 'd1', 'c1'] });
        expect(JSON.parse(String((lib.workspace() as unknown as Record<string, unknown>).folderSortOrders))).toEqual({ [WS]: 'custom' });
      },
      undoMessage: 'Undid reorder',
      afterUndo: () => {
        const ws = lib.workspace() as unknown as Record<string, unknown>;
        expect('customFolderOrder' in ws).toBe(false);
        expect('folderSortOrders' in ws).toBe(false);
      },
    },
    {
      name: 'between tree rows (a move into another parent)', drag: () => payload('d2'), target: () => ({ kind: 'directory-below', aboveItemId: 's1', parentId: 'd1', rootId: WS }),
      message: 'Moved "b"',
      after: () => expect(lib.rows.get('d2')).toMatchObject({ path: '/a', parentId: 'd1' }),
      undoMessage: 'Undid move — "b" restored',
      afterUndo: () => expect(lib.rows.get('d2')).toMatchObject({ path: '/', parentId: null }),
    },
    {
      name: 'between smart folders', drag: () => ({ type: 'smart-folder-drag', workspaceId: WS, id: 'sf1', name: 'Reds' }),
      target: () => ({ kind: 'smart-folder-below', aboveItemId: 'sf3' }),
      message: 'Reordered "Reds"',
      after: () => expect(smartOrder()).toEqual(['sf2', 'sf3', 'sf1']),
      undoMessage: 'Restored "Reds" position',
      afterUndo: () => expect(smartOrder()).toEqual(['sf1', 'sf2', 'sf3']),
    },
  ];

  it.each(cases)('$name', async (c) => {
    const drag = c.drag();
    const target = c.target();
    expect(isDropEligible(drag, target, open)).toBe(true);
    const result = await runDropOperation(drag, target, ctx());
    expect(result.successMessage).toBe(c.message);
    c.after();
    if (!c.undoMessage) { expect(result.undoable).toBe(false); return; }
    expect(result.undoable).not.toBe(false);
    await result.undo();
    expect(result.undoSuccessMessage).toBe(c.undoMessage);
    c.afterUndo?.();
    expect(navigatorLockGuard.getState().isLocked).toBe(false);
  });
});

describe('who may drop where', () => {
  const t = (id: string) => dir(id);
  it.each([
    ['a folder onto its own subfolder', () => payload('d1'), () => t('s1'), false],
    ['a folder onto itself', () => payload('d1'), () => t('d1'), false],
    ['one item onto its own parent', () => payload('i1'), () => t('d1'), false],
    ['two items onto the parent of one', () => payload('i1', 'i3'), () => t('d1'), true],
    ['a top-level folder onto its root', () => payload('d1'), () => ({ kind: 'root', rootId: WS }) as DropTarget, false],
    ['only folders onto a canvas', () => payload('d1'), () => ({ kind: 'canvas', id: 'c1', path: '/', name: 'board.lumora-canvas' }) as DropTarget, false],
    ['a folder onto a group', () => payload('i1', 'd2'), () => ({ kind: 'group', id: 'g1' }) as DropTarget, false],
    ['an image between tree rows', () => payload('i1'), () => ({ kind: 'directory-below', aboveItemId: 'd2', parentId: null, rootId: WS }) as DropTarget, false],
    ['a folder into the gap below itself', () => payload('d1'), () => ({ kind: 'directory-below', aboveItemId: 'd1', parentId: null, rootId: WS }) as DropTarget, false],
  ])('%s', (_name, drag, target, expected) => {
    expect(isDropEligible(drag(), target(), open)).toBe(expected);
  });

  it('a folder may go onto a folder with the same path on another root', () => {
    const other: DropTarget = { kind: 'directory', id: 'x9', path: '/a', name: 'sub', parentId: 'x8', rootId: 'r2' };
    expect(isDropEligible(payload('d1'), other, open)).toBe(true);
  });

  it('nothing is eligible while navigation is locked or for another workspace', () => {
    expect(isDropEligible(payload('i1'), t('d2'), { workspaceId: WS, isLocked: true })).toBe(false);
    expect(isDropEligible(payload('i1'), t('d2'), { workspaceId: 'other', isLocked: false })).toBe(false);
  });
});

describe('moves with failures', () => {
  it('moves what it can, reports the failed ones, keeps their rows, and undoes only what moved', async () => {
    lib.disk.failFrom.add('/two.jpg');
    const result = await runDropOperation(payload('i1', 'i2'), dir('d2'), ctx());
    expect(result.successMessage).toBe('Moved 1 of 2 items to "b" (1 failed)');
    expect(lib.rows.get('i1')).toMatchObject({ path: '/b' });
    expect(lib.rows.get('i2')).toMatchObject({ path: '/a', parentId: 'd1' });
    bridge.calls.length = 0;
    await result.undo();
    expect(result.undoSuccessMessage).toBe('Undid move — 1 item restored');
    expect(lib.rows.get('i1')).toMatchObject({ path: '/a', parentId: 'd1' });
    // the failed item was never moved back
    expect(lib.disk.rename.mock.calls.filter(([from]) => String(from).endsWith('two.jpg'))).toHaveLength(1);
  });

  it('fails as a whole when nothing moved', async () => {
    lib.disk.failFrom.add('.jpg');
    await expect(runDropOperation(payload('i1'), dir('d2'), ctx())).rejects.toThrow('Couldn\'t move "one.jpg": disk refused /art/a/one.jpg');
    await expect(runDropOperation(payload('i1', 'i2'), dir('d2'), ctx())).rejects.toThrow("Couldn't move 2 items (first error: disk refused /art/a/one.jpg)");
    expect(lib.snapshot()).toEqual(expect.arrayContaining(['i1:/a|one.jpg', 'i2:/a|two.jpg']));
  });

  it('a vanished destination is refused before anything moves', async () => {
    const target = dir('d2');
    lib.rows.delete('d2');
    await expect(runDropOperation(payload('i1'), target, ctx())).rejects.toThrow('Destination "b" no longer exists');
    expect(lib.rows.get('i1')).toMatchObject({ path: '/a', parentId: 'd1' });
    expect(lib.disk.rename).not.toHaveBeenCalled();
  });

  it('two items of which one is already there move one', async () => {
    const result = await runDropOperation(payload('i1', 'i3'), dir('d2'), ctx());
    expect(result.successMessage).toBe('Moved 1 of 2 items to "b" (others were already there)');
  });

  it('everything already there moves nothing', async () => {
    const drag: DragPayload = { ...(payload('i3') as Extract<DragPayload, { type: 'grid-items' }>), primary: { ...(payload('i1') as Extract<DragPayload, { type: 'grid-items' }>).primary } };
    const result = await runDropOperation(drag, dir('d2'), ctx());
    expect(result.successMessage).toBe('Already in "b" — nothing to move');
    expect(result.undoSuccessMessage).toBe('Nothing to undo');
  });

  it('the undo of a move whose original parent is gone fails for that item only', async () => {
    const result = await runDropOperation(payload('i1', 'i2'), dir('d2'), ctx());
    lib.rows.get('d1')!.deletedAt = '2026-12-16T00:00:00.000Z';
    await expect(result.undo()).rejects.toThrow("Couldn't restore 2 items (first error: Original parent for \"one.jpg\" no longer exists)");
  });
});

describe('canvas and smart-folder edges', () => {
  it('a canvas open in a pop-out gets the images there and offers no Undo', async () => {
    const sent = vi.fn(async () => undefined);
    const result = await runDropOperation(payload('i1'), { kind: 'canvas', id: 'c1', path: '/', name: 'board.lumora-canvas' },
      { ...ctx(), canvasOpenIn: async () => 'popout', sendToPopout: sent });
    expect(result.successMessage).toBe('Added 1 images to "board" — undo from within the canvas');
    expect(result.undoable).toBe(false);
    expect(sent).toHaveBeenCalledWith('c1', [{ entityId: 'i1', width: 800, height: 600 }]);
    expect(canvasElements()).toBe(0);
  });

  it('a smart folder dropped on its own place is already in place', async () => {
    const result = await runDropOperation({ type: 'smart-folder-drag', workspaceId: WS, id: 'sf2', name: 'Blues' }, { kind: 'smart-folder-below', aboveItemId: 'sf1' }, ctx());
    expect(result.successMessage).toBe('"Blues" is already in place');
    expect(result.undoSuccessMessage).toBe('Nothing to undo');
  });

  it('the top of the smart-folder list is index 0', async () => {
    await runDropOperation({ type: 'smart-folder-drag', workspaceId: WS, id: 'sf3', name: 'Greens' }, { kind: 'smart-folder-below', aboveItemId: SF_TOP }, ctx());
    expect(smartOrder()).toEqual(['sf3', 'sf1', 'sf2']);
  });

  it('a reorder keeps other keys of the order map and restores the exact texts', async () => {
    const before = JSON.stringify({ d1: ['s1'], root: ['c1', 'd1', 'd2'] });
    workspaceStore.getState().setWorkspace({ ...lib.workspace(), customFolderOrder: before, folderSortOrders: '{"ws":"name-asc"}' } as never);
    const result = await runDropOperation(payload('d2'), { kind: 'directory-below', aboveItemId: 'c1', parentId: null, rootId: WS }, ctx());
    expect(JSON.parse(String((lib.workspace() as unknown as Record<string, unknown>).customFolderOrder))).toEqual({ d1: ['s1'], root: ['c1', 'd2', 'd1'] });
    await result.undo();
    expect((lib.workspace() as unknown as Record<string, unknown>).customFolderOrder).toBe(before);
    expect((lib.workspace() as unknown as Record<string, unknown>).folderSortOrders).toBe('{"ws":"name-asc"}');
  });
});

describe('computeCustomOrder', () => {
  it.each([
    ['top of the list', ['a', 'b', 'c'], ['a', 'b', 'c'], ['c'], ROOT_TOP, ['c', 'a', 'b']],
    ['after a row', ['a', 'b', 'c'], ['a', 'b', 'c'], ['a'], 'b', ['b', 'a', 'c']],
    ['unknown row: at the end', ['a', 'b'], ['a', 'b'], ['a'], 'zz', ['b', 'a']],
    ['drops gone ids, appends new siblings', ['x', 'a', 'b'], ['a', 'b', 'n'], ['n'], 'a', ['a', 'n', 'b']],
    ['nothing stored: sibling order', undefined, ['a', 'b', 'c'], ['b', 'c'], ROOT_TOP, ['b', 'c', 'a']],
  ])('%s', (_n, stored, siblings, dragged, above, expected) => {
    expect(computeCustomOrder(stored as string[] | undefined, siblings as string[], dragged as string[], above as string)).toEqual(expected);
  });
});
