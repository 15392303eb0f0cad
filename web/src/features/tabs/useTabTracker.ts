// Adds the current location as a tab (and to the recently viewed list), and
// brings the last route of the workspace back once per frame mount.
import { useEffect, useRef } from 'react';
import { useAppNavigation } from '../../frame/useAppNavigation';
import { getDbNative } from '../../libs/db/facade';
import { logger } from '../../libs/logger';
import type { Entity } from '../../libs/schema';
import { useAppStore } from '../../stores/appStore';
import { addToTabHistory, type TabEntry } from '../../stores/tabHistory';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';

export const lastRouteKey = (workspaceId: string): string => 'lastRoute_' + workspaceId;

/** A last segment with a "." names a file, anything else a folder. */
export function isFileSegment(path: string): boolean {
  const last = path.split('/').filter(Boolean).at(-1) ?? '';
  return last.includes('.');
}

export function tabEntryOf(e: Entity): TabEntry {
  const entry: TabEntry = { id: e.id };
  for (const key of ['kind', 'fileType', 'name', 'path', 'rootId'] as const) {
    const value = (e as Record<string, unknown>)[key];
    if (value !== undefined) entry[key] = value as never;
  }
  return entry;
}

async function readLocation(workspaceId: string, fullPath: string, id: string | null, rootId: string | null): Promise<Entity | null> {
  const db = await getDbNative();
  if (id) return db.get.any(id);
  const segments = fullPath.split('/').filter(Boolean);
  const name = segments.at(-1) ?? '';
  const path = '/' + segments.slice(0, -1).join('/');
  const filter = { workspaceId, path, name, ...(rootId ? { rootId } : {}) };
  const found = isFileSegment(fullPath) ? await db.get.many.file(filter) : await db.get.many.directory(filter);
  return found[0] ?? null;
}

export function useTabTracker(smartFolderName?: string | null): void {
  const nav = useAppNavigation();
  const workspaceId = workspaceStore((s) => s.workspace?.id);
  const mode = userStore((s) => s.user?.preferences?.tabBehavior ?? 'preview');

  useEffect(() => {
    if (!workspaceId || mode === 'off') return;
    if (nav.currentPage === 'smart-folder' && nav.currentSmartFolderId && smartFolderName) {
      addToTabHistory(workspaceId, { id: nav.currentSmartFolderId, name: smartFolderName, tabType: 'smart-folder' }, { asPreview: mode === 'preview' });
      return;
    }
    if (nav.currentPage !== 'file-browser' || nav.currentFilePath === '/') return;
    // A file route without an id is read by path; a folder name with a dot is read as a file and gets no tab.
    let live = true;
    readLocation(workspaceId, nav.currentFilePath, nav.currentFileId, nav.currentRootId).then((entity) => {
      if (!live || !entity) return;
      const wantsFile = isFileSegment(nav.currentFilePath);
      if (wantsFile !== (entity.kind !== 'directory')) return;
      useAppStore.getState().addToHistory(workspaceId, entity);
      addToTabHistory(workspaceId, tabEntryOf(entity), { asPreview: mode === 'preview' });
    }, (error: unknown) => logger.debug('[Tabs] location not readable:', error));
    return () => { live = false; };
  }, [workspaceId, mode, nav.currentPage, nav.currentFilePath, nav.currentFileId, nav.currentRootId, nav.currentSmartFolderId, smartFolderName]);
}

export function useLastRouteRestore(): void {
  const nav = useAppNavigation();
  const workspaceId = workspaceStore((s) => s.workspace?.id);
  const restored = useRef(false);
  useEffect(() => {
    if (!workspaceId) return;
    if (!restored.current) {
      restored.current = true;
      const last = useAppStore.getState().getData<string>(lastRouteKey(workspaceId));
      // Only a bare start address is replaced: a link that names a place (?path=...) wins.
      if (typeof last === 'string' && last !== '' && last !== nav.route && nav.route === '/') {
        nav.go(last, true);
        return;
      }
    }
    useAppStore.getState().setData(lastRouteKey(workspaceId), nav.route);
    // Restore once, then record every route change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workspaceId, nav.route]);
}
