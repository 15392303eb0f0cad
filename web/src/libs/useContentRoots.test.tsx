import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { workspaceStore } from '../stores/workspaceStore';
import type { Workspace } from './schema';
import { useContentRoots } from './useContentRoots';

const base = { id: 'ws1', rootPath: '/home/me/Refs', roots: null } as unknown as Workspace;

afterEach(() => act(() => workspaceStore.getState().setWorkspace(undefined)));

describe('useContentRoots', () => {
  it('is empty without a workspace', () => {
    const { result } = renderHook(() => useContentRoots());
    expect(result.current).toEqual([]);
  });

  it('follows the root fields and ignores other changes', () => {
    act(() => workspaceStore.getState().setWorkspace(base));
    const { result } = renderHook(() => useContentRoots());
    expect(result.current).toEqual([{ id: 'ws1', path: '/home/me/Refs', alias: null }]);
    const first = result.current;

    act(() => workspaceStore.getState().setWorkspace({ ...base, name: 'Renamed' } as Workspace));
    expect(result.current).toBe(first);

    const roots = JSON.stringify([
      { id: 'ws1', path: '/home/me/Refs/' },
      { id: 'r2', path: '/mnt/Art', alias: 'Backup' },
    ]);
    act(() => workspaceStore.getState().setWorkspace({ ...base, roots } as Workspace));
    expect(result.current).toEqual([
      { id: 'ws1', path: '/home/me/Refs', alias: null },
      { id: 'r2', path: '/mnt/Art', alias: 'Backup' },
    ]);

    act(() => workspaceStore.getState().setWorkspace({ ...base, rootPath: '/elsewhere', roots: '[]' } as Workspace));
    expect(result.current).toEqual([{ id: 'ws1', path: '/elsewhere', alias: null }]);
  });
});
