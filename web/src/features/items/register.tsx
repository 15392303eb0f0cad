// Fills the frame's slots that item operations own: the drag preview, the
// crop layer, the Delete key, and the router the item commands follow.
import { useEffect } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { selectionStore } from '../../stores/selectionStore';
import { setShortcutAction } from '../../frame/hotkeys';
import { addLayer, shellSlots } from '../../frame/slots';
import { CropLayer } from '../../shared/items/crop/openCrop';
import { DragPreview } from '../../shared/items/DragHost';
import { setItemNavigator, trashSelection } from '../../shared/items/itemCommands';
import { dissolveSelectedGroups, linkSelectionKey } from '../../shared/items/groupSelection';
import { openWindowControls } from '../../shared/items/menus';
import '../../shared/items/items.css';

function useItemNavigator(): void {
  const location = useLocation();
  const navigate = useNavigate();
  useEffect(() => {
    const current = { location };
    setItemNavigator({ location: () => current.location, go: (to, replace) => void navigate(to, { replace: Boolean(replace) }) });
    return () => setItemNavigator(null);
  }, [location, navigate]);
}

function useDeleteKey(): void {
  useEffect(() => {
    setShortcutAction('delete-selection', () => {
      void trashSelection([...selectionStore.getState().selectedIds]);
      return true;
    });
    return () => setShortcutAction('delete-selection', null);
  }, []);
}

function useGroupKeys(): void {
  useEffect(() => {
    setShortcutAction('dissolve-groups', dissolveSelectedGroups);
    setShortcutAction('link-selection', linkSelectionKey);
    return () => { setShortcutAction('dissolve-groups', null); setShortcutAction('link-selection', null); };
  }, []);
}

addLayer('drag-preview', () => <><DragPreview /><CropLayer /></>);
shellSlots.setState((s) => ({ mountHooks: [...s.mountHooks, useItemNavigator, useDeleteKey, useGroupKeys], openWindowControls }));
