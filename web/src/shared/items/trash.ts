// Sending items to the trash and back. A folder takes everything below it
// (same root) along, in one soft delete; restoring brings back the same list.
import { getDbNative } from '../../libs/db/facade';
import { invalidateContentRefresh, invalidateKind, withInvalidationsHeld } from '../../libs/db/invalidate';
import { joinPath } from '../../libs/db/paths';
import { queryClient } from '../../libs/db/queryKeys';
import type { Entity } from '../../libs/schema';
import { useAppStore } from '../../stores/appStore';

const rootKey = (e: Entity, workspaceId: string): string => e.rootId || workspaceId;

export async function expandFoldersForTrash(entities: Entity[], workspaceId: string, fromTrash = false): Promise<Entity[]> {
  const folders = entities.filter((e) => e.kind === 'directory');
  if (folders.length === 0) return entities;
  const db = await getDbNative();
  const seen = new Set(entities.map((e) => e.id));
  const out = [...entities];
  const add = (list: Entity[]) => {
    for (const e of list) if (!seen.has(e.id)) { seen.add(e.id); out.push(e); }
  };
  const trash = fromTrash ? await db.get.many.trash(workspaceId) : null;
  for (const folder of folders) {
    const full = joinPath(String(folder.path ?? '/'), String(folder.name ?? ''));
    const key = rootKey(folder, workspaceId);
    const under = (e: Entity) =>
      rootKey(e, workspaceId) === key && typeof e.path === 'string' && (e.path === full || e.path.startsWith(full + '/'));
    if (trash) { add(trash.filter(under)); continue; }
    const rootFilter = key === workspaceId ? {} : { rootId: key };
    const [exact, below] = await Promise.all([
      db.get.many.any({ workspaceId, path: full, ...rootFilter }),
      db.get.many.any({ workspaceId, path: { $prefix: full + '/' }, ...rootFilter }),
    ]);
    // The prefix filter is a pattern on the back end: keep true descendants only.
    add([...exact, ...below].filter(under));
  }
  return out;
}

function refresh(list: Entity[], workspaceId: string): void {
  invalidateContentRefresh(queryClient);
  if (list.some((e) => e.kind === 'directory')) invalidateKind(queryClient, 'directory', { workspaceId });
  invalidateKind(queryClient, 'file', { workspaceId });
}

// The list call invalidates its kind and the refresh the wider set: held
// together, each stale query is refetched once. One after the other, the
// second invalidation restarts the open grid's reload while the first read
// still runs on the back end. The answer does not wait for the refetches.
async function thenRefresh(call: () => Promise<void>, list: Entity[], workspaceId: string): Promise<void> {
  let answered!: Promise<void>;
  void withInvalidationsHeld(() => {
    answered = call().then(() => refresh(list, workspaceId));
    return answered;
  }).catch(() => undefined);
  await answered;
}

export async function trashEntities(entities: Entity[], workspaceId: string): Promise<Entity[]> {
  if (entities.length === 0) return [];
  const list = await expandFoldersForTrash(entities, workspaceId);
  const app = useAppStore.getState();
  for (const e of list) if (e.kind === 'directory' && app.getData(`expanded-${e.id}`) !== undefined) app.setData(`expanded-${e.id}`, false);
  const db = await getDbNative();
  await thenRefresh(() => db.delete.softMany(list.map((e) => ({ id: e.id, kind: e.kind, workspaceId }))), list, workspaceId);
  return list;
}

export async function restoreEntities(list: Entity[], workspaceId?: string): Promise<void> {
  if (list.length === 0) return;
  const ws = workspaceId ?? list[0]!.workspaceId ?? '';
  const db = await getDbNative();
  await thenRefresh(() => db.delete.restoreMany(list.map((e) => ({ id: e.id, kind: e.kind, workspaceId: ws }))), list, ws);
}
