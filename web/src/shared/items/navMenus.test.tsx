import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { queryClient } from '../../libs/db/queryKeys';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { navigatorLockGuard } from '../../stores/navigatorLock';
import { toast } from '../../ui/toast';
import { ContextMenuHost } from '../../frame/ContextMenuHost';
import { shellVisibilityStore, type ShellState } from '../../frame/shellVisibility';
import { shellSlots } from '../../frame/slots';
import { MoreOptions, openDefaultContextMenu, openMenuAt, QuickCreateMenu } from './navMenus';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

let shell: ShellState;
function setShell(visible: boolean) {
  const calls = { toggleLeft: vi.fn(), toggleRight: vi.fn(), toggleTop: vi.fn(), toggleTabs: vi.fn(), collapseAll: vi.fn(), expandAll: vi.fn() };
  shell = { leftVisible: visible, rightVisible: visible, topVisible: visible, tabsVisible: visible, ...calls };
  shellVisibilityStore.getState().setShellState(shell);
}

const item = (name: string) => screen.getByRole('menuitem', { name });
const names = () => screen.getAllByRole('menuitem').map((b) => b.textContent);
const menuId = () => contextMenuStore.getState().menuId;

beforeEach(() => {
  resetFakeBackend();
  contextMenuStore.setState({ isOpen: false, content: null, menuId: null, _lastMenuId: null, _closedAt: 0 });
  shellSlots.setState({ openWindowControls: null, openImportDialog: null, createSmartFolder: null, openManagers: null });
  navigatorLockGuard.getState().setLocked(false);
  setShell(true);
  render(<ContextMenuHost />);
});
afterEach(() => window.history.replaceState(null, '', '/'));

describe('default context menu', () => {
  it('lists its entries in order; shell entries flip their part, "Collapse all" hides all four', () => {
    act(() => openDefaultContextMenu(40, 50));
    expect(menuId()).toBe('default-context-menu');
    expect(names()).toEqual([
      'Window controls', 'Refresh data', 'Back', 'Forward', 'Collapse left sidebar', 'Collapse right sidebar', 'Collapse top bar', 'Collapse tabs', 'Collapse all', 'Create',
    ]);
    fireEvent.click(item('Collapse top bar'));
    expect(shell.toggleTop).toHaveBeenCalledTimes(1);
    expect(contextMenuStore.getState().isOpen).toBe(false);
    act(() => openDefaultContextMenu(40, 50));
    fireEvent.click(item('Collapse all'));
    expect(shell.collapseAll).toHaveBeenCalledTimes(1);
  });

  it('with all four parts hidden it offers to expand each and all', () => {
    setShell(false);
    act(() => openDefaultContextMenu(40, 50));
    expect(names()).toEqual(expect.arrayContaining(['Expand left sidebar', 'Expand right sidebar', 'Expand top bar', 'Expand tabs', 'Expand all']));
    fireEvent.click(item('Expand all'));
    expect(shell.expandAll).toHaveBeenCalledTimes(1);
  });

  it('"Refresh data" invalidates the whole cache and says so', () => {
    const success = vi.spyOn(toast, 'success');
    queryClient.setQueryData(['entities', 'files', 'x'], [1]);
    act(() => openDefaultContextMenu(1, 1));
    fireEvent.click(item('Refresh data'));
    expect(queryClient.getQueryState(['entities', 'files', 'x'])?.isInvalidated).toBe(true);
    expect(success).toHaveBeenCalledWith('Data refreshed');
  });

  it('Back and Forward are disabled while the navigation lock is held; Window controls waits for its menu', () => {
    navigatorLockGuard.getState().setLocked(true);
    act(() => openDefaultContextMenu(1, 1));
    expect(item('Back')).toBeDisabled();
    expect(item('Forward')).toBeDisabled();
    expect(item('Window controls')).toBeDisabled();
    const controls = vi.fn();
    act(() => contextMenuStore.getState().closeMenu());
    shellSlots.setState({ openWindowControls: controls });
    contextMenuStore.setState({ _lastMenuId: null });
    act(() => openDefaultContextMenu(7, 8));
    fireEvent.click(item('Window controls'));
    expect(controls).toHaveBeenCalledWith(7, 8);
  });

  it('"Create" opens the create menu for the shown folder and root, with "New smart folder"', () => {
    window.history.replaceState(null, '', '/?root=r2&path=%2FRefs%2FHands');
    const importDialog = vi.fn();
    shellSlots.setState({ openImportDialog: importDialog });
    act(() => openDefaultContextMenu(3, 4));
    fireEvent.click(item('Create'));
    expect(menuId()).toBe('default-create');
    expect(names()).toEqual(['New folder', 'New smart folder', 'New canvas', 'Add images']);
    expect(item('New smart folder')).toBeDisabled();
    fireEvent.click(item('Add images'));
    expect(importDialog).toHaveBeenCalledWith({ path: '/Refs/Hands', directoryId: null, rootId: 'r2' });
  });
});

describe('quick-create menu', () => {
  it('opens the folder and canvas forms under their menu ids; "New smart folder" only when asked', () => {
    const smart = vi.fn();
    shellSlots.setState({ createSmartFolder: smart });
    act(() => openMenuAt(<QuickCreateMenu path="/A" rootId={null} clientX={5} clientY={6} />, 5, 6, 'nav-quick-create'));
    expect(names()).toEqual(['New folder', 'New canvas', 'Add images']);
    fireEvent.click(item('New canvas'));
    expect(menuId()).toBe('nav-create-canvas');
    expect(screen.getByText('New canvas will be created in /A')).toBeInTheDocument();
    fireEvent.keyDown(screen.getByLabelText('Canvas Name'), { key: 'Escape' });
    expect(contextMenuStore.getState().isOpen).toBe(false);

    contextMenuStore.setState({ _lastMenuId: null });
    act(() => openMenuAt(<QuickCreateMenu path="/" rootId={null} clientX={5} clientY={6} showSmartFolder />, 5, 6, 'nav-quick-create'));
    fireEvent.click(item('New smart folder'));
    expect(smart).toHaveBeenCalledWith(5, 6);
    contextMenuStore.setState({ _lastMenuId: null });
    act(() => openMenuAt(<QuickCreateMenu path="/" rootId={null} clientX={5} clientY={6} />, 5, 6, 'nav-quick-create'));
    fireEvent.click(item('New folder'));
    expect(menuId()).toBe('nav-create-folder');
  });
});

describe('More options', () => {
  it('ends a menu and opens the default menu where that menu opened', () => {
    act(() => openMenuAt(<><span>Root things</span><MoreOptions /></>, 120, 130, 'root-ctx'));
    fireEvent.click(item('More options'));
    expect(menuId()).toBe('default-context-menu');
    expect([contextMenuStore.getState().x, contextMenuStore.getState().y]).toEqual([120, 130]);
  });

  it('is left out when the menu asks', () => {
    act(() => openMenuAt(<><span>x</span><MoreOptions hideMoreOptions /></>, 1, 1, 'root-ctx'));
    expect(screen.queryByRole('menuitem', { name: 'More options' })).toBeNull();
  });
});
