import { renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { queryClient, queryKeys } from '../../libs/db/queryKeys';
import { workspaceStore } from '../../stores/workspaceStore';
import { toast } from '../../ui/toast';

// Windows and events as the host would give them.
const host = vi.hoisted(() => {
  const labels = new Set<string>(['main']);
  const handlers = new Map<string, Array<(e: { payload: unknown }) => void>>();
  return {
    labels,
    handlers,
    created: [] as Array<{ label: string; options: Record<string, unknown> }>,
    closed: [] as string[],
    focused: [] as string[],
    emitted: [] as Array<{ event: string; payload: unknown; target?: string }>,
    createFails: null as string | null,
    failedButMade: false,
    listFails: false,
    closeKeeps: false,
    fire(event: string, payload: unknown) { for (const h of handlers.get(event) ?? []) h({ payload }); },
  };
});

vi.mock('../../platform/window', () => {
  const win = (label: string) => ({
    label,
    setFocus: async () => { host.focused.push(label); },
    close: async () => { host.closed.push(label); if (!host.closeKeeps) host.labels.delete(label); },
  });
  const list = async () => {
    if (host.listFails) throw new Error('no list');
    return [...host.labels].map(win);
  };
  return {
    viewerLabel: (id: string) => 'viewer-' + id.replace(/[^A-Za-z0-9_-]/gu, '_'),
    getAllWindows: list,
    getWindowByLabel: async (label: string) => ((await list()).find((w) => w.label === label) ?? null),
    createWebviewWindow: async (label: string, options: Record<string, unknown>) => {
      // Resolves only after the lookup had its chance to see a second call.
      await new Promise((r) => setTimeout(r, 0));
      if (host.createFails) {
        if (host.failedButMade) host.labels.add(label);
        throw new Error(host.createFails);
      }
      host.created.push({ label, options });
      host.labels.add(label);
      return win(label);
    },
  };
});
vi.mock('../../platform/events', () => ({
  listen: async (event: string, handler: (e: { payload: unknown }) => void) => {
    host.handlers.set(event, [...(host.handlers.get(event) ?? []), handler]);
    return () => host.handlers.set(event, (host.handlers.get(event) ?? []).filter((h) => h !== handler));
  },
  emit: async (event: string, payload: unknown, target?: string) => { host.emitted.push({ event, payload, target }); },
}));

import {
  closeAllPopouts, closePopoutToEditHere, openPopout, popoutControlsStore, popoutRegistry, reconcileDestroyed, RECONCILE_GRACE_MS, setPopoutPinned,
  usePopoutRegistrySync,
} from './registry';

const ws = { id: 'w1', kind: 'workspace', userId: 'u1', name: 'Art', rootPath: '/pics' };
const image = (id: string) => ({ kind: 'image' as const, id, path: `/a/${id}.png`, workspaceId: 'w1', title: `${id}.png` });

beforeEach(() => {
  host.labels.clear();
  host.labels.add('main');
  host.handlers.clear();
  host.created.length = 0;
  host.closed.length = 0;
  host.focused.length = 0;
  host.emitted.length = 0;
  host.createFails = null;
  host.failedButMade = false;
  host.listFails = false;
  host.closeKeeps = false;
  popoutRegistry.getState().clear();
  popoutControlsStore.setState({ byId: {} });
  queryClient.clear();
  workspaceStore.getState().setWorkspace(ws as never);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

describe('pop-out registry', () => {
  it('adds an id once, keeping its first time; a second add only replaces info when given', () => {
    const r = popoutRegistry.getState();
    r.add('a', { kind: 'image', title: 'A', path: '/A' }, 1000);
    r.add('a', undefined, 5000);
    expect(popoutRegistry.getState().info.a).toEqual({ kind: 'image', title: 'A', path: '/A' });
    popoutRegistry.getState().add('a', { kind: 'canvas', title: 'B', path: '/B' }, 9000);
    const s = popoutRegistry.getState();
    expect(s.info.a?.title).toBe('B');
    expect(s.addedAtMs.a).toBe(1000);
    expect(s.isOpen('a')).toBe(true);
    s.remove('a');
    expect(popoutRegistry.getState().isOpen('a')).toBe(false);
    expect(popoutRegistry.getState().addedAtMs).toEqual({});
  });

  it('opens one frameless window for two quick requests, sized by kind, labelled safely', async () => {
    await Promise.all([openPopout(image('x:1.2')), openPopout(image('x:1.2'))]);
    expect(host.created).toHaveLength(1);
    expect(host.created[0]!.label).toBe('viewer-x_1_2');
    expect(host.created[0]!.options).toMatchObject({ width: 760, height: 600, decorations: false, visible: true, title: 'x:1.2.png' });
    expect(String(host.created[0]!.options.url)).toContain('kind=image&id=x%3A1.2&path=%2Fa%2Fx%3A1.2.png&workspaceId=w1');
    await openPopout({ ...image('x:1.2'), kind: 'image' });
    expect(host.created).toHaveLength(1);
    expect(host.focused).toEqual(['viewer-x_1_2']);
    await openPopout({ kind: 'canvas', id: 'c1', path: '/b/c1.lumora-canvas', workspaceId: 'w1' });
    expect(host.created[1]!.options).toMatchObject({ width: 1024, height: 720, title: 'lumora' });
  });

  it('a window that fails to open is forgotten with a toast, unless it exists after all', async () => {
    const shown = vi.spyOn(toast, 'error');
    host.createFails = 'no display';
    await openPopout(image('i1'));
    expect(popoutRegistry.getState().isOpen('i1')).toBe(false);
    expect(shown).toHaveBeenCalledWith("Couldn't open a new window: no display");

    shown.mockClear();
    host.failedButMade = true;
    await openPopout(image('i2'));
    expect(popoutRegistry.getState().isOpen('i2')).toBe(true);
    expect(shown).not.toHaveBeenCalled();
  });

  it('forgets a pop-out that said it closed and refetches its file and canvas queries', async () => {
    renderHook(() => usePopoutRegistrySync());
    await vi.waitFor(() => expect(host.handlers.get('popout-closed')?.length).toBe(1));
    popoutRegistry.getState().add('i1', { kind: 'image', title: 'A', path: '/A' });
    popoutControlsStore.getState().report({ id: 'i1', pinned: true });
    const spent = vi.spyOn(queryClient, 'invalidateQueries');
    host.fire('popout-closed', { id: 'i1' });
    expect(popoutRegistry.getState().isOpen('i1')).toBe(false);
    expect(popoutControlsStore.getState().byId.i1).toBeUndefined();
    const keys = spent.mock.calls.map((c) => JSON.stringify(c[0]?.queryKey));
    expect(keys).toContain(JSON.stringify(queryKeys.fileById('i1')));
    expect(keys).toContain(JSON.stringify(queryKeys.canvasById('i1')));
  });

  it('after a window-destroyed event drops ids without windows, except those added in the last 4 s', async () => {
    const now = 100_000;
    const r = popoutRegistry.getState();
    r.add('gone', undefined, now - RECONCILE_GRACE_MS - 1);
    r.add('young', undefined, now - 2000);
    r.add('live', undefined, now - 60_000);
    host.labels.add('viewer-live');
    await reconcileDestroyed(now);
    expect([...popoutRegistry.getState().openIds].sort()).toEqual(['live', 'young']);
    host.listFails = true;
    const warned = vi.mocked(console.warn);
    await reconcileDestroyed(now + 10_000);
    expect([...popoutRegistry.getState().openIds].sort()).toEqual(['live', 'young']);
    expect(warned.mock.calls.some((c) => String(c.join(' ')).includes('[popout] destroyed reconcile failed'))).toBe(true);
  });

  it('forgets the window a window-destroyed event names even when it is young, but not one being created', async () => {
    renderHook(() => usePopoutRegistrySync());
    await vi.waitFor(() => expect(host.handlers.get('window-destroyed')).toHaveLength(1));
    const r = popoutRegistry.getState();
    r.add('quick');
    r.add('other');
    host.fire('window-destroyed', { label: 'viewer-quick' });
    await vi.waitFor(() => expect([...popoutRegistry.getState().openIds]).toEqual(['other']));
    // Named, but its window is on the way: kept.
    const opening = openPopout(image('again'));
    await reconcileDestroyed(Date.now(), 'viewer-again');
    expect(popoutRegistry.getState().isOpen('again')).toBe(true);
    await opening;
  });

  it('"Edit here" forgets the pop-out once its window is gone, whether or not its page said so', async () => {
    const r = popoutRegistry.getState();
    for (const id of ['silent', 'slow', 'stuck']) {
      r.add(id);
      host.labels.add(`viewer-${id}`);
    }
    // Its page never answers: the window went at the close request.
    expect(await closePopoutToEditHere('silent')).toBe(true);
    expect(host.closed).toEqual(['viewer-silent']);
    expect(popoutRegistry.getState().isOpen('silent')).toBe(false);
    // It saves first and goes a moment later.
    host.closeKeeps = true;
    setTimeout(() => host.labels.delete('viewer-slow'), 300);
    expect(await closePopoutToEditHere('slow')).toBe(true);
    expect(popoutRegistry.getState().isOpen('slow')).toBe(false);
    // It stays: still listed, as it is still open.
    expect(await closePopoutToEditHere('stuck', 50)).toBe(false);
    expect(popoutRegistry.getState().isOpen('stuck')).toBe(true);
  });

  it('keeps the controls each open pop-out reports, with defaults for what it leaves out', async () => {
    renderHook(() => usePopoutRegistrySync());
    await vi.waitFor(() => expect(host.handlers.get('popout-controls-state')?.length).toBe(1));
    popoutRegistry.getState().add('i1');
    host.fire('popout-controls-state', { id: 'i1', pinned: true });
    host.fire('popout-controls-state', { id: 'stranger', pinned: true });
    expect(popoutControlsStore.getState().byId).toEqual({ i1: { pinned: true, clickThrough: false, opacity: 1 } });
    await setPopoutPinned('i1', false);
    expect(host.emitted).toEqual([{ event: 'popout-set-pin', payload: { pinned: false }, target: 'viewer-i1' }]);
  });

  it('closes every viewer window (not the main one) and empties the registry', async () => {
    host.labels.add('viewer-a');
    host.labels.add('viewer-b');
    popoutRegistry.getState().add('a');
    popoutRegistry.getState().add('b');
    await closeAllPopouts();
    expect(host.closed.sort()).toEqual(['viewer-a', 'viewer-b']);
    expect(popoutRegistry.getState().openIds.size).toBe(0);
  });
});
