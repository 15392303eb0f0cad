// Fills the frame's slots that item operations own: the drag preview, the
// crop layer, the Delete key, and the router the item commands follow.
import { useEffect } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { selectionStore } from '../../stores/selectionStore';
import { setShortcutAction } from '../shell/hotkeys';
import { addLayer, shellSlots } from '../shell/slots';
import { CropLayer } from './crop/openCrop';
import { DragPreview } from './DragHost';
import { setItemNavigator, trashSelection } from './itemCommands';
import { dissolveSelectedGroups, linkSelectionKey } from './groupSelection';
import { openWindowControls } from './menus';
import '../tags/register';
import './items.css';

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
