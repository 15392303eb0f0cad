// One hierarchy's tree, edited on a local copy: tags added under a parent,
// removed (their children move up), moved among their siblings with buttons
// or dragged onto another row or into a gap between children; saved or
// deleted from the toolbar.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { getDbNative } from '../../libs/db/facade';
import { invalidateKind } from '../../libs/db/invalidate';
import { logger } from '../../libs/logger';
import type { Entity } from '../../libs/schema';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { FButton, TextField } from '../../ui/controls';
import { IconButton } from '../../ui/IconButton';
import { toast } from '../../ui/toast';
import { TagChip } from '../tags';
import { EntityForm } from './forms';
import { addToHierarchy, canDrop, childrenOf, descendantsIn, dropTargetId, moveInHierarchy, moveSibling, parseDropTarget, readHierarchy, removeFromHierarchy, type HierarchyDoc } from './managerModel';

function TagPicker({ tags, used, depth, onPick, onClose }: { tags: readonly Entity[]; used: Set<string>; depth: number; onPick: (t: Entity) => void; onClose: () => void }) {
  const [q, setQ] = useState('');
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => { input.current?.focus(); }, []);
  const shown = tags.filter((t) => !used.has(t.id) && String(t.name ?? '').toLowerCase().includes(q.trim().toLowerCase())).slice(0, 20);
  return (
    <div className="hierarchy-picker" style={{ marginLeft: depth * 20 }} data-testid="hierarchy-picker">
      <input ref={input} className="details-input" aria-label="Search tags" placeholder="Search tags..." value={q} onChange={(e) => setQ(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') { e.preventDefault(); if (shown[0]) onPick(shown[0]); }
          if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); onClose(); }
        }} />
      <div className="manager-copy__list">
        {shown.length === 0 ? <span className="muted">No available tags</span> : shown.map((t) => <TagChip key={t.id} tag={t} onClick={() => onPick(t)} />)}
      </div>
      <FButton size="sm" variant="ghost" text="Cancel" onClick={onClose} />
    </div>
  );
}

const DRAG_START_PX = 5;
interface DragState { id: string; x: number; y: number; over: string | null }

/** Pointer dragging of rows: starts after 5 px, follows the pointer, drops on the target under it. */
function useRowDrag(onDrop: (tagId: string, targetId: string) => void) {
  const [drag, setDrag] = useState<DragState | null>(null);
  const drop = useRef(onDrop);
  drop.current = onDrop;
  const begin = (e: ReactPointerEvent, id: string) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest('button, input')) return;
    // No text selection: a press on selected text would start the browser's own drag and cancel this one.
    e.preventDefault();
    const sx = e.clientX;
    const sy = e.clientY;
    let live = false;
    const targetAt = (x: number, y: number) => {
      const el = document.elementFromPoint(x, y)?.closest<HTMLElement>('[data-drop-id]');
      return el && el.dataset.dropEnabled === 'true' ? el.dataset.dropId ?? null : null;
    };
    const move = (ev: PointerEvent) => {
      if (!live && Math.hypot(ev.clientX - sx, ev.clientY - sy) < DRAG_START_PX) return;
      live = true;
      setDrag({ id, x: ev.clientX, y: ev.clientY, over: targetAt(ev.clientX, ev.clientY) });
    };
    const end = (ev: PointerEvent | KeyboardEvent) => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
      window.removeEventListener('keydown', key, true);
      if (live && ev instanceof PointerEvent && ev.type === 'pointerup') {
        const over = targetAt(ev.clientX, ev.clientY);
        if (over) drop.current(id, over);
      }
      setDrag(null);
    };
    const key = (ev: KeyboardEvent) => { if (ev.key === 'Escape' && live) { ev.preventDefault(); ev.stopPropagation(); end(ev); } };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
    window.addEventListener('keydown', key, true);
  };
  return { drag, begin };
}

export function HierarchyEditor({ hierarchy, tags, hierarchies, onBack }: { hierarchy: Entity; tags: readonly Entity[]; hierarchies: readonly Entity[]; onBack: () => void }) {
  const qc = useQueryClient();
  const ws = workspaceStore((s) => s.workspace?.id ?? '');
  const [saved, setSaved] = useState({ name: String(hierarchy.name ?? ''), doc: readHierarchy(hierarchy.customMetadata) });
  const [name, setName] = useState(saved.name);
  const [doc, setDoc] = useState<HierarchyDoc>(saved.doc);
  const [picker, setPicker] = useState<{ parent: string | null } | null>(null);
  const [confirming, setConfirming] = useState(false);
  useEffect(() => { setDoc(saved.doc); }, [hierarchy.id, tags.length]);
  const byId = useMemo(() => new Map(tags.map((t) => [t.id, t])), [tags]);
  const used = useMemo(() => new Set(Object.keys(doc.nodes)), [doc]);
  const { drag, begin } = useRowDrag((tagId, target) => {
    const to = parseDropTarget(target);
    if (to) setDoc((d) => moveInHierarchy(d, tagId, to));
  });
  const dimmed = useMemo(() => (drag ? new Set([drag.id, ...descendantsIn(doc, drag.id)]) : null), [drag?.id, doc]);
  const dirty = name.trim() !== '' && (name.trim() !== saved.name || JSON.stringify(doc) !== JSON.stringify(saved.doc));

  const save = async () => {
    if (!dirty) return;
    const trimmed = name.trim();
    if (trimmed !== saved.name && hierarchies.some((h) => h.id !== hierarchy.id && String(h.name ?? '').toLowerCase() === trimmed.toLowerCase())) {
      toast.error('A hierarchy with this name already exists');
      return;
    }
    try {
      const db = await getDbNative();
      const fresh = (await db.get.any(hierarchy.id)) ?? hierarchy;
      await db.update.any({ ...fresh, name: trimmed, customMetadata: JSON.stringify(doc) });
      invalidateKind(qc, 'tagHierarchy', { workspaceId: ws });
      setSaved({ name: trimmed, doc });
      toast.success('Hierarchy saved!');
    } catch (error) {
      logger.error('Failed to save hierarchy:', error);
      toast.error('Failed to save hierarchy!');
    }
  };
  const remove = async () => {
    try {
      await (await getDbNative()).delete.hard(hierarchy);
      invalidateKind(qc, 'tagHierarchy', { workspaceId: ws });
      toast.success('Hierarchy deleted!');
      onBack();
    } catch (error) {
      logger.error('Failed to delete hierarchy:', error);
      toast.error('Failed to delete hierarchy!');
    }
  };

  const gap = (parent: string, after: string, depth: number) => {
    const target = { parent, after };
    const id = dropTargetId(target);
    const ok = drag !== null && canDrop(doc, drag.id, target) && moveInHierarchy(doc, drag.id, target) !== doc;
    return <div key={id} className={`hierarchy-gap${drag?.over === id ? ' is-over' : ''}`} style={{ marginLeft: depth * 20 }} data-drop-id={id} data-drop-enabled={ok} aria-hidden="true" />;
  };
  const rows = (parent: string | null, depth: number): ReactNode[] => {
    const kids = childrenOf(doc, parent);
    // Gaps between children while dragging; none at the top level.
    const gaps = drag !== null && parent !== null;
    const lead: ReactNode[] = gaps && kids.length > 0 ? [gap(parent, 'top', depth)] : [];
    return [...lead, ...kids.flatMap((id, i) => {
      const tag = byId.get(id);
      const label = String(tag?.name ?? id);
      const dropId = dropTargetId({ row: id });
      const rowOk = drag !== null && canDrop(doc, drag.id, { row: id });
      const out: ReactNode[] = [
        <div key={id} className={`hierarchy-row${dimmed?.has(id) ? ' is-dimmed' : ''}${drag?.over === dropId ? ' is-over' : ''}`} style={{ paddingLeft: depth * 20 }} data-tag-id={id}
          id={`drag-tag:${id}`} data-drop-id={dropId} data-drop-enabled={rowOk} onPointerDown={(e) => begin(e, id)}>
          {tag ? <TagChip tag={tag} /> : <span className="muted">{label}</span>}
          <span className="hierarchy-row__actions">
            <IconButton icon="plus" size="xs" ariaLabel={`Add child to ${label}`} tooltip="Add child" onClick={() => setPicker({ parent: id })} />
            <IconButton icon="close" size="xs" ariaLabel={`Remove ${label}`} tooltip="Remove" onClick={() => setDoc((d) => removeFromHierarchy(d, id))} />
            {i > 0 && <IconButton icon="arrowUp" size="xs" ariaLabel={`Move ${label} up`} tooltip="Move up" onClick={() => setDoc((d) => moveSibling(d, id, -1))} />}
            {i < kids.length - 1 && <IconButton icon="arrowDown" size="xs" ariaLabel={`Move ${label} down`} tooltip="Move down" onClick={() => setDoc((d) => moveSibling(d, id, 1))} />}
          </span>
        </div>,
      ];
      if (picker && picker.parent === id) out.push(<TagPicker key={`${id}-picker`} tags={tags} used={used} depth={depth + 1} onPick={(t) => { setDoc((d) => addToHierarchy(d, t.id, id)); setPicker(null); }} onClose={() => setPicker(null)} />);
      out.push(...rows(id, depth + 1));
      if (gaps) out.push(gap(parent, id, depth));
      return out;
    })];
  };
  const roots = childrenOf(doc, null);
  return (
    <div className="manager-page hierarchy-editor" data-testid="hierarchy-editor">
      <div className="hierarchy-editor__head">
        <IconButton icon="arrowLeft" size="sm" tooltip="Back to hierarchies" onClick={onBack} />
        <TextField title="Hierarchy name" name="hierarchy-name" value={name} onChange={(e) => setName(e.target.value)} error={name.trim() === '' ? 'Name is required' : undefined}
          description="Arrange tags in a parent-child tree. Selecting a child auto-applies its parents." />
      </div>
      <div className="hierarchy-tree" role="group" aria-label="Hierarchy">
        {rows(null, 0)}
        {picker && picker.parent === null && <TagPicker tags={tags} used={used} depth={0} onPick={(t) => { setDoc((d) => addToHierarchy(d, t.id, null)); setPicker(null); }} onClose={() => setPicker(null)} />}
        {!picker && <FButton size="sm" variant="outline" text=" Add root tag" onClick={() => setPicker({ parent: null })} />}
      </div>
      <div className="hierarchy-toolbar">
        <IconButton icon="tag" size="sm" tooltip="Create new tag" onClick={(e) => contextMenuStore.getState().openMenu(<div className="manager-popup"><EntityForm kind="tag" tags={tags} /></div>, e.clientX, e.clientY, 'new-tag-hierarchy')} />
        <IconButton icon="trash" size="sm" danger tooltip="Delete hierarchy" onClick={() => setConfirming(true)} />
        <IconButton icon="check" size="sm" tooltip="Save changes" disabled={!dirty} onClick={() => void save()} />
      </div>
      {/* On the page itself: the dialog's transform would pin a fixed element to the dialog. */}
      {drag && byId.get(drag.id) && createPortal(
        <div className="hierarchy-drag-chip" style={{ left: drag.x + 8, top: drag.y + 8 }} data-testid="hierarchy-drag-chip"><TagChip tag={byId.get(drag.id)!} /></div>,
        document.body,
      )}
      {confirming && (
        <div className="hierarchy-confirm" role="alertdialog" aria-label="Delete hierarchy">
          <p>{`Delete ${saved.name}? This cannot be undone.`}</p>
          <FButton size="sm" variant="outline" text="Cancel" autoFocus onClick={() => setConfirming(false)} />
          <FButton size="sm" variant="danger" text="Delete" onClick={() => void remove()} />
        </div>
      )}
    </div>
  );
}
