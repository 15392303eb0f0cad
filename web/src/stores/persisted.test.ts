import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Persisted = typeof import('./persisted');

// Each test loads the module afresh, as a page does at start, with the back
// end's copy it was handed.
async function start(startState?: Record<string, unknown>): Promise<Persisted & { sent: Array<Record<string, string | null>> }> {
  vi.resetModules();
  window.__lumoraStartState = startState;
  const mod = await import('./persisted');
  const sent: Array<Record<string, string | null>> = [];
  mod.bindStateWriter(async (items) => {
    sent.push(items);
  });
  return Object.assign(mod, { sent });
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete window.__lumoraStartState;
  localStorage.clear();
});

describe('the back end copy of the kept keys', () => {
  it('is the truth at start: its keys win over the cache; others stay', async () => {
    localStorage.setItem('lumora-theme', 'light'); // a stale cache
    localStorage.setItem('lumora-zoom-level', '1.1'); // not in the back end copy
    const p = await start({ 'lumora-theme': 'dark', 'lumora-selected-user-id': 'u-1', 'not-ours': 'y', 'lumora-bad': 3 });
    expect(p.readKey('lumora-theme')).toBe('dark');
    expect(p.readKey(p.STORAGE_KEYS.selectedUser)).toBe('u-1');
    expect(p.readKey('lumora-zoom-level')).toBe('1.1');
    expect(p.readKey('not-ours')).toBeNull();
    expect(p.readKey('lumora-bad')).toBeNull();
    expect(p.sent).toEqual([]); // adopting is not a change
  });

  it('leaves local storage alone without a back end copy (tests, a plain dev server)', async () => {
    localStorage.setItem('lumora-zoom-level', '1.1');
    const p = await start(undefined);
    expect(p.readKey('lumora-zoom-level')).toBe('1.1');
  });

  it('sends writeKey changes batched, in order, last write per key', async () => {
    const p = await start({});
    p.writeKey(p.STORAGE_KEYS.zoom, '1.1');
    p.writeKey(p.STORAGE_KEYS.zoom, '1.2');
    p.writeKey(p.STORAGE_KEYS.lastWorkspace, 'w-1');
    p.writeKey(p.STORAGE_KEYS.selectedWorkspace, null);
    p.writeKey('someone-elses-key', 'x');
    await p.flushKeptState();
    expect(p.sent).toEqual([{ 'lumora-zoom-level': '1.2', 'lumora-last-workspace-id': 'w-1', 'lumora-selected-workspace-id': null }]);
    expect(localStorage.getItem('lumora-zoom-level')).toBe('1.2');
  });

  it('sends changes made before the writer is bound, and keeps going after a refusal', async () => {
    vi.resetModules();
    window.__lumoraStartState = {};
    const p = await import('./persisted');
    const { logger } = await import('../libs/logger');
    const warn = vi.spyOn(logger, 'warn').mockImplementation(() => undefined);
    p.writeKey('lumora-theme', 'dark');
    const sent: Array<Record<string, string | null>> = [];
    let refuse = true;
    p.bindStateWriter(async (items) => {
      sent.push(items);
      if (refuse) throw new Error('refused');
    });
    await p.flushKeptState();
    refuse = false;
    p.writeKey('lumora-theme', 'light');
    await p.flushKeptState();
    expect(sent).toEqual([{ 'lumora-theme': 'dark' }, { 'lumora-theme': 'light' }]);
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it('persistOptions stores hydrate from the back end copy and send their saves', async () => {
    const record = JSON.stringify({ state: { hoistedByTree: { 'w-1': 'f-9' } }, version: 0 });
    const p = await start({ 'lumora-tree-hoist': record });
    const { useTreeHoistStore } = await import('./appStore');
    expect(useTreeHoistStore.getState().hoistedByTree).toEqual({ 'w-1': 'f-9' });
    useTreeHoistStore.setState({ hoistedByTree: { 'w-1': null } });
    await p.flushKeptState();
    expect(p.sent).toHaveLength(1);
    expect(JSON.parse(p.sent[0]!['lumora-tree-hoist']!)).toEqual({ state: { hoistedByTree: { 'w-1': null } }, version: 0 });
  });

  it('does not serialise a record inside the change that makes it large (Expand all)', async () => {
    vi.useFakeTimers();
    const stringify = vi.spyOn(JSON, 'stringify');
    try {
      const p = await start({});
      const { useAppStore } = await import('./appStore');
      useAppStore.getState().setData('nav-scroll', 1); // small: written at once
      expect(localStorage.getItem('lumora-app-storage')).toContain('nav-scroll');
      const flags = Object.fromEntries(Array.from({ length: 2000 }, (_, i) => [`expanded-folder-${i}`, true]));
      stringify.mockClear();
      useAppStore.setState((s) => ({ data: { ...s.data, ...flags } }));
      expect(stringify).not.toHaveBeenCalled();
      vi.advanceTimersByTime(500);
      expect(stringify).toHaveBeenCalledTimes(1);
      expect(localStorage.getItem('lumora-app-storage')).toContain('expanded-folder-1999');
      await p.flushKeptState();
      expect(p.sent.at(-1)!['lumora-app-storage']).toContain('expanded-folder-1999');
    } finally {
      stringify.mockRestore();
      vi.useRealTimers();
    }
  });

  it('writes a large record once the store is quiet, with its latest state, and reads see it waiting', async () => {
    vi.useFakeTimers();
    try {
      const flags = Object.fromEntries(Array.from({ length: 2000 }, (_, i) => [`expanded-folder-${i}`, true]));
      const p = await start({});
      const { useAppStore } = await import('./appStore');
      useAppStore.setState((s) => ({ data: { ...s.data, ...flags } })); // measured large: deferred
      const stored = () => JSON.parse(localStorage.getItem('lumora-app-storage') ?? 'null') as { state: { data: Record<string, unknown> } } | null;
      expect(stored()).toBeNull();
      for (let i = 1; i <= 3; i += 1) {
        useAppStore.getState().setData('nav-scroll', i * 100);
        vi.advanceTimersByTime(100);
      }
      expect(stored()).toBeNull();
      // A rehydrate meanwhile reads the waiting state, not the older record.
      await useAppStore.persist.rehydrate();
      expect(useAppStore.getState().data['nav-scroll']).toBe(300);
      vi.advanceTimersByTime(500);
      expect(stored()?.state.data['nav-scroll']).toBe(300);
      expect(stored()?.state.data['expanded-folder-1999']).toBe(true);
      // Changes that never stop are still written within the longest wait.
      for (let i = 0; i < 25; i += 1) {
        useAppStore.getState().setData('nav-scroll', 1000 + i);
        vi.advanceTimersByTime(100);
      }
      expect(stored()?.state.data['nav-scroll']).toBeGreaterThanOrEqual(1019);
      useAppStore.getState().setData('nav-scroll', 5);
      await p.flushKeptState(); // as before the page goes
      expect(stored()?.state.data['nav-scroll']).toBe(5);
      const last = p.sent.at(-1)!['lumora-app-storage']!;
      expect((JSON.parse(last) as { state: { data: Record<string, unknown> } }).state.data['nav-scroll']).toBe(5);
      expect(p.sent.filter((items) => 'lumora-app-storage' in items).length).toBeLessThanOrEqual(3);
    } finally {
      vi.useRealTimers();
    }
  });
});
