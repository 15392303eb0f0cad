// The canvas's own right-button menus: on an element and on the background.
import { contextMenuStore } from '../../../stores/contextMenuStore';
import { logger } from '../../../libs/logger';
import { toast } from '../../../ui/toast';
import { MenuDivider, MenuItem } from '../../../frame/ContextMenuHost';
import * as cmd from '../editor/commands';
import { effectiveLocked } from '../editor/geometry';
import { cropRefusal } from '../interaction/crop';
import { canvasEditorStore, canvasSelectionStore } from '../../../stores/canvasEditor';
import { confirmDelete } from './OutlinePanel';
import { readImageEntities } from '../editor/images';
import type { Entity } from '../../../libs/schema';
import { ROOT_LAYER_ID, type CanvasElement, type CanvasLayer } from '../../../libs/canvasFormat';

export interface MenuActions {
  elements: CanvasElement[];
  layers: CanvasLayer[];
  /** One undo step changing the elements. */
  change: (f: (els: CanvasElement[]) => CanvasElement[]) => void;
  group: () => void;
  ungroup: () => void;
  /** The natural sizes of the images, by entity id. */
  naturalSizes: () => Map<string, cmd.NaturalSize>;
  /** The text editor for a text element at a client point. */
  editText: (id: string, clientX: number, clientY: number) => void;
  /** Crop in place; absent where cropping is not offered. */
  crop?: (id: string) => void;
  /** The similar-images wheel at a client point. */
  similar?: (imageElementId: string, clientX: number, clientY: number) => void;
  /** The image viewer and the file manager for an image entity; absent where not offered. */
  preview?: (imageEntityId: string) => Promise<void>;
  reveal?: (imageEntityId: string) => Promise<void>;
  /** This canvas in a pop-out window; absent inside one. */
  popout?: () => void;
}

export type ElementMenuKey =
  | 'editText' | 'duplicate' | 'delete' | 'front' | 'forward' | 'backward' | 'back' | 'group' | 'ungroup' | 'pack'
  | 'resetSize' | 'flipX' | 'flipY' | 'resetCrop' | 'crop' | 'preview' | 'similar' | 'reveal'
  | 'matchHeight' | 'matchWidth' | 'matchArea' | 'resetRotation' | 'lock' | 'copyHex' | 'selectAll';
export interface ElementMenuEntry { key: ElementMenuKey; text: string; disabled: boolean; danger?: boolean }
export type ElementMenuLine = ElementMenuEntry | 'divider';

/** What the element menu offers for a selection: entries in order, dividers between the parts. */
export function elementMenuEntries(chosen: CanvasElement[], layers: CanvasLayer[], offer: { crop: boolean; similar: boolean; preview: boolean; reveal: boolean }): ElementMenuLine[] {
  const map = new Map(layers.map((l) => [l.id, l]));
  // changing entries wait until something is unlocked
  const frozen = chosen.length > 0 && chosen.every((e) => effectiveLocked(e, map));
  const images = chosen.filter((e) => e.type === 'image');
  const oneImage = images.length === 1 && chosen.length === 1 ? images[0]! : null;
  const out: ElementMenuLine[] = [];
  const add = (key: ElementMenuKey, text: string, changes = true, danger = false) => out.push({ key, text, disabled: changes && frozen, danger });
  if (chosen.length === 1 && chosen[0]!.type === 'text') add('editText', 'Edit Text');
  add('duplicate', 'Duplicate');
  add('delete', 'Delete', true, true);
  out.push('divider');
  add('front', 'Bring to Front');
  add('forward', 'Bring Forward');
  add('backward', 'Send Backward');
  add('back', 'Send to Back');
  out.push('divider');
  add('group', 'Group');
  if (chosen.some((e) => e.layerId !== ROOT_LAYER_ID && map.has(e.layerId))) add('ungroup', 'Ungroup');
  if (chosen.length >= 2) add('pack', 'Pack in Grid');
  if (images.length > 0) {
    out.push('divider');
    add('resetSize', 'Reset Size');
    add('flipX', 'Flip Horizontal');
    add('flipY', 'Flip Vertical');
    if (images.some((e) => e.type === 'image' && e.crop)) add('resetCrop', 'Reset Crop');
  }
  if (oneImage) {
    if (offer.crop) {
      const reason = cropRefusal(oneImage, layers);
      out.push({ key: 'crop', text: reason ? `Crop image (${reason})` : 'Crop image', disabled: !!reason });
    }
    if (offer.preview) add('preview', 'Preview image', false);
    if (offer.similar) add('similar', 'Find similar (Ctrl+F)', false);
    if (offer.reveal) add('reveal', 'Reveal in file explorer', false);
  }
  if (images.length >= 2) {
    add('matchHeight', 'Match Height');
    add('matchWidth', 'Match Width');
    add('matchArea', 'Match Area');
  }
  out.push('divider');
  if (chosen.some((e) => e.rotation !== 0)) add('resetRotation', 'Reset Rotation');
  add('lock', chosen.length > 0 && chosen.every((e) => e.locked) ? 'Unlock' : 'Lock', false);
  if (chosen.length === 1 && chosen[0]!.type === 'colorSwatch') add('copyHex', 'Copy hex', false);
  add('selectAll', 'Select All', false);
  return out;
}

export async function copyHex(hex: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(hex);
    toast.success(`Copied ${hex}`);
  } catch {
    toast.error('Failed to copy hex');
  }
}

function ElementMenu({ a, x, y }: { a: MenuActions; x: number; y: number }) {
  const ids = canvasSelectionStore.getState().selectedIds;
  const chosen = a.elements.filter((e) => ids.has(e.id));
  const one = chosen.length === 1 ? chosen[0]! : null;
  const run = (f: (els: CanvasElement[], s: ReadonlySet<string>) => CanvasElement[]) => a.change((els) => f(els, ids));
  const image = one?.type === 'image' ? one : null;
  const act: Record<ElementMenuKey, () => void> = {
    editText: () => { if (one) a.editText(one.id, x, y); },
    duplicate: () => { let made: string[] = []; a.change((els) => { const r = cmd.duplicateElements(els, ids); made = r.ids; return r.elements; }); canvasSelectionStore.getState().selectMany(made); },
    delete: () => { run(cmd.deleteElements); canvasSelectionStore.getState().clear(); },
    front: () => run(cmd.bringToFront),
    forward: () => run(cmd.bringForward),
    backward: () => run(cmd.sendBackward),
    back: () => run(cmd.sendToBack),
    group: a.group,
    ungroup: a.ungroup,
    pack: () => run(cmd.distributeGrid),
    resetSize: () => run((els, s) => cmd.resetToOriginalSizes(els, s, a.naturalSizes())),
    flipX: () => run((els, s) => cmd.flipImages(els, s, 'x')),
    flipY: () => run((els, s) => cmd.flipImages(els, s, 'y')),
    resetCrop: () => run((els, s) => cmd.resetCrop(els, s, a.naturalSizes())),
    crop: () => { if (image) a.crop?.(image.id); },
    preview: () => { if (image) void a.preview?.(image.imageEntityId); },
    similar: () => { if (image) a.similar?.(image.id, x, y); },
    reveal: () => { if (image) void a.reveal?.(image.imageEntityId); },
    matchHeight: () => run((els, s) => cmd.normalizeImageSizes(els, s, 'height')),
    matchWidth: () => run((els, s) => cmd.normalizeImageSizes(els, s, 'width')),
    matchArea: () => run((els, s) => cmd.normalizeImageSizes(els, s, 'area')),
    resetRotation: () => run(cmd.resetRotation),
    lock: () => run(cmd.toggleLockSelection),
    copyHex: () => { if (one?.type === 'colorSwatch') void copyHex(one.color); },
    selectAll: () => canvasSelectionStore.getState().selectMany(a.elements.map((e) => e.id)),
  };
  const lines = elementMenuEntries(chosen, a.layers, { crop: !!a.crop, similar: !!a.similar, preview: !!a.preview, reveal: !!a.reveal });
  return (
    <>
      {lines.map((l, i) => (l === 'divider'
        ? (i > 0 && lines[i - 1] !== 'divider' ? <MenuDivider key={`d${i}`} /> : null)
        : <MenuItem key={l.key} text={l.text} danger={l.danger} disabled={l.disabled} onSelect={act[l.key]} />))}
    </>
  );
}

function BackgroundMenu({ a }: { a: MenuActions }) {
  const ids = canvasSelectionStore.getState().selectedIds;
  return (
    <>
      <MenuItem text="Select All" disabled={a.elements.length === 0} onSelect={() => canvasSelectionStore.getState().selectMany(a.elements.map((e) => e.id))} />
      <MenuItem text="Deselect All" disabled={ids.size === 0} onSelect={() => canvasSelectionStore.getState().clear()} />
      {a.popout && <MenuItem text="Open in new window" onSelect={a.popout} />}
    </>
  );
}

/** Runs an image action on its entity, or says the image is gone; failures are logged and shown. */
export async function imageAction(imageEntityId: string, run: (entity: Entity) => Promise<void>, log: string, shown: string): Promise<void> {
  try {
    const [entity] = await readImageEntities([imageEntityId]);
    if (!entity) { toast.error('Image source is unavailable'); return; }
    await run(entity);
  } catch (error) {
    logger.error(log, error);
    toast.error(shown);
  }
}

/** Opens the element menu (selecting the element first when it was not) or the background menu. */
export function openCanvasMenu(a: MenuActions, hit: CanvasElement | null, x: number, y: number): void {
  if (hit) {
    if (!canvasSelectionStore.getState().selectedIds.has(hit.id)) canvasSelectionStore.getState().select(hit.id);
    contextMenuStore.getState().openMenu(<ElementMenu a={a} x={x} y={y} />, x, y, 'canvas-element-ctx');
  } else contextMenuStore.getState().openMenu(<BackgroundMenu a={a} />, x, y, 'canvas-bg-ctx');
}

export interface GroupMenuActions {
  layer: CanvasLayer;
  commit: (f: (d: cmd.Doc) => cmd.Doc) => void;
  /** The group's background settings at a client point. */
  settings: (layerId: string, clientX: number, clientY: number) => void;
  /** Renaming in the Outline. */
  rename: (layerId: string) => void;
}

/** The menu of a group's label on the canvas. */
export function openGroupLabelMenu(a: GroupMenuActions, x: number, y: number): void {
  const { layer } = a;
  canvasEditorStore.getState().set({ lastGroupMenuOpenAt: Date.now() });
  contextMenuStore.getState().openMenu(
    <>
      <MenuItem text="Group settings..." onSelect={() => a.settings(layer.id, x, y)} />
      <MenuItem text="Rename" onSelect={() => a.rename(layer.id)} />
      <MenuItem text="Ungroup" onSelect={() => { a.commit((d) => cmd.ungroup(d, [layer.id])); canvasEditorStore.getState().set({ selectedGroupId: null }); }} />
      <MenuItem text="Delete group" danger onSelect={() => confirmDelete(layer, a.commit)} />
    </>,
    x, y, `group-label-ctx:${layer.id}`,
  );
}
