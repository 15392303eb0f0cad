// The bar along the top of the frame: panels, history, sync, the breadcrumb,
// search, the current path and the window buttons.
import { useEffect, useState, type ReactNode } from 'react';
import { useAppNavigation } from '../../frame/useAppNavigation';
import { joinPath } from '../../libs/db/paths';
import { queryClient } from '../../libs/db/queryKeys';
import { parseRoots, rootById } from '../../libs/roots';
import { revealItemInDir } from '../../platform/opener';
import { getCurrentWindow, windowToken } from '../../platform/window';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { navigatorLockGuard } from '../../stores/navigatorLock';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { IconButton } from '../../ui/IconButton';
import { toast } from '../../ui/toast';
import { MenuDivider, MenuItem } from '../../frame/ContextMenuHost';
import { workspaceReconcile } from '../../screens/roots/reconcile';
import { shellSlots } from '../../frame/slots';
import { shellVisibilityStore } from '../../frame/shellVisibility';
import { Breadcrumb } from './Breadcrumb';
import './navigator.css';

export const COMPACT_BELOW = 600;

function useCompact(): boolean {
  const [compact, setCompact] = useState(() => window.innerWidth < COMPACT_BELOW);
  useEffect(() => {
    const onResize = () => setCompact(window.innerWidth < COMPACT_BELOW);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return compact;
}

function openMenuAt(button: HTMLElement, content: ReactNode, id: string): void {
  const r = button.getBoundingClientRect();
  contextMenuStore.getState().openMenu(content, r.left, r.bottom + 4, id);
}

export function refreshData(): void {
  void queryClient.invalidateQueries();
  toast.success('Data refreshed');
}

export function TopNavigator({ floating }: { floating?: boolean }) {
  const nav = useAppNavigation();
  const compact = useCompact();
  const locked = navigatorLockGuard((s) => s.isLocked);
  const shell = shellVisibilityStore((s) => s.shell);
  const slots = shellSlots();
  const workspace = workspaceStore((s) => s.workspace);
  const user = userStore((s) => s.user);
  const roots = workspace ? parseRoots(workspace) : [];
  const rootPath = (rootById(roots, nav.currentRootId) ?? roots[0])?.path ?? workspace?.rootPath ?? '';
  const fullPath = rootPath ? joinPath(rootPath, nav.currentFilePath) : '';

  const resync = () => {
    if (user && workspace) void workspaceReconcile(user.id, workspace.id, workspace.rootPath);
  };
  const back = () => window.history.back();
  const forward = () => window.history.forward();

  const copyPath = () => {
    if (!fullPath) return;
    navigator.clipboard.writeText(fullPath).then(() => toast.success('Path copied to clipboard'), () => undefined);
  };
  const reveal = () => {
    if (fullPath) void revealItemInDir(fullPath).catch(() => undefined);
  };
  const closeWindow = () => {
    const w = getCurrentWindow();
    void (user?.preferences?.closeToTray ? w.hide() : w.close()).catch(() => undefined);
  };

  // The bar's empty space moves the window.
  const dragFromBar = (e: React.PointerEvent) => {
    if (e.button !== 0 || e.target !== e.currentTarget) return;
    void getCurrentWindow().startDragging().catch(() => undefined);
  };

  const syncMenu = (
    <>
      <MenuItem text="Refresh data" onSelect={refreshData} />
      <MenuItem text="Resync with disk" onSelect={resync} disabled={locked} />
    </>
  );
  const compactMenu = (
    <>
      <MenuItem text="Left sidebar" onSelect={shell.toggleLeft} />
      <MenuItem text="Right sidebar" onSelect={shell.toggleRight} />
      <MenuItem text="Top bar" onSelect={shell.toggleTop} />
      <MenuDivider />
      <MenuItem text="Back" onSelect={back} disabled={locked} />
      <MenuItem text="Forward" onSelect={forward} disabled={locked} />
      <MenuItem text="Refresh data" onSelect={refreshData} />
      <MenuItem text="Resync with disk" onSelect={resync} disabled={locked} />
      {slots.openSettings && <MenuItem text="Settings" onSelect={slots.openSettings} />}
    </>
  );

  return (
    <header className={`top-navigator${floating ? ' top-navigator-floating' : ''}`} data-testid="top-navigator" onPointerDown={dragFromBar}>
      {compact ? (
        <IconButton icon="moreHorizontal" tooltip="Navigation" onClick={(e) => openMenuAt(e.currentTarget, compactMenu, 'navigation-menu')} />
      ) : (
        <div className="nav-group">
          <IconButton icon="panelLeft" tooltip="Toggle left sidebar" pressed={shell.leftVisible} onClick={shell.toggleLeft} />
          <IconButton icon="panelRight" tooltip="Toggle right sidebar" pressed={shell.rightVisible} onClick={shell.toggleRight} />
          <IconButton icon="expand" tooltip="Toggle top navigator" pressed={shell.topVisible} onClick={shell.toggleTop} />
          <IconButton icon="arrowLeft" tooltip="Back" disabled={locked} onClick={back} />
          <IconButton icon="arrowRight" tooltip="Forward" disabled={locked} onClick={forward} />
          <IconButton icon="sync" tooltip="Sync" disabled={locked} onClick={(e) => openMenuAt(e.currentTarget, syncMenu, 'sync-menu')} />
          {slots.openWindowMenu && <IconButton icon="windowRestore" tooltip="Window options" onClick={(e) => slots.openWindowMenu?.(e.currentTarget)} />}
          {slots.openSettings && <IconButton icon="gear" tooltip="Settings" onClick={slots.openSettings} />}
        </div>
      )}
      <div className="nav-crumbs" onPointerDown={dragFromBar}><Breadcrumb /></div>
      <div className="nav-group">
        {slots.toggleSearch && <IconButton icon="search" tooltip="Search (Ctrl+K)" onClick={slots.toggleSearch} />}
        <IconButton icon="copy" tooltip="Copy path" disabled={!fullPath} onClick={copyPath} />
        <IconButton icon="reveal" tooltip="Reveal in explorer" disabled={!fullPath} onClick={reveal} />
        {/* A browser tab's own frame minimises, maximises and closes it; the page cannot. */}
        {windowToken() !== null && (
          <>
            <span className="nav-divider" />
            <IconButton icon="windowMinimize" tooltip="Minimize" onClick={() => void getCurrentWindow().minimize().catch(() => undefined)} />
            <IconButton icon="windowMaximize" tooltip="Maximize" onClick={() => void getCurrentWindow().toggleMaximize().catch(() => undefined)} />
            <IconButton icon="close" tooltip="Close" danger onClick={closeWindow} />
          </>
        )}
      </div>
    </header>
  );
}
