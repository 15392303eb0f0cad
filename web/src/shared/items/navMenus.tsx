// The navigator's create menu, the main window's default context menu, and
// the "More options" ending that every menu of the main window carries.
import { appNavigate } from '../../frame/appNavigate';
import { routeStateOf } from '../../frame/useAppNavigation';
import { invalidateAll } from '../../libs/db/invalidate';
import { queryClient } from '../../libs/db/queryKeys';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { navigatorLockGuard } from '../../stores/navigatorLock';
import { MenuDivider, MenuItem } from '../../frame/ContextMenuHost';
import { shellVisibilityStore } from '../../frame/shellVisibility';
import { shellSlots } from '../../frame/slots';
import { CreateCanvasForm } from './CreateCanvasForm';
import { CreateFolderForm } from './CreateFolderForm';
import { toast } from '../../ui/toast';

export function openMenuAt(content: React.ReactNode, x: number, y: number, id: string): void {
  contextMenuStore.getState().openMenu(content, x, y, id);
}

const closeMenu = () => contextMenuStore.getState().closeMenu();

export function openCreateFolderForm(x: number, y: number, path: string, rootId: string | null, id: string): void {
  openMenuAt(<div className="menu-form"><CreateFolderForm path={path} rootId={rootId} onSuccess={closeMenu} onCancel={closeMenu} /></div>, x, y, id);
}

export function openCreateCanvasForm(x: number, y: number, path: string, rootId: string | null): void {
  const done = (c: { id: string }) => {
    closeMenu();
    appNavigate(`/canvas/${encodeURIComponent(c.id)}`);
  };
  openMenuAt(<div className="menu-form"><CreateCanvasForm path={path} rootId={rootId} onSuccess={done} onCancel={closeMenu} /></div>, x, y, 'nav-create-canvas');
}

export interface QuickCreateProps {
  path: string;
  directoryId?: string | null;
  rootId: string | null;
  clientX: number;
  clientY: number;
  showSmartFolder?: boolean;
}

export function QuickCreateMenu({ path, directoryId = null, rootId, clientX, clientY, showSmartFolder }: QuickCreateProps) {
  const slots = shellSlots.getState();
  const smart = slots.createSmartFolder;
  const importDialog = slots.openImportDialog;
  return (
    <>
      <MenuItem text="New folder" onSelect={() => openCreateFolderForm(clientX, clientY, path, rootId, 'nav-create-folder')} />
      {showSmartFolder && <MenuItem text="New smart folder" disabled={!smart} onSelect={() => smart?.(clientX, clientY)} />}
      <MenuItem text="New canvas" onSelect={() => openCreateCanvasForm(clientX, clientY, path, rootId)} />
      <MenuItem text="Add images" disabled={!importDialog} onSelect={() => importDialog?.({ path: path || '/', directoryId, rootId })} />
    </>
  );
}

/** "More options" at the end of a menu: the default menu where this one opened. */
export function MoreOptions({ hideMoreOptions }: { hideMoreOptions?: boolean }) {
  if (hideMoreOptions) return null;
  const { x, y } = contextMenuStore.getState();
  return (
    <>
      <MenuDivider />
      <MenuItem text="More options" onSelect={() => openDefaultContextMenu(x, y)} />
    </>
  );
}

/** The folder the window shows, or the top of the primary root. */
function currentFolder(): { path: string; rootId: string | null } {
  const route = routeStateOf(window.location.pathname, window.location.search);
  if (route.currentPage !== 'file-browser') return { path: '/', rootId: null };
  return { path: route.currentFilePath || '/', rootId: route.currentRootId };
}

export function DefaultContextMenu({ clientX, clientY }: { clientX: number; clientY: number }) {
  const shell = shellVisibilityStore.getState().shell;
  const locked = navigatorLockGuard.getState().isLocked;
  const windowControls = shellSlots.getState().openWindowControls;
  const allHidden = !shell.leftVisible && !shell.rightVisible && !shell.topVisible && !shell.tabsVisible;
  const openCreate = () => {
    const { path, rootId } = currentFolder();
    openMenuAt(<QuickCreateMenu path={path} rootId={rootId} clientX={clientX} clientY={clientY} showSmartFolder />, clientX, clientY, 'default-create');
  };
  return (
    <div className="default-context-menu" data-testid="default-context-menu">
      <MenuItem text="Window controls" disabled={!windowControls} onSelect={() => windowControls?.(clientX, clientY)} />
      <MenuItem text="Refresh data" onSelect={() => { invalidateAll(queryClient); toast.success('Data refreshed'); }} />
      <MenuDivider />
      <MenuItem text="Back" disabled={locked} onSelect={() => window.history.back()} />
      <MenuItem text="Forward" disabled={locked} onSelect={() => window.history.forward()} />
      <MenuDivider />
      <MenuItem text={shell.leftVisible ? 'Collapse left sidebar' : 'Expand left sidebar'} onSelect={shell.toggleLeft} />
      <MenuItem text={shell.rightVisible ? 'Collapse right sidebar' : 'Expand right sidebar'} onSelect={shell.toggleRight} />
      <MenuItem text={shell.topVisible ? 'Collapse top bar' : 'Expand top bar'} onSelect={shell.toggleTop} />
      <MenuItem text={shell.tabsVisible ? 'Collapse tabs' : 'Expand tabs'} onSelect={shell.toggleTabs} />
      <MenuItem text={allHidden ? 'Expand all' : 'Collapse all'} onSelect={allHidden ? shell.expandAll : shell.collapseAll} />
      <MenuDivider />
      <MenuItem text="Create" onSelect={openCreate} />
    </div>
  );
}

export function openDefaultContextMenu(x: number, y: number): void {
  openMenuAt(<DefaultContextMenu clientX={x} clientY={y} />, x, y, 'default-context-menu');
}
