// The content roots of the open workspace, for components.
import { useMemo } from 'react';
import { workspaceStore } from '../stores/workspaceStore';
import { parseRoots, type RootEntry } from './roots';

const NO_ROOTS: RootEntry[] = [];

/** Recomputed only when the workspace's id, root path or roots text change. */
export function useContentRoots(): RootEntry[] {
  const id = workspaceStore((s) => s.workspace?.id);
  const rootPath = workspaceStore((s) => s.workspace?.rootPath);
  const roots = workspaceStore((s) => s.workspace?.roots);
  return useMemo(
    () => (id === undefined ? NO_ROOTS : parseRoots({ id, rootPath: rootPath ?? '', roots })),
    [id, rootPath, roots],
  );
}
