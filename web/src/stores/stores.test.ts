import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { contextMenuStore } from './contextMenuStore';
import { NAVIGATOR_LOCK_TIMEOUT_MS, navigatorLockGuard, withNavigatorLocked } from './navigatorLock';
import { overlayStack } from './overlayStack';
import { isBulkSelectionActive, isSelectionMode, selectionStore } from './selectionStore';
import { workspaceStore } from './workspaceStore';

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe('persisted stores', () => {
  beforeEach(() => vi.resetModules());

  it('lays stored fields over the defaults', async () => {
    localStorage.setItem('lumora-app-storage', JSON.stringify({ state: { data: { historyBarDocked: false, 'x-1': 3 } }, version: 0 }));
    const { useAppStore } = await import('./appStore');
    expect(useAppStore.getState().data).toMatchObject({ historyBarDocked: false, 'x-1': 3, history: {}, tabMeta: {} });
  });

  it('discards a record of another version', async () => {
    localStorage.setItem('lumora-app-storage', JSON.stringify({ state: { data: { historyBarDocked: false } }, version: 7 }));
    const { useAppStore } = await import('./appStore');
    expect(useAppStore.getState().data.historyBarDocked).toBe(true);
  });

  it('writes {state, version} after every change and keeps history to 20 distinct entries', async () => {
    const { useAppStore } = await import('./appStore');
    for (let i = 0; i < 25; i += 1) useAppStore.getState().addToHistory('recent', { id: `e${i % 22}` });
    const saved = JSON.parse(localStorage.getItem('lumora-app-storage')!) as { state: { data: { history: { recent: Array<{ id: string }> } } }; version: number };
    expect(saved.version).toBe(0);
    expect(saved.state.data.history.recent.map((e) => e.id).slice(0, 4)).toEqual(['e2', 'e1', 'e0', 'e21']);
    expect(saved.state.data.history.recent).toHaveLength(20);
  });

  it('works in memory and warns on each change when local storage is unavailable', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => { throw new DOMException('denied', 'SecurityError'); });
    const { useAppStore } = await import('./appStore');
    useAppStore.getState().setData('a', 1);
    useAppStore.getState().setData('b', 2);
    expect(useAppStore.getState().getData('b')).toBe(2);
    expect(warn.mock.calls.filter((c) => String(c[0]).includes('storage is currently unavailable'))).toHaveLength(2);
  });

  it('imports only a record with data and exports it indented', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { useAppStore } = await import('./appStore');
    expect(useAppStore.getState().importStore('{"nope":1}')).toBe(false);
    expect(error).toHaveBeenCalledWith("[AppStore] Import failed: Invalid structure (missing 'data' key).");
    expect(useAppStore.getState().importStore('{oops')).toBe(false);
    expect(useAppStore.getState().importStore('{"data":{"k":1}}')).toBe(true);
    expect(useAppStore.getState().exportStore()).toBe('{\n  "data": {\n    "k": 1\n  }\n}');
  });
});

describe('selection', () => {
  beforeEach(() => {
    selectionStore.setState({ selectedIds: new Set(), selectionVersion: 0, lastAction: null, isLocked: false, isPickerMode: false, isOverlaySelection: false });
  });

  it('changes build new sets and bump the version once per real change', () => {
    const s = selectionStore.getState;
    s().select('a');
    const first = s().selectedIds;
    s().select('a');
    expect(s().selectionVersion).toBe(1);
    s().toggle('b');
    expect(s().selectedIds).not.toBe(first);
    expect(s().lastAction).toEqual({ id: 'b', action: 'select' });
    s().toggle('a');
    expect(s().lastAction).toEqual({ id: 'a', action: 'deselect' });
    s().selectRange(['x', 'y']);
    expect(s().lastAction).toEqual({ id: 'a', action: 'deselect' });
    expect([...s().selectedIds].sort()).toEqual(['b', 'x', 'y']);
    s().clear();
    expect(s().lastAction).toBeNull();
    expect(s().selectionVersion).toBe(5);
  });

  it('ignores every change while locked', () => {
    const s = selectionStore.getState;
    s().setAll(['a']);
    s().setLocked(true);
    const before = { ids: s().selectedIds, v: s().selectionVersion };
    s().toggle('b'); s().select('c'); s().setAll(['z']); s().clear();
    expect({ ids: s().selectedIds, v: s().selectionVersion }).toEqual(before);
  });

  it('derives selection mode and bulk selection', () => {
    const s = selectionStore.getState;
    s().setPickerMode(true);
    expect([isSelectionMode(s()), isBulkSelectionActive(s())]).toEqual([true, false]);
    s().setPickerMode(false);
    s().select('a');
    s().setOverlaySelection(true);
    expect([isSelectionMode(s()), isBulkSelectionActive(s())]).toEqual([true, false]);
    s().setOverlaySelection(false);
    expect(isBulkSelectionActive(s())).toBe(true);
  });
});

describe('workspace store', () => {
  it('counts pipeline locks; each release works once', () => {
    const s = workspaceStore.getState;
    s().resetPipelineLocks();
    const first = s().acquirePipelineLock();
    s().acquirePipelineLock();
    first(); first(); first();
    expect([s().pipelineLockCount, s().pipelineActive]).toEqual([1, true]);
    s().resetPipelineLocks();
    expect([s().pipelineLockCount, s().pipelineActive, s().frontendPhase]).toEqual([0, false, null]);
  });
});

describe('navigation lock', () => {
  it('is lifted after 10 s when a task never finishes', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    void withNavigatorLocked(() => new Promise(() => undefined));
    expect(navigatorLockGuard.getState().isLocked).toBe(true);
    await vi.advanceTimersByTimeAsync(NAVIGATOR_LOCK_TIMEOUT_MS);
    expect(navigatorLockGuard.getState().isLocked).toBe(false);
    expect(warn).toHaveBeenCalledWith('[NavigatorLock] Safety timeout — force-unlocking after 10000ms (refCount was 1)');
  });

  it('stays locked until the last overlapping task ends, also on failure', async () => {
    let finish: () => void = () => undefined;
    const long = withNavigatorLocked(() => new Promise<void>((r) => { finish = r; }));
    await expect(withNavigatorLocked(async () => { throw new Error('x'); })).rejects.toThrow('x');
    expect(navigatorLockGuard.getState().isLocked).toBe(true);
    finish();
    await long;
    expect(navigatorLockGuard.getState().isLocked).toBe(false);
  });
});

describe('context menu and overlays', () => {
  it('keeps the click of the press outside a menu from reopening it for 300 ms', () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const m = contextMenuStore.getState;
    m().openMenu('menu', 1, 2, 'grid');
    m().dismissMenu();
    vi.advanceTimersByTime(100);
    m().openMenu('menu', 1, 2, 'grid');
    expect(m().isOpen).toBe(false);
    m().openMenu('other', 1, 2, 'tree');
    expect(m().isOpen).toBe(true);
    m().dismissMenu();
    vi.advanceTimersByTime(300);
    m().openMenu('menu', 1, 2, 'tree');
    expect(m().isOpen).toBe(true);
  });

  it('opens a menu again at once after it closed itself (an entry chosen, Escape)', () => {
    vi.useFakeTimers({ now: 2_000_000 });
    const m = contextMenuStore.getState;
    m().openMenu('menu', 1, 2, 'chip-rating');
    m().closeMenu();
    expect(m().isOpen).toBe(false);
    m().openMenu('menu', 3, 4, 'chip-rating');
    expect(m()).toMatchObject({ isOpen: true, menuId: 'chip-rating', x: 3, y: 4 });
    m().closeMenu();
  });

  it('pop asks the close guard', () => {
    const o = overlayStack.getState;
    o().dismissAll();
    o().push('a');
    o().push('b');
    o().setCloseGuard(() => false);
    expect(o().pop()).toBe(false);
    expect(o().overlays).toHaveLength(2);
    o().setCloseGuard(null);
    expect(o().pop()).toBe(true);
    expect(o().overlays.map((x) => x.component)).toEqual(['a']);
    o().decrementBlocker();
    expect(o().blockerCount).toBe(0);
  });
});
