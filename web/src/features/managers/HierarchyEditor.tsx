// One hierarchy's tree, edited on a local copy: tags added under a parent,
// removed (their children move up), and moved among their siblings; saved
// or deleted from the toolbar.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { getDbNative } from '../../libs/db/facade';
import { invalidateKind } from '../../libs/db/invalidate';
import { logger } from '../../libs/logger';
import type { Entity } from '../../libs/schema';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { FButton, TextField } from '../../ui/controls';
import { IconButton } from '../../ui/IconButton';
import { toast } from '../../ui/toast';
import { TagChip } from '../tags/TagEditor';
import { EntityForm } from './forms';
import { addToHierarchy, childrenOf, moveSibling, readHierarchy, removeFromHierarchy, type HierarchyDoc } from './managerModel';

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

  const rows = (parent: string | null, depth: number): ReactNode[] => {
    const kids = childrenOf(doc, parent);
    return kids.flatMap((id, i) => {
      const tag = byId.get(id);
      const label = String(tag?.name ?? id);
      const out: ReactNode[] = [
        <div key={id} className="hierarchy-row" style={{ paddingLeft: depth * 20 }} data-tag-id={id}>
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
      return out;
    });
  };
  const roots = childrenOf(doc, null);
  return (
    <div className="manager-page hierarchy-editor" data-testid="hierarchy-editor">
      <div className="hierarchy-editor__head">
        <IconButton icon="arrowLeft" size="sm" tooltip="Back to hierarchies" onClick={onBack} />
        <TextField title="Hierarchy name" name="hierarchy-name" value={name} onChange={(e) => setName(e.target.value)} error={name.trim() === '' ? 'Name is required' : undefined}
          description="Arrange tags in a parent-child tree. Selecting a child auto-applies its parents." />
      </div>
      <div className="hierarchy-tree" role="tree" aria-label="Hierarchy">
        {rows(null, 0)}
        {picker && picker.parent === null && <TagPicker tags={tags} used={used} depth={0} onPick={(t) => { setDoc((d) => addToHierarchy(d, t.id, null)); setPicker(null); }} onClose={() => setPicker(null)} />}
        {!picker && <FButton size="sm" variant="outline" text=" Add root tag" onClick={() => setPicker({ parent: null })} />}
      </div>
      <div className="hierarchy-toolbar">
        <IconButton icon="tag" size="sm" tooltip="Create new tag" onClick={(e) => contextMenuStore.getState().openMenu(<div className="manager-popup"><EntityForm kind="tag" tags={tags} /></div>, e.clientX, e.clientY, 'new-tag-hierarchy')} />
        <IconButton icon="trash" size="sm" danger tooltip="Delete hierarchy" onClick={() => setConfirming(true)} />
        <IconButton icon="check" size="sm" tooltip="Save changes" disabled={!dirty} onClick={() => void save()} />
      </div>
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
