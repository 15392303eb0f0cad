import { QueryClientProvider } from '@tanstack/react-query';
import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { createQueryClient } from '../../libs/db/queryKeys';
import { useAppStore } from '../../stores/appStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { useNavigatorTree } from './useNavigatorTree';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

const dir = (id: string, parentId: string | null) => ({ id, kind: 'directory', name: id, parentId, path: '/', rootId: null, workspaceId: 'ws' });
// a > b > c, and d alone at the top.
const DIRS = [dir('a', null), dir('b', 'a'), dir('c', 'b'), dir('d', null)];
const ROOTS = [{ id: 'ws', path: '/pics', alias: null }];

beforeEach(() => {
  resetFakeBackend();
  for (const m of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, m).mockImplementation(() => undefined);
  bridge.on('db_migrate_profile_if_needed', () => null).on('db_open_profile_db', () => null);
  bridge.on('db_get_many_directory', () => DIRS).on('db_get_many_canvas', () => [])
    .on('db_count_descendants', () => ({})).on('db_count_children_grouped', () => ({}));
  useAppStore.getState().resetStore();
  workspaceStore.getState().setWorkspace({ id: 'ws', kind: 'workspace', userId: 'u', name: 'W', rootPath: '/pics', createdAt: '', updatedAt: '' });
});

function tree() {
  const client = createQueryClient();
  const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
  return renderHook(() => useNavigatorTree({ workspaceId: 'ws', rootId: 'ws', customFolderOrder: {}, hoistedNodeId: null, roots: ROOTS, rootSettings: {} }), { wrapper });
}
const ids = (r: { current: ReturnType<typeof useNavigatorTree> }) => r.current.nodes.map((n) => n.id).join(' ');

describe('the navigator tree after "Expand all"', () => {
  it('lists every folder, keeps its rows over other writes, and follows later collapses and expands', async () => {
    const { result } = tree();
    await waitFor(() => expect(ids(result)).toBe('a d'));
    act(() => result.current.expandAll());
    await waitFor(() => expect(ids(result)).toBe('a b c d'));
    expect(result.current.allCollapsed).toBe(false);
    // A write that is not a flag (a scroll offset) leaves the rows as they are.
    const rows = result.current.nodes;
    act(() => useAppStore.getState().setData('nav-scroll-ws', 120));
    await waitFor(() => expect(useAppStore.getState().data['nav-scroll-ws']).toBe(120));
    expect(result.current.nodes).toBe(rows);
    act(() => result.current.collapseNode('b'));
    await waitFor(() => expect(ids(result)).toBe('a b d'));
    act(() => result.current.expandAll());
    await waitFor(() => expect(ids(result)).toBe('a b c d'));
    act(() => result.current.collapseAll());
    await waitFor(() => expect(ids(result)).toBe('a d'));
    expect(result.current.allCollapsed).toBe(true);
  });

  it('keeps what is written while its flags are made, and a collapse made since wins', async () => {
    const { result } = tree();
    await waitFor(() => expect(ids(result)).toBe('a d'));
    act(() => {
      result.current.expandAll();
      useAppStore.getState().setData('nav-scroll-ws', 120);
      result.current.collapseNode('a');
    });
    await waitFor(() => expect(useAppStore.getState().data['expanded-b']).toBe(true));
    expect([useAppStore.getState().data['nav-scroll-ws'], useAppStore.getState().data['expanded-a']]).toEqual([120, false]);
    expect(ids(result)).toBe('a d');
    act(() => result.current.expandNode('a'));
    await waitFor(() => expect(ids(result)).toBe('a b c d'));
    expect(result.current.allCollapsed).toBe(false);
  });
});
