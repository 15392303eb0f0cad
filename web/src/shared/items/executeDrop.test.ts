import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { DragPayload, DropTarget } from './dragPayload';
import type { DropResult } from './dropOperations';

const calls: string[] = [];
let undoAction: (() => void) | null = null;
vi.mock('../../ui/toast', () => ({
  UNDO_WINDOW_MS: 5000,
  toast: {
    loading: (m: string) => calls.push(`loading:${m}`),
    dismiss: () => undefined,
    success: (m: string) => calls.push(`success:${m}`),
    error: (m: string) => calls.push(`error:${m}`),
    action: (m: string, label: string, run: () => void, _id: unknown, duration: number) => { calls.push(`action:${m}|${label}|${duration}`); undoAction = run; },
  },
}));
let result: DropResult | Error;
vi.mock('./dropOperations', () => ({
  runDropOperation: async (_p: unknown, _t: unknown, ctx: { onProgress?: (i: number, n: number) => void }) => {
    ctx.onProgress?.(0, 3);
    ctx.onProgress?.(1, 1);
    if (result instanceof Error) throw result;
    return result;
  },
}));
vi.mock('../../libs/logger', () => ({ logger: { error: vi.fn(), warn: vi.fn(), debug: vi.fn(), info: vi.fn() } }));

const { executeDrop } = await import('./executeDrop');
const payload = { type: 'grid-items' } as DragPayload;
const target: DropTarget = { kind: 'trash' };
const ctx = () => ({ workspaceId: 'ws', workspacePath: '/art', clearSelection: vi.fn() });
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => { calls.length = 0; undoAction = null; });

describe('executeDrop', () => {
  it('shows progress for batches, offers Undo for 8 s, and reports the undo', async () => {
    result = { successMessage: 'Moved 3 items to "b"', undoSuccessMessage: 'Undid move — 3 items restored', undo: async (p) => { p?.(1, 3); } };
    const c = ctx();
    await executeDrop(payload, target, c);
    expect(calls).toEqual(['loading:Working...', 'loading:Moving 0 of 3 items...', 'action:Moved 3 items to "b"|Undo|8000']);
    expect(c.clearSelection).toHaveBeenCalled();
    undoAction!();
    await flush();
    expect(calls.slice(3)).toEqual(['loading:Undoing...', 'loading:Restoring 1 of 3 items...', 'success:Undid move — 3 items restored']);
  });

  it('a failed undo says why', async () => {
    result = { successMessage: 'ok', undoSuccessMessage: 'x', undo: async () => { throw new Error('Original parent for "a" no longer exists'); } };
    await executeDrop(payload, target, ctx());
    undoAction!();
    await flush();
    expect(calls.at(-1)).toBe('error:Couldn\'t undo: Original parent for "a" no longer exists');
  });

  it('an operation without undo shows a plain success; a failed one its message', async () => {
    result = { successMessage: 'Added to group', undoSuccessMessage: '', undo: async () => undefined, undoable: false };
    await executeDrop(payload, target, ctx());
    expect(calls.at(-1)).toBe('success:Added to group');
    result = new Error('No images in selection');
    await executeDrop(payload, target, ctx());
    expect(calls.at(-1)).toBe('error:No images in selection');
  });
});
