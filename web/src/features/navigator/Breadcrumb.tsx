// Where the current page is: the content folder, the folders above and the item.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { logger } from '../../libs/logger';
import { useAppNavigation } from '../../frame/useAppNavigation';
import { getDbNative } from '../../libs/db/facade';
import { joinPath } from '../../libs/db/paths';
import { queryKeys } from '../../libs/db/queryKeys';
import { parseRoots, rootById, rootLabel } from '../../libs/roots';
import type { Entity } from '../../libs/schema';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { navigatorLockGuard } from '../../stores/navigatorLock';
import { workspaceStore } from '../../stores/workspaceStore';
import { Icon } from '../../ui/icons';
import { MenuItem } from '../../frame/ContextMenuHost';
import { LABEL_CHARS, pageCrumb, pathCrumbs, shortenMiddle, visibleCrumbs, type Crumb } from './breadcrumbItems';
import { canvasDisplayName } from '../../shared/tree/NavTreeRows';

const CHILD_CHARS = 22;

function ChildrenMenu({ workspaceId, parentPath, rootId, onPick }: {
  workspaceId: string; parentPath: string; rootId: string | null; onPick: (e: Entity) => void;
}) {
  const filter = { workspaceId, path: parentPath, ...(rootId ? { rootId } : {}) };
  const children = useQuery({
    queryKey: queryKeys.directoryPreview(workspaceId, ['crumb-children', parentPath, rootId]),
    queryFn: async () => {
      const db = await getDbNative();
      const [dirs, images] = await Promise.all([db.get.many.directory(filter), db.get.many.image(filter)]);
      const byName = (a: Entity, b: Entity) => String(a.name ?? '').localeCompare(String(b.name ?? ''));
      return [...dirs.sort(byName), ...images.sort(byName)];
    },
  });
  if (children.isPending) return <div className="menu-note">Loading...</div>;
  const list = children.data ?? [];
  if (list.length === 0) return <div className="menu-note">Empty folder</div>;
  return (
    <div className="menu-scroll">
      {list.map((e) => <MenuItem key={e.id} text={shortenMiddle(String(e.name ?? ''), CHILD_CHARS)} onSelect={() => onPick(e)} />)}
    </div>
  );
}

export function Breadcrumb() {
  const nav = useAppNavigation();
  const workspace = workspaceStore((s) => s.workspace);
  const locked = navigatorLockGuard((s) => s.isLocked);
  const [hovered, setHovered] = useState<string | null>(null);
  const wsId = workspace?.id ?? '';
  const roots = workspace ? parseRoots(workspace) : [];
  const root = rootById(roots, nav.currentRootId) ?? roots[0];
  const onPathPage = nav.currentPage === 'file-browser';

  const item = useQuery({
    queryKey: queryKeys.breadcrumbItemResolve(nav.currentFileId),
    queryFn: async () => (await getDbNative()).get.any(nav.currentFileId!),
    enabled: onPathPage && Boolean(nav.currentFileId),
  });
  const entity = item.data as Entity | null | undefined;
  const canonical = entity && typeof entity.path === 'string' && typeof entity.name === 'string'
    ? joinPath(entity.path, entity.name) : nav.currentFilePath;
  const crumbs = onPathPage ? pathCrumbs(canonical, nav.currentFileId) : [];

  // A route that names an item by id follows the item to where it really is.
  useEffect(() => {
    if (!onPathPage || !entity || locked || typeof entity.path !== 'string' || typeof entity.name !== 'string') return;
    if (canonical === nav.currentFilePath) return;
    logger.info(`[TopNavigator] Redirecting from ${nav.currentFilePath} to ${canonical}`);
    nav.navigateToFile(entity.path, entity.name, entity.id, (entity.fileType as string | undefined) ?? entity.kind, { replace: true });
  }, [onPathPage, entity, locked, canonical, nav]);
  const parents = crumbs.filter((c) => !c.current);
  const ids = useQuery({
    queryKey: queryKeys.breadcrumbIds(wsId, [parents.at(-1)?.path ?? '/', parents.at(-1)?.name ?? '', nav.currentRootId]),
    queryFn: async () => {
      const db = await getDbNative();
      return Promise.all(parents.map(async (c) => {
        const found = await db.get.many.directory({ workspaceId: wsId, path: c.path, name: c.name, ...(nav.currentRootId ? { rootId: nav.currentRootId } : {}) });
        return found[0]?.id ?? null;
      }));
    },
    enabled: onPathPage && parents.length > 0 && Boolean(wsId),
  });
  const withIds: Crumb[] = crumbs.map((c, i) => (c.current ? c : { ...c, id: ids.data?.[i] ?? null }));

  const openFolder = (c: Crumb) => nav.navigateToFile(c.path, c.name, c.id, 'directory');
  const openChildren = (e: React.MouseEvent, parentPath: string) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    contextMenuStore.getState().openMenu(
      <ChildrenMenu workspaceId={wsId} parentPath={parentPath} rootId={nav.currentRootId}
        onPick={(child) => nav.navigateToFile(String(child.path ?? '/'), String(child.name ?? ''), child.id, child.kind === 'directory' ? 'directory' : 'image')} />,
      r.left, r.bottom + 4, 'breadcrumb-children-' + parentPath,
    );
  };

  const label = pageCrumb(nav, null);
  let body: React.ReactNode;
  if (nav.currentPage === 'dashboard') {
    body = <span className="crumb crumb-current">Home</span>;
  } else if (label !== null) {
    body = <span className="crumb crumb-current">{label}</span>;
  } else {
    const { hidden, items } = visibleCrumbs(withIds);
    const homeHref = root && nav.currentRootId ? `/?root=${encodeURIComponent(root.id)}&path=/` : '/?path=/';
    body = (
      <>
        <button type="button" className="crumb crumb-root" title={root?.path ?? ''} onClick={() => nav.go(homeHref)}>
          <Icon name="hardDrive" size={14} />
          <span>{root ? rootLabel(root, roots) : 'My library'}</span>
        </button>
        {hidden && <><Icon name="chevronRight" size={12} className="crumb-sep" /><span className="crumb-more">...</span></>}
        {items.map((c) => {
          // a canvas is named without its file extension
          const shown = c.current ? canvasDisplayName(c.name) : c.name;
          const text = shortenMiddle(shown, LABEL_CHARS);
          const key = c.path + '/' + c.name;
          return (
            <span key={key} className="crumb-pair">
              <button type="button" className="crumb-sep-button" aria-label={`Items in ${c.path === '/' ? 'the content folder' : c.path}`}
                onClick={(e) => openChildren(e, c.path)}>
                <Icon name="chevronRight" size={12} />
              </button>
              {c.current
                ? <span className="crumb crumb-current" aria-current="page" title={shown} onMouseEnter={() => setHovered(key)} onMouseLeave={() => setHovered(null)}
                  data-sliding={hovered === key || undefined}>{text}</span>
                : <button type="button" className="crumb" title={c.name} onClick={() => openFolder(c)}>{text}</button>}
            </span>
          );
        })}
      </>
    );
  }
  return (
    <nav className={`breadcrumb${locked ? ' breadcrumb-locked' : ''}`} aria-label="Breadcrumb" data-testid="breadcrumb" inert={locked || undefined}>
      {body}
    </nav>
  );
}
