// The Outline: the canvas's groups and elements as a virtualised tree, front-
// most first, with visibility and lock toggles, renaming, a group menu and
// drag and drop to reorder and regroup.
import { useVirtualizer } from '@tanstack/react-virtual';
import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { contextMenuStore } from '../../../stores/contextMenuStore';
import { openConfirmDialog } from '../../../ui/ConfirmDialog';
import { IconButton } from '../../../ui/IconButton';
import { Icon } from '../../../ui/icons';
import { MenuItem } from '../../shell/ContextMenuHost';
import * as cmd from '../editor/commands';
import { canvasEditorStore, canvasSelectionStore, type CanvasImageInfo } from '../editor/stores';
import { layerSubtree } from '../editor/geometry';
import type { CanvasElement, CanvasLayer } from '../format';
import { GroupBackgroundPopover } from './GroupBackgroundPopover';
import { deleteGroupText, dropElements, dropGroup, dropGroups, fullySelectedGroups, outlineRows, type DropTarget, type OutlineRow } from './outline';
import type { PopoverAnchor } from './Popover';
import { ShapeIcon } from './ShapeIcon';
import './panels.css';

export const GROUP_ROW_PX = 28;
export const ELEMENT_ROW_PX = 36;
export const GAP_PX = 10;
const PAD_PX = 4;
const DRAG_START_PX = 5;
const OVERSCAN_PX = 200;

export interface OutlineProps {
  elements: CanvasElement[];
  layers: CanvasLayer[];
  imageMap: Map<string, CanvasImageInfo>;
  /** One undo step. */
  commit: (f: (d: cmd.Doc) => cmd.Doc) => void;
  /** No undo step (visibility, lock, expansion). */
  patch: (f: (d: cmd.Doc) => cmd.Doc) => void;
  onClose: () => void;
  onEditText: (id: string, clientX: number, clientY: number) => void;
}

type Drag = {
  id: number; kind: 'element' | 'group'; ids: string[]; label: string; x: number; y: number; on: boolean; target: DropTarget | null;
  /** Fully selected groups moving together, the selected elements outside them, and the group those follow. */
  together?: { groups: string[]; loose: string[]; dragged: string; fromElement: boolean };
};

function Preview({ e, imageMap }: { e: CanvasElement; imageMap: Map<string, CanvasImageInfo> }) {
  switch (e.type) {
    case 'image': {
      const url = imageMap.get(e.imageEntityId)?.thumbnailUrl;
      return url ? <img className="canvas-outline-thumb" src={url} alt="" draggable={false} /> : <span className="canvas-outline-thumb"><Icon name="image" size={14} /></span>;
    }
    case 'text': return <span className="canvas-outline-thumb"><Icon name="text" size={14} /></span>;
    case 'shape': return <span className="canvas-outline-thumb"><ShapeIcon shape={e.shape} size={14} /></span>;
    case 'colorSwatch': return <span className="canvas-outline-thumb" style={{ background: e.color }} />;
    case 'drawing': return <span className="canvas-outline-thumb" style={{ color: e.color }}><Icon name="pen" size={14} /></span>;
  }
}

export function OutlinePanel(p: OutlineProps) {
  const selected = canvasSelectionStore((s) => s.selectedIds);
  const chosenGroup = canvasEditorStore((s) => s.selectedGroupId);
  const renameRequest = canvasEditorStore((s) => s.groupRenameRequestId);
  const rows = useMemo(() => outlineRows(p.elements, p.layers, selected), [p.elements, p.layers, selected]);
  const scroller = useRef<HTMLDivElement>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const lastClicked = useRef<string | null>(null);
  const [bgFor, setBgFor] = useState<{ id: string; anchor: PopoverAnchor } | null>(null);

  useEffect(() => {
    if (!renameRequest) return;
    setRenaming(renameRequest);
    canvasEditorStore.getState().set({ groupRenameRequestId: null });
  }, [renameRequest]);

  const v = useVirtualizer({
    count: rows.length + 1,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => (i === rows.length ? GAP_PX : GAP_PX + (rows[i]!.kind === 'group' ? GROUP_ROW_PX : ELEMENT_ROW_PX)),
    paddingStart: PAD_PX,
    paddingEnd: PAD_PX,
    overscan: Math.ceil(OVERSCAN_PX / GROUP_ROW_PX),
    rangeExtractor: (range) => {
      const out = new Set<number>();
      for (let i = Math.max(0, range.startIndex - range.overscan); i <= Math.min(range.count - 1, range.endIndex + range.overscan); i++) out.add(i);
      // the dragged row and the row being renamed are always built
      const keep = [drag?.ids[0], renaming].filter(Boolean);
      rows.forEach((r, i) => { if (keep.includes(r.id)) out.add(i); });
      return [...out].sort((a, b) => a - b);
    },
  });

  // the gap above row i, for each kind of drag
  const gapFor = (i: number, kind: 'element' | 'group'): DropTarget => {
    const row = rows[i];
    const parent = row ? row.parent : 'default';
    for (let j = i - 1; j >= 0; j--) {
      const r = rows[j]!;
      if (r.parent !== parent) { if (r.kind === 'group' && r.id === parent) break; continue; }
      if (r.kind === kind) return { kind: 'gap', parent, above: r.id };
    }
    return { kind: 'gap', parent, above: null };
  };

  const selectElementRow = (e: React.MouseEvent, id: string) => {
    const s = canvasSelectionStore.getState();
    if (e.shiftKey && lastClicked.current) {
      const ids = rows.filter((r) => r.kind === 'element').map((r) => r.id);
      const a = ids.indexOf(lastClicked.current);
      const b = ids.indexOf(id);
      if (a >= 0 && b >= 0) { s.selectMany(ids.slice(Math.min(a, b), Math.max(a, b) + 1)); return; }
    }
    if (e.ctrlKey || e.metaKey) s.toggle(id); else s.select(id);
    lastClicked.current = id;
  };
  const selectGroupRow = (e: React.MouseEvent, row: Extract<OutlineRow, { kind: 'group' }>) => {
    const ids = cmd.selectAllInLayer({ elements: p.elements, layers: p.layers }, row.id);
    const s = canvasSelectionStore.getState();
    if (ids.length === 0) { s.clear(); canvasEditorStore.getState().set({ selectedGroupId: row.id }); return; }
    if (e.ctrlKey || e.metaKey) {
      const cur = new Set(s.selectedIds);
      if (ids.every((id) => cur.has(id))) ids.forEach((id) => cur.delete(id)); else ids.forEach((id) => cur.add(id));
      s.selectMany([...cur]);
    } else s.selectMany(ids);
  };

  const groupMenu = (row: Extract<OutlineRow, { kind: 'group' }>, x: number, y: number) => {
    contextMenuStore.getState().openMenu(
      <>
        <MenuItem text="Rename" onSelect={() => setRenaming(row.id)} />
        <MenuItem text="Duplicate Group" onSelect={() => p.commit((d) => cmd.duplicateLayer(d, row.id).doc)} />
        <MenuItem text="Select All in Group" onSelect={() => canvasSelectionStore.getState().selectMany(cmd.selectAllInLayer({ elements: p.elements, layers: p.layers }, row.id))} />
        <MenuItem text="Delete Group" danger onSelect={() => confirmDelete(row.layer, p.commit)} />
      </>, x, y, `layer-ctx-${row.id}`);
  };

  // ---------- drag and drop ----------
  const pressRow = (e: React.PointerEvent, row: OutlineRow) => {
    if (e.button !== 0 || renaming === row.id) return;
    const ids = row.kind === 'element' && selected.has(row.id) ? p.elements.filter((x) => selected.has(x.id)).map((x) => x.id) : [row.id];
    const label = row.kind === 'group' ? row.layer.name : row.label;
    // whole selected groups move together, whether one of them or one of their elements is dragged
    const full = fullySelectedGroups(p.elements, p.layers, selected);
    const trees = full.map((g) => ({ g, tree: layerSubtree(p.layers, g) }));
    const layerOfRow = row.kind === 'group' ? row.id : p.elements.find((x) => x.id === row.id)?.layerId;
    const owner = row.kind === 'group' ? trees.find((t) => t.g === row.id) : selected.has(row.id) ? trees.find((t) => layerOfRow && t.tree.has(layerOfRow)) : undefined;
    if (owner) {
      const loose = p.elements.filter((x) => selected.has(x.id) && !trees.some((t) => t.tree.has(x.layerId))).map((x) => x.id);
      const count = full.length + loose.length;
      dragRef.current = {
        id: e.pointerId, kind: 'group', ids: full, label: count > 1 ? `${label} (${count})` : label, x: e.clientX, y: e.clientY, on: false, target: null,
        together: { groups: full, loose, dragged: owner.g, fromElement: row.kind === 'element' },
      };
      return;
    }
    dragRef.current = { id: e.pointerId, kind: row.kind, ids, label: ids.length > 1 ? `${label} (${ids.length})` : label, x: e.clientX, y: e.clientY, on: false, target: null };
  };
  useEffect(() => {
    const targetAt = (x: number, y: number, kind: 'element' | 'group'): DropTarget | null => {
      const el = document.elementFromPoint(x, y)?.closest<HTMLElement>('[data-drop-gap], [data-drop-group]');
      if (!el) return null;
      if (el.dataset.dropGroup) return { kind: 'group', id: el.dataset.dropGroup };
      const i = Number(el.dataset.dropGap);
      const rowBelow = rows[i];
      // element gaps sit between element rows, group gaps between group rows
      if (rowBelow && rowBelow.kind !== kind && i > 0 && rows[i - 1]?.kind !== kind) return null;
      return gapFor(i, kind);
    };
    const move = (e: PointerEvent) => {
      const d = dragRef.current;
      if (!d || d.id !== e.pointerId) return;
      if (!d.on && Math.abs(e.clientX - d.x) + Math.abs(e.clientY - d.y) < DRAG_START_PX) return;
      const next = { ...d, on: true, x: e.clientX, y: e.clientY, target: targetAt(e.clientX, e.clientY, d.kind) };
      dragRef.current = next;
      setDrag(next);
    };
    const up = (e: PointerEvent) => {
      const d = dragRef.current;
      if (!d || d.id !== e.pointerId) return;
      dragRef.current = null;
      setDrag(null);
      if (!d.on || !d.target) return;
      const t = d.target;
      if (d.together) {
        const w = d.together;
        const next = dropGroups({ elements: p.elements, layers: p.layers }, w.groups, w.loose, t, w.fromElement && t.kind === 'group' ? t.id : w.dragged);
        if (next) p.commit(() => next);
      } else if (d.kind === 'element') {
        const next = dropElements(p.elements, p.layers, d.ids, t);
        if (next) p.commit((doc) => ({ ...doc, elements: next }));
      } else {
        const next = dropGroup(p.layers, d.ids[0]!, t);
        if (next) p.commit((doc) => ({ ...doc, layers: next }));
      }
      if (t.kind === 'group') p.patch((doc) => ({ ...doc, layers: doc.layers.map((l) => (l.id === t.id ? { ...l, expanded: true } : l)) }));
    };
    const cancel = () => { dragRef.current = null; setDrag(null); };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', cancel);
    window.addEventListener('blur', cancel);
    return () => { window.removeEventListener('pointermove', move); window.removeEventListener('pointerup', up); window.removeEventListener('pointercancel', cancel); window.removeEventListener('blur', cancel); };
  });

  const sameTarget = (a: DropTarget | null | undefined, b: DropTarget) => !!a && JSON.stringify(a) === JSON.stringify(b);
  // The rows' handlers read this render's state through one stable object, so a scroll step
  // renders only the rows that come into view, not every row again.
  const act = useRef<RowActions>(null as unknown as RowActions);
  act.current = {
    pressRow, selectGroupRow, selectElementRow, groupMenu, patch: p.patch, commit: p.commit, onEditText: p.onEditText,
    rename: setRenaming, toggleBackground: (id, anchor) => setBgFor((b) => (b?.id === id ? null : { id, anchor })),
  };

  return (
    <aside className="canvas-side canvas-outline" aria-label="Outline" data-testid="canvas-outline">
      <header className="canvas-side-head">
        <h2>Outline</h2>
        <IconButton icon="close" tooltip="Close" tooltipAnchor="bottom" onClick={p.onClose} />
      </header>
      <div ref={scroller} className="canvas-outline-list" role="tree" aria-label="Groups and elements">
        {rows.length === 0 && <p className="canvas-side-empty">Nothing on this canvas yet.</p>}
        <div style={{ height: v.getTotalSize(), position: 'relative' }}>
          {v.getVirtualItems().map((item) => {
            const row = rows[item.index];
            const gapTarget = drag?.on ? gapFor(item.index, drag.kind) : null;
            const gapActive = !!gapTarget && sameTarget(drag?.target, gapTarget) && drag?.target?.kind === 'gap';
            return (
              <div key={item.key} className="canvas-outline-item" style={{ position: 'absolute', top: 0, left: 0, right: 0, transform: `translateY(${item.start}px)`, height: item.size }}>
                <div className="canvas-outline-gap" data-drop-gap={item.index} data-active={gapActive || undefined} style={{ height: GAP_PX, marginLeft: row ? 8 + row.depth * (row.kind === 'group' ? 18 : 20) : 8 }} />
                {row && (
                  <RowView row={row} act={act}
                    selected={row.kind === 'element' && selected.has(row.id)}
                    chosen={row.kind === 'group' && chosenGroup === row.id}
                    dropActive={row.kind === 'group' && !!drag?.on && drag.target?.kind === 'group' && drag.target.id === row.id}
                    renaming={renaming === row.id} imageMap={p.imageMap} />
                )}
              </div>
            );
          })}
        </div>
      </div>
      <footer className="canvas-side-foot">
        <button type="button" className="canvas-chip" onClick={() => {
          let id = '';
          p.commit((d) => { const r = cmd.addGroup(d, {}); id = r.id; return r.doc; });
          canvasSelectionStore.getState().clear();
          canvasEditorStore.getState().set({ selectedGroupId: id });
        }}><Icon name="plus" size={14} /> Add group</button>
      </footer>
      {drag?.on && <div className="canvas-outline-drag" style={{ left: drag.x + 12, top: drag.y + 8 }} aria-hidden="true">{drag.label}</div>}
      {bgFor && (() => {
        const layer = p.layers.find((l) => l.id === bgFor.id);
        return layer ? <GroupBackgroundPopover layer={layer} anchor={bgFor.anchor} onClose={() => setBgFor(null)} commit={p.commit}
          hasContent={p.elements.some((e) => e.layerId === layer.id && e.visible !== false)} /> : null;
      })()}
    </aside>
  );
}

interface RowActions {
  pressRow: (e: React.PointerEvent, row: OutlineRow) => void;
  selectGroupRow: (e: React.MouseEvent, row: Extract<OutlineRow, { kind: 'group' }>) => void;
  selectElementRow: (e: React.MouseEvent, id: string) => void;
  groupMenu: (row: Extract<OutlineRow, { kind: 'group' }>, x: number, y: number) => void;
  patch: OutlineProps['patch'];
  commit: OutlineProps['commit'];
  onEditText: OutlineProps['onEditText'];
  rename: (id: string | null) => void;
  toggleBackground: (id: string, anchor: PopoverAnchor) => void;
}

interface RowViewProps {
  row: OutlineRow; act: React.RefObject<RowActions>; selected: boolean; chosen: boolean; dropActive: boolean; renaming: boolean;
  imageMap: Map<string, CanvasImageInfo>;
}

const RowView = memo(function RowView({ row, act, selected, chosen, dropActive, renaming, imageMap }: RowViewProps) {
  return (
    <>
      {row.kind === 'group' && (
        <div
          role="treeitem"
          aria-level={row.depth + 1}
          aria-expanded={row.layer.expanded !== false}
          aria-selected={row.allSelected}
          tabIndex={0}
          className="canvas-outline-row canvas-outline-group"
          data-drop-group={row.id}
          data-all-selected={row.allSelected || undefined}
          data-has-selected={(!row.allSelected && row.hasSelected) || undefined}
          data-chosen={chosen || undefined}
          data-drop-active={dropActive || undefined}
          style={{ height: GROUP_ROW_PX, paddingLeft: 4 + row.depth * 18 }}
          onPointerDown={(e) => act.current.pressRow(e, row)}
          onClick={(e) => act.current.selectGroupRow(e, row)}
          onKeyDown={(e) => { if (e.key === 'Enter' && e.target === e.currentTarget) act.current.selectGroupRow(e as unknown as React.MouseEvent, row); }}
          onContextMenu={(e) => { e.preventDefault(); act.current.groupMenu(row, e.clientX, e.clientY); }}
        >
          <button type="button" className="canvas-outline-chevron" aria-label={row.layer.expanded === false ? 'Expand group' : 'Collapse group'}
            onClick={(e) => { e.stopPropagation(); act.current.patch((d) => cmd.toggleLayerExpanded(d, row.id)); }}>
            <Icon name={row.layer.expanded === false ? 'chevronRight' : 'chevronDown'} size={14} />
          </button>
          {renaming ? (
            <RenameField name={row.layer.name} onDone={(name) => {
              act.current.rename(null);
              const t = name?.trim();
              if (t && t !== row.layer.name) act.current.commit((d) => cmd.renameLayer(d, row.id, t));
            }} />
          ) : (
            <span className="canvas-outline-name" data-hidden={!row.layer.visible || undefined} title={row.layer.name} onDoubleClick={(e) => { e.stopPropagation(); act.current.rename(row.id); }}>{row.layer.name}</span>
          )}
          <RowToggles
            visible={row.layer.visible} locked={row.layer.locked}
            onVisible={() => act.current.patch((d) => { const r = cmd.toggleLayerVisibility(d, row.id); if (r.hiddenIds.length) { const s = new Set(canvasSelectionStore.getState().selectedIds); r.hiddenIds.forEach((id) => s.delete(id)); canvasSelectionStore.getState().selectMany([...s]); } return r.doc; })}
            onLock={() => act.current.patch((d) => cmd.toggleLayerLock(d, row.id))}
          />
          <IconButton icon="palette" size="xs" tooltip="Group background settings" tooltipAnchor="left" pressed={row.layer.background?.enabled === true}
            onClick={(e) => { e.stopPropagation(); const r = e.currentTarget.getBoundingClientRect(); act.current.toggleBackground(row.id, { x: r.right + 4, y: r.top }); }} />
        </div>
      )}
      {row.kind === 'element' && (
        <div
          role="treeitem"
          aria-level={row.depth + 1}
          aria-selected={selected}
          tabIndex={0}
          className="canvas-outline-row canvas-outline-element"
          data-selected={selected || undefined}
          data-element-id={row.id}
          style={{ height: ELEMENT_ROW_PX, paddingLeft: 8 + row.depth * 20 }}
          onPointerDown={(e) => act.current.pressRow(e, row)}
          onClick={(e) => act.current.selectElementRow(e, row.id)}
          onKeyDown={(e) => { if (e.key === 'Enter' && e.target === e.currentTarget) act.current.selectElementRow(e as unknown as React.MouseEvent, row.id); }}
          onContextMenu={(e) => {
            e.preventDefault();
            if (row.element.type !== 'text') return;
            canvasSelectionStore.getState().select(row.id);
            const x = e.clientX; const y = e.clientY;
            contextMenuStore.getState().openMenu(<MenuItem text="Edit Text" onSelect={() => act.current.onEditText(row.id, x, y)} />, x, y, 'canvas-element-ctx');
          }}
        >
          <Preview e={row.element} imageMap={imageMap} />
          <span className="canvas-outline-name" data-hidden={row.element.visible === false || undefined} title={row.label}>{row.label}</span>
          <RowToggles
            visible={row.element.visible !== false} locked={row.element.locked}
            onVisible={() => act.current.patch((d) => cmd.toggleElementVisibility(d, row.id))}
            onLock={() => act.current.patch((d) => cmd.toggleElementLock(d, row.id))}
          />
        </div>
      )}
    </>
  );
});

function RowToggles({ visible, locked, onVisible, onLock }: { visible: boolean; locked: boolean; onVisible: () => void; onLock: () => void }) {
  return (
    <span className="canvas-outline-toggles" onClick={(e) => e.stopPropagation()} onPointerDown={(e) => e.stopPropagation()}>
      <IconButton icon={visible ? 'eye' : 'eyeOff'} size="xs" ariaLabel={visible ? 'Hide' : 'Show'} pressed={!visible} onClick={onVisible} />
      <IconButton icon={locked ? 'lock' : 'unlock'} size="xs" ariaLabel={locked ? 'Unlock' : 'Lock'} pressed={locked} onClick={onLock} />
    </span>
  );
}

function RenameField({ name, onDone }: { name: string; onDone: (name: string | null) => void }) {
  const [value, setValue] = useState(name);
  const done = useRef(false);
  const finish = (v: string | null) => { if (done.current) return; done.current = true; onDone(v); };
  return (
    <input
      className="canvas-outline-rename" aria-label="Group name" value={value} autoFocus
      onChange={(e) => setValue(e.target.value)}
      onClick={(e) => e.stopPropagation()} onPointerDown={(e) => e.stopPropagation()}
      onKeyDown={(e) => { e.stopPropagation(); if (e.key === 'Enter') finish(value); if (e.key === 'Escape') finish(null); }}
      onBlur={() => finish(value)}
    />
  );
}

export function confirmDelete(layer: CanvasLayer, commit: (f: (d: cmd.Doc) => cmd.Doc) => void): void {
  openConfirmDialog({
    title: 'Delete Group?',
    description: deleteGroupText(layer),
    confirmLabel: 'Delete Group',
    onConfirm: () => commit((d) => cmd.deleteLayer(d, layer.id)),
  });
}
