import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { tagLookupStore } from '../../stores/tagLookupStore';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import type { Entity } from '../schema';
import { createQueryClient, queryKeys } from './queryKeys';
import { sortByName, useSortedByName, useTagLookupSync, useWorkspaceTags } from './useDb';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

const TAGS: Record<string, Entity[]> = {
  w1: [{ id: 'b', kind: 'tag', name: 'beta' }, { id: 'a', kind: 'tag', name: 'Alpha' }, { id: 'c', kind: 'tag', name: 'çedilla' }],
  w2: [{ id: 'z', kind: 'tag', name: 'Zed' }],
  empty: [],
};

let qc: QueryClient;
let release: (() => void) | null;

function wrapper({ children }: { children: ReactNode }) {
  return <QueryClientProvider client={qc}>{children}</QueryClientProvider>;
}

beforeEach(() => {
  resetFakeBackend();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  qc = createQueryClient();
  tagLookupStore.getState().reset();
  release = null;
  bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null);
  bridge.on('db_get_many_tag', async ({ filter }) => {
    const ws = (filter as { workspaceId: string }).workspaceId;
    if (ws === 'slow') await new Promise<void>((r) => { release = r; });
    return TAGS[ws] ?? [];
  });
});

describe('sorted lists', () => {
  it('sorts by name with the locale, in place, names missing sorting first', () => {
    const list = [{ name: 'b' }, { name: 'É' }, {}, { name: 'a' }, { name: 'e' }];
    expect(sortByName(list)).toBe(list);
    expect(list.map((x) => x.name)).toEqual([undefined, 'a', 'b', 'e', 'É']);
  });

  it('lists a workspace\'s tags by name and caches them under its key', async () => {
    const { result } = renderHook(() => useWorkspaceTags('w1'), { wrapper });
    await waitFor(() => expect(result.current.map((t) => t.id)).toEqual(['a', 'b', 'c']));
    expect(bridge.callsOf('db_get_many_tag')).toEqual([{ filter: { workspaceId: 'w1' } }]);
    expect(qc.getQueryData(queryKeys.tagsByWorkspace('w1'))).toBe(result.current);
  });

  it('gives one empty list while nothing is there, and asks nothing without a workspace', async () => {
    const { result, rerender } = renderHook(({ ws }) => useWorkspaceTags(ws), { wrapper, initialProps: { ws: undefined as string | undefined } });
    const first = result.current;
    expect(first).toEqual([]);
    rerender({ ws: 'empty' });
    await waitFor(() => expect(qc.getQueryState(queryKeys.tagsByWorkspace('empty'))?.status).toBe('success'));
    expect(result.current).toBe(first);
    expect(bridge.callsOf('db_get_many_tag')).toEqual([{ filter: { workspaceId: 'empty' } }]);
  });

  it('runs the caller\'s fetcher only when enabled', async () => {
    const fetcher = vi.fn(async () => [{ name: 'y' }, { name: 'x' }]);
    const { result, rerender } = renderHook(({ on }) => useSortedByName({ queryKey: ['entities', 'test'], fetcher, enabled: on }), {
      wrapper, initialProps: { on: false },
    });
    await act(async () => undefined);
    expect(fetcher).not.toHaveBeenCalled();
    rerender({ on: true });
    await waitFor(() => expect(result.current).toEqual([{ name: 'x' }, { name: 'y' }]));
  });
});

describe('tag lookup sync', () => {
  it('fills the lookup from the workspace\'s tags and empties it on a switch until the new tags are in', async () => {
    const { rerender } = renderHook(({ ws }) => useTagLookupSync(ws), { wrapper, initialProps: { ws: 'w1' } });
    await waitFor(() => expect(tagLookupStore.getState().isReady).toBe(true));
    expect([...tagLookupStore.getState().tagsByName.keys()]).toEqual(['alpha', 'beta', 'çedilla']);
    expect(tagLookupStore.getState().tagsById.get('b')?.name).toBe('beta');

    rerender({ ws: 'slow' });
    await waitFor(() => expect(release).not.toBeNull());
    expect(tagLookupStore.getState().isReady).toBe(false);
    expect(tagLookupStore.getState().tagsByName.size).toBe(0);
    await act(async () => release!());
    await waitFor(() => expect(tagLookupStore.getState().isReady).toBe(true));
    expect(tagLookupStore.getState().tagsByName.size).toBe(0);

    rerender({ ws: 'w1' });
    await waitFor(() => expect(tagLookupStore.getState().tagsByName.has('alpha')).toBe(true));
    expect(bridge.callsOf('db_get_many_tag').filter((a) => (a.filter as { workspaceId: string }).workspaceId === 'w1')).toHaveLength(1);
  });

  it('stays empty and not ready without a workspace', async () => {
    renderHook(() => useTagLookupSync(null), { wrapper });
    await act(async () => undefined);
    expect(tagLookupStore.getState().isReady).toBe(false);
    expect(bridge.callsOf('db_get_many_tag')).toEqual([]);
  });
});
