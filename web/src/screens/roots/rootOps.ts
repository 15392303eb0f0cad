// The root-folder commands of a workspace and what follows each success:
// the workspace queries go stale and the open workspace takes the new list.
import { invokeLogged } from '../../libs/db/client';
import { getDbNative } from '../../libs/db/facade';
import { normalizeFsPath, pathsOverlap } from '../../libs/db/paths';
import { queryClient, queryKeys } from '../../libs/db/queryKeys';
import { parseRoots, type RootEntry } from '../../libs/roots';
import type { Workspace } from '../../libs/schema';
import { workspaceStore } from '../../stores/workspaceStore';

export const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

function readRootList(value: unknown): RootEntry[] {
  if (!Array.isArray(value)) throw new Error('the back end answered without a root list');
  return value.map((r: { id: string; path: string; alias?: string | null }) => ({ id: r.id, path: normalizeFsPath(r.path), alias: r.alias ?? null }));
}

export const isOpenWorkspace = (workspaceId: string): boolean => workspaceStore.getState().workspace?.id === workspaceId;

/** Makes `roots` the workspace's list everywhere the interface keeps it. */
export function applyRootList(workspaceId: string, roots: RootEntry[]): void {
  void queryClient.invalidateQueries({ queryKey: queryKeys.workspaces() });
  const open = workspaceStore.getState().workspace;
  if (open?.id !== workspaceId || roots.length === 0) return;
  workspaceStore.getState().setWorkspace({ ...open, roots: JSON.stringify(roots), rootPath: roots[0]!.path });
}

export async function setRootAlias(workspaceId: string, rootId: string, alias: string | null): Promise<RootEntry[]> {
  const roots = readRootList(await invokeLogged('db_set_workspace_root_alias', { workspaceId, rootId, alias }));
  applyRootList(workspaceId, roots);
  return roots;
}

export async function repointRoot(workspaceId: string, rootId: string, newPath: string): Promise<RootEntry[]> {
  const roots = readRootList(await invokeLogged('db_repoint_workspace_root', { workspaceId, rootId, newPath }));
  applyRootList(workspaceId, roots);
  return roots;
}

export async function removeRoot(workspaceId: string, rootId: string): Promise<RootEntry[]> {
  const command = isOpenWorkspace(workspaceId) ? 'db_delete_workspace_root' : 'db_delete_workspace_root_offline';
  const roots = readRootList(await invokeLogged(command, { workspaceId, rootId }));
  applyRootList(workspaceId, roots);
  return roots;
}

/** Adds a root: indexed at once for the open workspace, else at its next open. */
export async function addRoot(workspaceId: string, userId: string, path: string, shown: RootEntry[]): Promise<RootEntry[]> {
  const open = isOpenWorkspace(workspaceId);
  const added = open
    ? await invokeLogged<RootEntry>('db_add_workspace_root', { workspaceId, userId, path })
    : await invokeLogged<RootEntry>('db_register_workspace_root', { workspaceId, path });
  const [entry] = readRootList([added]);
  const roots = [...shown, entry!];
  applyRootList(workspaceId, roots);
  return roots;
}

export interface RootMatch { sampled: number; matched: number }

/** True when fewer than half of the sampled files exist under the candidate folder. */
export function looksDifferent(match: RootMatch | null | undefined): boolean {
  return !!match && match.sampled > 0 && match.matched / match.sampled < 0.5;
}

export function contentRootMatch(workspaceId: string, candidateRoot: string, rootId: string): Promise<RootMatch | null> {
  return invokeLogged<RootMatch | null>('db_content_root_match', { workspaceId, candidateRoot, rootId });
}

/** Whether `path` overlaps any of the workspace's content folders. */
export function overlapsRoots(workspace: Pick<Workspace, 'id' | 'rootPath' | 'roots'>, path: string): boolean {
  return parseRoots(workspace).some((r) => pathsOverlap(r.path, path));
}

export interface Collision { candidate?: string }
export async function pathCollision(args: Record<string, unknown>): Promise<Collision | null> {
  const answer = await invokeLogged<{ collision?: Collision | null } | null>('db_check_workspace_paths_available', args);
  return answer?.collision ?? null;
}

/** The workspace as the profile database has it now. */
export async function rereadWorkspace(workspace: Workspace): Promise<Workspace> {
  const db = await getDbNative();
  return (await db.get.many.workspace({ userId: workspace.userId })).find((w) => w.id === workspace.id) ?? workspace;
}
