// Fills the frame's pop-out and link basket layers, their keys (Escape,
// Ctrl+Shift+O) and the hooks that keep the pop-out list in step.
import { useEffect } from 'react';
import { routeStateOf } from '../../frame/useAppNavigation';
import { broadcastTheme } from '../../libs/theme';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { setShortcutAction } from '../../frame/hotkeys';
import { addLayer, shellSlots } from '../../frame/slots';
import { installBasketShortcut, LinkBasketPanel } from './LinkBasketPanel';
import { PopoutWindowsPanel } from './PopoutWindowsPanel';
import { openPopout, popoutRegistry, usePopoutRegistrySync } from '../../shared/popout/registry';

/** Ctrl+Shift+O: the file or canvas the route shows, in its own window. */
export function openRouteInPopout(): boolean {
  const route = routeStateOf(window.location.pathname, window.location.search);
  const ws = workspaceStore.getState().workspace;
  if (!ws || !route.currentFileId || route.currentFileKind === 'directory') return false;
  const path = route.currentFilePath;
  void openPopout({
    kind: route.currentFileKind === 'canvas' ? 'canvas' : 'image', id: route.currentFileId, path, workspaceId: ws.id,
    title: path.slice(path.lastIndexOf('/') + 1) || 'lumora',
  });
  return true;
}

/** A theme chosen here reaches the open pop-outs. */
function useThemeBroadcast(): void {
  useEffect(() => userStore.subscribe((s, prev) => {
    const theme = s.user?.preferences?.theme;
    if (!theme || theme === prev.user?.preferences?.theme) return;
    if (popoutRegistry.getState().openIds.size > 0) void broadcastTheme(theme);
  }), []);
}

addLayer('popout-panel', () => <PopoutWindowsPanel />);
addLayer('link-basket', () => <LinkBasketPanel />);
installBasketShortcut();
setShortcutAction('open-popout', () => openRouteInPopout());
shellSlots.setState((s) => ({ mountHooks: [...s.mountHooks, usePopoutRegistrySync, useThemeBroadcast] }));
