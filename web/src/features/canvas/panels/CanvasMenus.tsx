// The canvas's own right-button menus: on an element and on the background.
import { contextMenuStore } from '../../../stores/contextMenuStore';
import { MenuDivider, MenuItem } from '../../shell/ContextMenuHost';
import * as cmd from '../editor/commands';
import { effectiveLocked } from '../editor/geometry';
import { cropRefusal } from '../interaction/crop';
import { canvasSelectionStore } from '../editor/stores';
import type { CanvasElement, CanvasLayer } from '../format';

export interface MenuActions {
  elements: CanvasElement[];
  layers: CanvasLayer[];
  /** One undo step changing the elements. */
  change: (f: (els: CanvasElement[]) => CanvasElement[]) => void;
  group: () => void;
  /** Crop in place; absent where cropping is not offered. */
  crop?: (id: string) => void;
  /** The similar-images wheel at a client point. */
  similar?: (imageElementId: string, clientX: number, clientY: number) => void;
}

function ElementMenu({ a, x, y }: { a: MenuActions; x: number; y: number }) {
  const ids = canvasSelectionStore.getState().selectedIds;
  const chosen = a.elements.filter((e) => ids.has(e.id));
  const map = new Map(a.layers.map((l) => [l.id, l]));
  const allLocked = chosen.length > 0 && chosen.every((e) => effectiveLocked(e, map));
  const images = chosen.filter((e) => e.type === 'image');
  const run = (f: (els: CanvasElement[], s: ReadonlySet<string>) => CanvasElement[]) => () => a.change((els) => f(els, ids));
  return (
    <>
      <MenuItem text="Duplicate" disabled={allLocked} onSelect={() => { let made: string[] = []; a.change((els) => { const r = cmd.duplicateElements(els, ids); made = r.ids; return r.elements; }); canvasSelectionStore.getState().selectMany(made); }} />
      <MenuItem text="Delete" danger disabled={allLocked} onSelect={() => { a.change((els) => cmd.deleteElements(els, ids)); canvasSelectionStore.getState().clear(); }} />
      <MenuDivider />
      <MenuItem text="Bring to Front" disabled={allLocked} onSelect={run(cmd.bringToFront)} />
      <MenuItem text="Send to Back" disabled={allLocked} onSelect={run(cmd.sendToBack)} />
      <MenuItem text="Group" disabled={allLocked} onSelect={a.group} />
      {chosen.length >= 2 && <MenuItem text="Pack in Grid" disabled={allLocked} onSelect={run(cmd.distributeGrid)} />}
      {images.length > 0 && <MenuItem text="Flip Horizontal" disabled={allLocked} onSelect={run((els, s) => cmd.flipImages(els, s, 'x'))} />}
      {images.length > 0 && <MenuItem text="Flip Vertical" disabled={allLocked} onSelect={run((els, s) => cmd.flipImages(els, s, 'y'))} />}
      {images.length === 1 && chosen.length === 1 && a.crop && (() => {
        const reason = cropRefusal(images[0], a.layers);
        return <MenuItem text={reason ? `Crop image (${reason})` : 'Crop image'} disabled={!!reason} onSelect={() => a.crop?.(images[0]!.id)} />;
      })()}
      {images.length === 1 && chosen.length === 1 && a.similar && <MenuItem text="Find similar (Ctrl+F)" onSelect={() => a.similar?.(images[0]!.id, x, y)} />}
      {chosen.some((e) => e.rotation !== 0) && <MenuItem text="Reset Rotation" disabled={allLocked} onSelect={run((els, s) => els.map((e) => (s.has(e.id) ? { ...e, rotation: 0 } : e)))} />}
      <MenuItem text={chosen.every((e) => e.locked) ? 'Unlock' : 'Lock'} onSelect={run(cmd.toggleLockSelection)} />
      <MenuDivider />
      <MenuItem text="Select All" onSelect={() => canvasSelectionStore.getState().selectMany(a.elements.map((e) => e.id))} />
    </>
  );
}

function BackgroundMenu({ a }: { a: MenuActions }) {
  const ids = canvasSelectionStore.getState().selectedIds;
  return (
    <>
      <MenuItem text="Select All" disabled={a.elements.length === 0} onSelect={() => canvasSelectionStore.getState().selectMany(a.elements.map((e) => e.id))} />
      <MenuItem text="Deselect All" disabled={ids.size === 0} onSelect={() => canvasSelectionStore.getState().clear()} />
    </>
  );
}

/** Opens the element menu (selecting the element first when it was not) or the background menu. */
export function openCanvasMenu(a: MenuActions, hit: CanvasElement | null, x: number, y: number): void {
  if (hit) {
    if (!canvasSelectionStore.getState().selectedIds.has(hit.id)) canvasSelectionStore.getState().select(hit.id);
    contextMenuStore.getState().openMenu(<ElementMenu a={a} x={x} y={y} />, x, y, 'canvas-element-ctx');
  } else contextMenuStore.getState().openMenu(<BackgroundMenu a={a} />, x, y, 'canvas-bg-ctx');
}
