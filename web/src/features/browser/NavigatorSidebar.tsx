// The left sidebar: workspace switcher, page links, the content roots with
// their folder trees (or one hoisted folder), offline roots marked.
import { useCallback, useEffect, useRef, useState } from 'react';
import { closeWorkspace } from '../../screens/workspace/openWorkspace';
import { useAppNavigation } from '../../frame/useAppNavigation';
import { invokeLogged } from '../../libs/db/client';
import { logger } from '../../libs/logger';
import { rootLabel, type RootEntry } from '../../libs/roots';
import { useContentRoots } from '../../libs/useContentRoots';
import { useCustomFolderOrder, useFolderDisplaySettings } from '../../libs/useFolderSettings';
import { useRootOfflineProbe } from '../../libs/useRootOfflineProbe';
import { useAppStore, useTreeHoistStore } from '../../stores/appStore';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { navigatorLockGuard } from '../../stores/navigatorLock';
import { overlayStack } from '../../stores/overlayStack';
import { rootOfflineStore } from '../../stores/rootOfflineStore';
import { checklistHeightStore } from '../../stores/tutorialStore';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';
import { FButton } from '../../ui/controls';
import { Icon, type IconName } from '../../ui/icons';
import { IconButton } from '../../ui/IconButton';
import { PersistedScrollbar } from '../../ui/PersistedScrollbar';
import { ResizableSidePanel } from '../../ui/ResizableSidePanel';
import { toast } from '../../ui/toast';
import { MenuDivider, MenuItem } from '../../frame/ContextMenuHost';
import { shellSlots } from '../../frame/slots';
import { FolderSortMenu } from './FolderSortMenu';
import { MoreOptions, openCreateFolderForm as createFolderMenu, openMenuAt as openAt, QuickCreateMenu } from '../../shared/items/navMenus';
import { CanvasTreeRow, DirectoryTreeRow, useFolderAppearance } from '../../shared/tree/NavTreeRows';
import { RootAliasForm } from './RootAliasForm';
import { TreeRow } from '../../shared/tree/TreeRow';
import { TreeDropZone } from '../../shared/items/treeBindings';
import { rootExpandedKey, useNavigatorTree } from './useNavigatorTree';
import { VirtualTree } from '../../shared/tree/VirtualTree';
import { WorkspaceIcon } from './WorkspaceIcon';
import type { NavTreeNode } from '../../shared/tree/treeModel';
import '../../shared/tree/tree.css';
import { SmartFoldersSection } from '../smart-folders';
import { AiNewBadge, openStopTaggingDialog } from '../autotagger';

/** Keys the first-load overlay swallows. */
export const SWALLOWED_KEYS = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End', ' ']);

/** The run's states from admission until it has stopped. */
const RUNNING_STATES = new Set(['loading', 'running', 'paused', 'containers']);

type Ask = () => Promise<unknown>;
const askProgress: Ask = () => invokeLogged('ai_get_pipeline_progress', {});

/** True when the tagging run is under way; a failed or missing answer counts as stopped. */
export async function taggingRunning(ask: Ask = askProgress): Promise<boolean> {
  try {
    const p = (await ask()) as { state?: unknown } | null;
    return RUNNING_STATES.has(typeof p?.state === 'string' ? p.state : '');
  } catch {
    return false;
  }
}

/** Asks the run to stop and resolves once it has (its state left the running ones). */
export async function stopTaggingRun(
  cancel: () => Promise<unknown> = () => invokeLogged('ai_cancel_pipeline', {}),
  ask: Ask = askProgress,
  pollMs = 200,
): Promise<void> {
  await cancel();
  while (await taggingRunning(ask)) await new Promise((r) => setTimeout(r, pollMs));
}

export async function switchWorkspace(): Promise<void> {
  if (navigatorLockGuard.getState().isLocked) return;
  if (await taggingRunning()) {
    openStopTaggingDialog(closeWorkspace);
    return;
  }
  closeWorkspace();
}

const LINKS: Array<{ label: string; icon: IconName; to: string }> = [
  { label: 'Home', icon: 'home', to: '/' },
  { label: 'All', icon: 'images', to: '/all-content' },
  { label: 'Trash', icon: 'trash', to: '/trash-bin' },
  { label: 'Managers', icon: 'tags', to: '' },
  { label: 'Study', icon: 'timer', to: '/timed-study' },
  { label: 'Graph', icon: 'graph', to: '/graph' },
  { label: 'Auto Tagger', icon: 'sparkles', to: '/auto-tag' },
];

function FirstLoadOverlay() {
  return (
    <div className="nav-first-load" data-testid="nav-first-load" aria-hidden>
      {Array.from({ length: 8 }, (_, i) => <div key={i} className="nav-skeleton-row" />)}
    </div>
  );
}

export function NavigatorSidebar({ noTopNav }: { noTopNav?: boolean }) {
  // The collapsed checklist pill floats at the window's bottom left, 16 pixels up, over this panel's
  // foot: the tree's viewport ends 4 pixels above it (less the frame's own 8-pixel margin), so no row
  // the tree shows is under it.
  const reach = checklistHeightStore((s) => s.height);
  const pillRoom = reach > 0 ? reach + 16 - 8 + 4 : 0;
  const workspace = workspaceStore((s) => s.workspace);
  const pipelineActive = workspaceStore((s) => s.pipelineActive);
  const workspaceId = workspace?.id ?? '';
  const roots = useContentRoots();
  useRootOfflineProbe(roots);
  const offline = rootOfflineStore((s) => s.offline);
  const nav = useAppNavigation();
  const locked = navigatorLockGuard((s) => s.isLocked);
  const openManagers = shellSlots((s) => s.openManagers);
  const { customOrder } = useCustomFolderOrder();
  const rootSettings = useFolderDisplaySettings(roots, workspace);
  const treeId = workspaceId ? `navigator-${workspaceId}` : 'navigator';
  const hoisted = useTreeHoistStore((s) => s.hoistedByTree[treeId] ?? null);
  const setHoisted = useTreeHoistStore((s) => s.setHoisted);
  const primary = roots[0]?.id ?? workspaceId;
  const currentRootId = nav.currentRootId && roots.some((r) => r.id === nav.currentRootId) ? nav.currentRootId : primary;
  const tree = useNavigatorTree({ workspaceId, rootId: currentRootId, customFolderOrder: customOrder, hoistedNodeId: hoisted, roots, rootSettings });
  const data = useAppStore((s) => s.data);
  const setData = useAppStore((s) => s.setData);
  const [viewport, setViewport] = useState<HTMLElement | null>(null);
  const onViewport = useCallback((el: HTMLElement | null) => setViewport(el), []);

  // The overlay stays until the tree has loaded once for this workspace.
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  useEffect(() => {
    if (!tree.isLoading && workspaceId) setLoadedFor(workspaceId);
  }, [tree.isLoading, workspaceId]);
  const firstLoad = loadedFor !== workspaceId;
  const [fading, setFading] = useState(false);
  const wasFirst = useRef(firstLoad);
  useEffect(() => {
    if (wasFirst.current && !firstLoad) {
      setFading(true);
      const t = setTimeout(() => setFading(false), 150);
      wasFirst.current = false;
      return () => clearTimeout(t);
    }
    wasFirst.current = firstLoad;
    return undefined;
  }, [firstLoad]);

  // Marked as handled rather than stopped: listeners further up still see the key and its mark.
  const swallowKeys = (e: React.KeyboardEvent) => {
    if (firstLoad && SWALLOWED_KEYS.has(e.key)) e.preventDefault();
  };
  const swallowWheel = (e: React.WheelEvent) => {
    if (firstLoad) e.stopPropagation();
  };
  useEffect(() => {
    if (!viewport || !firstLoad) return;
    const block = (e: Event) => e.preventDefault();
    viewport.addEventListener('wheel', block, { passive: false });
    viewport.addEventListener('touchmove', block, { passive: false });
    return () => { viewport.removeEventListener('wheel', block); viewport.removeEventListener('touchmove', block); };
  }, [viewport, firstLoad]);

  const hoist = {
    enableHoist: true,
    hoistedNodeId: tree.resolvedHoistedId,
    onHoist: (id: string) => setHoisted(treeId, id),
    onUnhoist: () => setHoisted(treeId, null),
    onHoistAncestor: (id: string) => setHoisted(treeId, id),
  };

  const renderItem = (node: NavTreeNode, depth: number) => {
    const props = { node, depth, locked, primaryRootId: primary, onToggle: (id: string) => tree.toggleExpand(id), onExpand: (id: string) => tree.toggleExpand(id, true), hoist };
    return node.type === 'directory' ? <DirectoryTreeRow {...props} /> : <CanvasTreeRow {...props} />;
  };

  const isOffline = (r: RootEntry) => r.id !== primary && Boolean(offline[r.id]);
  const rootExpanded = (r: RootEntry) => data[rootExpandedKey(r.id)] !== false;
  const selectRoot = (r: RootEntry) => {
    if (locked) return;
    const label = rootLabel(r, roots);
    if (isOffline(r)) {
      toast.error(`"${label}" is offline. Reconnect the drive to use it.`);
      return;
    }
    if ((tree.rootCount[r.id] ?? 0) > 0) setData(rootExpandedKey(r.id), true);
    nav.go(r.id === primary ? '/?path=/' : `/?root=${encodeURIComponent(r.id)}&path=/`);
  };
  const expandMenu = () => (tree.allCollapsed
    ? <MenuItem text="Expand all" onSelect={tree.expandAll} />
    : <MenuItem text="Collapse all" onSelect={tree.collapseAll} />);
  const rootMenu = (e: React.MouseEvent, r: RootEntry) => {
    if (locked || isOffline(r)) return;
    openAt(<><QuickCreateMenu path="/" rootId={r.id} clientX={e.clientX} clientY={e.clientY} /><MenuDivider />{expandMenu()}<MoreOptions /></>, e.clientX, e.clientY, 'root-ctx');
  };
  const at = (e: React.MouseEvent) => {
    e.stopPropagation();
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    return { x: r.left, y: r.bottom + 4 };
  };

  const hoistedEntity = tree.resolvedHoistedId ? tree.maps.byId.get(tree.resolvedHoistedId) : undefined;
  const hoistLook = useFolderAppearance(hoistedEntity ?? { id: '', kind: 'directory' }, workspace ? dataRootOf(workspace) : '');
  const folderPage = nav.currentPage === 'file-browser';
  const currentPath = folderPage ? nav.currentFilePath : '/';

  const rootsBlock = tree.resolvedHoistedId ? (
    <VirtualTree
      nodes={tree.nodes}
      scrollElement={viewport}
      isLoading={tree.isLoading}
      workspaceId={workspaceId}
      persistScroll={false}
      renderItem={renderItem}
      {...hoist}
      hoistAncestors={tree.hoistAncestors}
      hoistedBackgroundImageUrl={hoistLook.backgroundImageUrl}
      hoistedBackgroundColorHex={hoistLook.backgroundColorHex}
      onCreateInHoisted={() => {
        const h = hoistedEntity!;
        const r = document.querySelector('[data-testid="hoist-header"]')?.getBoundingClientRect();
        createFolderMenu(r?.left ?? 40, (r?.bottom ?? 80) + 4, `${h.path === '/' ? '' : String(h.path ?? '')}/${String(h.name ?? '')}`, h.rootId ?? null, 'nav-create-folder-hoisted');
      }}
    />
  ) : (
    <div className="nav-roots">
      {roots.map((r) => {
        const off = isOffline(r);
        const label = rootLabel(r, roots);
        const expandable = !off && (tree.rootCount[r.id] ?? 0) > 0;
        const expanded = expandable && rootExpanded(r);
        const selected = folderPage && nav.currentFilePath === '/' && (nav.currentRootId || primary) === r.id;
        return (
          <div key={r.id} className="nav-root" data-testid="nav-root" data-offline={off || undefined}>
            <TreeDropZone target={{ kind: 'root', rootId: r.id }}>
            <TreeRow
              depth={0}
              label={label}
              className={off ? 'nav-root-offline' : 'nav-root-row'}
              icon={<Icon name={off ? 'cloudOff' : 'hardDrive'} size={16} />}
              expandable={expandable}
              expanded={expanded}
              onToggle={() => setData(rootExpandedKey(r.id), !expanded)}
              onSelect={() => selectRoot(r)}
              selected={selected}
              title={off ? `${r.path} (offline)` : r.path}
              onContextMenu={(e) => rootMenu(e, r)}
              testId="nav-root-row"
              badge={off ? <span role="img" title="Offline. Reconnect the drive." aria-label="Offline. Reconnect the drive."><Icon name="wifiOff" size={14} /></span> : undefined}
              actions={off || locked ? undefined : (
                <>
                  <IconButton icon="pencil" size="xs" tooltip="Edit alias" ariaLabel={`Edit alias of ${label}`} onClick={(e) => { const p = at(e); openAt(<RootAliasForm root={r} roots={roots} onClose={() => contextMenuStore.getState().closeMenu()} />, p.x, p.y, 'root-rename'); }} />
                  <IconButton icon="plus" size="xs" tooltip="Create new" ariaLabel={`Create new in ${label}`} onClick={(e) => { const p = at(e); openAt(<QuickCreateMenu path="/" rootId={r.id} clientX={p.x} clientY={p.y} />, p.x, p.y, 'folder-create-root'); }} />
                  <IconButton icon="sort" size="xs" tooltip="Sort" ariaLabel={`Sort ${label}`} onClick={(e) => { const p = at(e); openAt(<FolderSortMenu rootId={r.id} />, p.x, p.y, `folder-sort-${r.id}`); }} />
                  <IconButton icon="moreHorizontal" size="xs" tooltip="More actions" ariaLabel={`More actions for ${label}`} onClick={(e) => { const p = at(e); openAt(expandMenu(), p.x, p.y, 'library-actions'); }} />
                </>
              )}
            >
              {label}
            </TreeRow>
            </TreeDropZone>
            {expanded && (
              <VirtualTree
                nodes={tree.nodesByRoot[r.id] ?? []}
                scrollElement={viewport}
                isLoading={tree.isLoading}
                workspaceId={workspaceId}
                persistScroll={r.id === primary}
                depthOffset={1}
                renderItem={renderItem}
                {...hoist}
              />
            )}
          </div>
        );
      })}
    </div>
  );

  return (
    <ResizableSidePanel id={`navigator-${workspaceId}`} side="left" disabled={pipelineActive}>
      <nav className={`navigator${noTopNav ? ' navigator-no-top' : ''}`} aria-label="Library" data-testid="navigator">
        <div className="nav-top">
          <button
            type="button"
            className="nav-switcher"
            title="Switch workspace"
            aria-label={`Switch workspace (Workspace ${workspace?.name ?? ''})`}
            disabled={locked}
            onClick={() => void switchWorkspace().catch((e: unknown) => logger.error('[WORKSPACE] switch failed', e))}
          >
            {workspace && <WorkspaceIcon workspace={workspace} />}
            <span className="nav-switcher-text">
              <span className="nav-switcher-heading">Workspace</span>
              <span className="nav-switcher-name ellipsis">{workspace?.name}</span>
            </span>
            <Icon name="chevronsUpDown" size={14} aria-hidden />
          </button>
          <div className="nav-links">
            {LINKS.map((l) => {
              if (!l.to) {
                // The managers open as a dialog, once the managers screen is there.
                return (
                  <button key={l.label} type="button" className="nav-link" disabled={!openManagers} onClick={() => openManagers?.()}>
                    <Icon name={l.icon} size={16} aria-hidden /> <span>{l.label}</span>
                  </button>
                );
              }
              const active = l.to === '/' ? nav.currentPage === 'dashboard' : nav.route.startsWith(l.to);
              const link = (
                <button key={l.to} type="button" className={`nav-link${active ? ' nav-link-active' : ''}`} aria-current={active ? 'page' : undefined} onClick={() => nav.go(l.to)}>
                  <Icon name={l.icon} size={16} aria-hidden /> <span>{l.label}</span>{l.to === '/auto-tag' && <AiNewBadge />}
                </button>
              );
              return l.to === '/trash-bin' ? <TreeDropZone key={l.to} target={{ kind: 'trash' }} testId="trash-drop">{link}</TreeDropZone> : link;
            })}
            <button type="button" className="nav-link" onClick={(e) => openAt(<QuickCreateMenu path={currentPath} directoryId={folderPage ? nav.currentFileId : null} rootId={folderPage ? currentRootId : primary} clientX={e.clientX} clientY={e.clientY} showSmartFolder />, e.clientX, e.clientY, 'nav-quick-create')}>
              <Icon name="plus" size={16} aria-hidden /> <span>Create</span>
            </button>
          </div>
        </div>
        <div className="nav-tree-wrap" style={{ '--pill-room': `${pillRoom}px` } as React.CSSProperties}>
          <PersistedScrollbar
            scrollKey={workspaceId ? `navigator-tree-${workspaceId}` : 'navigator-tree'}
            className="nav-scroll"
            ariaLabel="Folders"
            onViewport={onViewport}
            onKeyDownCapture={swallowKeys}
            onWheelCapture={swallowWheel}
          >
            <SmartFoldersSection />
            {rootsBlock}
            <div className="nav-footer">That's all</div>
          </PersistedScrollbar>
          {(firstLoad || fading) && <div className={fading ? 'nav-first-load-fade' : undefined}><FirstLoadOverlay /></div>}
        </div>
      </nav>
    </ResizableSidePanel>
  );
}
