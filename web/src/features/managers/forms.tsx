// The managers' popup forms: one form for tags, creators, groups, link sets
// and colour groups (a name checked for duplicates, and the kind's own
// fields), and the new-hierarchy form.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { getDbNative } from '../../libs/db/facade';
import { invalidateKind } from '../../libs/db/invalidate';
import { removeTagFromAllContent } from '../../libs/db/operations';
import { logger } from '../../libs/logger';
import type { Entity } from '../../libs/schema';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { FButton, TextField } from '../../ui/controls';
import { toast } from '../../ui/toast';
import { TagChip, TagEditor } from '../tags';
import { useQuickCreateTag } from '../tags';
import { sanitizeTagName, segmentsFromTagIdJson, TAG_NAME_MAX, tagSegments, typedTagText, type ContentSegment } from '../tags';
import { HEX, randomPair, readIdList, removeTagFromCollections } from './managerModel';

export type FormKind = 'tag' | 'creator' | 'tagGroup' | 'tagLink' | 'tagColorGroup';

interface FormText {
  nameTitle: string; required: string; placeholder: string; duplicate: string; limit: number;
  created: string; updated: string; deleted: string;
  dupLog: string; saveLog: string; updateFail: string; createFail: string; deleteLog: string; deleteFail: string;
}

export const FORM_TEXT: Record<FormKind, FormText> = {
  tag: {
    nameTitle: 'Tag name', required: 'Tag name is required', placeholder: 'e.g. Red, tree, sky-blue...', duplicate: 'A tag with this name already exists', limit: TAG_NAME_MAX,
    created: 'Tag created successfully!', updated: 'Tag updated successfully!', deleted: 'Tag deleted successfully!',
    dupLog: 'Failed to check duplicate tag name:', saveLog: 'Failed to save tag:', updateFail: 'Failed to update tag!', createFail: 'Failed to create tag!', deleteLog: 'Failed to delete tag:', deleteFail: 'Failed to delete tag!',
  },
  creator: {
    nameTitle: 'Creator name', required: 'Creator name is required', placeholder: 'e.g. John Doe, Studio Ghibli...', duplicate: 'A creator with this name already exists', limit: 100,
    created: 'Creator added successfully!', updated: 'Creator updated successfully!', deleted: 'Creator deleted successfully!',
    dupLog: 'Failed to check duplicate creator name:', saveLog: 'Failed to save creator:', updateFail: 'Failed to update creator!', createFail: 'Failed to add creator!', deleteLog: 'Failed to delete creator:', deleteFail: 'Failed to delete creator!',
  },
  tagGroup: {
    nameTitle: 'Group name', required: 'Group name is required', placeholder: 'e.g. Character Design, Color Palette...', duplicate: 'A group with this name already exists', limit: 50,
    created: 'Group created successfully!', updated: 'Group updated successfully!', deleted: 'Group deleted successfully!',
    dupLog: 'Failed to check duplicate group name:', saveLog: 'Failed to save group:', updateFail: 'Failed to update group!', createFail: 'Failed to create group!', deleteLog: 'Failed to delete group:', deleteFail: 'Failed to delete group!',
  },
  tagLink: {
    nameTitle: 'Link set name', required: 'Link set name is required', placeholder: 'e.g. Warm Sunset, Portrait Lighting...', duplicate: 'A link set with this name already exists', limit: 50,
    created: 'Link set created successfully!', updated: 'Link set updated successfully!', deleted: 'Link set deleted successfully!',
    dupLog: 'Failed to check duplicate link name:', saveLog: 'Failed to save link set:', updateFail: 'Failed to update link set!', createFail: 'Failed to create link set!', deleteLog: 'Failed to delete link set:', deleteFail: 'Failed to delete link set!',
  },
  tagColorGroup: {
    nameTitle: 'Color group name', required: 'Color group name is required', placeholder: 'e.g. Nature, Warm Tones...', duplicate: 'A color group with this name already exists', limit: 50,
    created: 'Color group created successfully!', updated: 'Color group updated successfully!', deleted: 'Color group deleted successfully!',
    dupLog: 'Failed to check duplicate color group name:', saveLog: 'Failed to save color group:', updateFail: 'Failed to update color group!', createFail: 'Failed to create color group!', deleteLog: 'Failed to delete color group:', deleteFail: 'Failed to delete color group!',
  },
};

const TAG_SPECIAL = /[.,;!?'"(){}|\\/<>@#$%^&*+=~`:\s]/;

/** The name's own error (required, length, characters), before any lookup. */
export function nameError(kind: FormKind, name: string): string | null {
  const t = FORM_TEXT[kind];
  const trimmed = name.trim();
  if (trimmed === '') return t.required;
  if ([...trimmed].length > t.limit) return kind === 'tag' ? 'Tag name must be 25 characters or less' : `Name must be ${t.limit} characters or less`;
  if (kind === 'tag' && TAG_SPECIAL.test(trimmed)) return 'Tag name cannot contain special characters';
  return null;
}

function urlError(url: string): string | null {
  if (url.trim() === '') return null;
  try {
    new URL(url.trim());
    return null;
  } catch {
    return 'Please enter a valid URL';
  }
}

type ManyReader = (filter: Record<string, unknown>) => Promise<Entity[]>;
async function readMany(kind: FormKind | 'tagHierarchy', filter: Record<string, unknown>): Promise<Entity[]> {
  const db = await getDbNative();
  return (db.get.many as unknown as Record<string, ManyReader>)[kind]!(filter);
}

/** The duplicate check 100 ms after the name stops changing; the hit's text, or null. */
export function useDuplicateName(kind: FormKind, name: string, self: Entity | null): string | null {
  const ws = workspaceStore((s) => s.workspace?.id);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    const trimmed = name.trim();
    setError(null);
    if (!ws || trimmed === '' || (self && trimmed === String(self.name ?? ''))) return undefined;
    let live = true;
    const t = setTimeout(() => {
      readMany(kind, { workspaceId: ws, name: trimmed }).then(
        (found) => { if (live) setError(found.some((e) => e.id !== self?.id) ? FORM_TEXT[kind].duplicate : null); },
        (e: unknown) => { logger.error(FORM_TEXT[kind].dupLog, e); if (live) setError(null); },
      );
    }, 100);
    return () => { live = false; clearTimeout(t); };
  }, [kind, name, self, ws]);
  return error;
}

function ColourField({ label, value, onChange, fallback }: { label: string; value: string; onChange: (v: string) => void; fallback: string }) {
  const id = useId();
  const err = value.trim() === '' ? 'Required' : HEX.test(value) ? null : 'Invalid hex';
  const six = /^#[0-9a-fA-F]{6}$/.test(value) ? value : fallback;
  return (
    <div className="manager-colour">
      <label htmlFor={id}>{label}</label>
      <div className="manager-colour__row">
        <input type="color" aria-label={`${label} picker`} value={six.toLowerCase()} onChange={(e) => onChange(e.target.value)} />
        <input id={id} className="details-input" value={value} onChange={(e) => onChange(e.target.value)} aria-invalid={err ? true : undefined} />
      </div>
      {err && <span className="field-error" role="alert">{err}</span>}
    </div>
  );
}

export interface EntityFormProps {
  kind: FormKind;
  entity?: Entity | null;
  tags: readonly Entity[];
  /** Colour groups of the workspace, for the one-group-per-tag rule. */
  colorGroups?: readonly Entity[];
  canDelete?: boolean;
  onDone?: () => void;
}

export function EntityForm({ kind, entity = null, tags, colorGroups = [], canDelete, onDone }: EntityFormProps) {
  const qc = useQueryClient();
  const t = FORM_TEXT[kind];
  const editing = Boolean(entity);
  const start = useMemo(() => (entity ? null : randomPair()), [entity]);
  const [name, setName] = useState(String(entity?.name ?? ''));
  const [weight, setWeight] = useState(String(entity?.weight ?? 0));
  const [bg, setBg] = useState(String(entity?.backgroundColor ?? start?.backgroundColor ?? '#808080'));
  const [fg, setFg] = useState(String(entity?.textColor ?? start?.textColor ?? '#ffffff'));
  const [url, setUrl] = useState(String(entity?.url ?? ''));
  const [members, setMembers] = useState<ContentSegment[]>(() => segmentsFromTagIdJson(JSON.stringify(readIdList(entity?.customMetadata)), tags));
  const [busy, setBusy] = useState(false);
  const [copying, setCopying] = useState(false);
  const createTag = useQuickCreateTag();
  const duplicate = useDuplicateName(kind, name, entity);
  const own = nameError(kind, name);
  const memberIds = tagSegments(members).map((m) => m.id);
  const hasMembers = kind === 'tagGroup' || kind === 'tagLink' || kind === 'tagColorGroup';
  const colours = kind === 'tag' || kind === 'tagColorGroup';
  const invalid = Boolean(own) || (colours && (!HEX.test(bg) || !HEX.test(fg))) || (kind === 'creator' && Boolean(urlError(url)))
    || (kind === 'tagLink' && memberIds.length < 2) || (kind === 'tag' && !(Number(weight) >= 0));
  const changed = !entity || name.trim() !== String(entity.name ?? '')
    || (kind === 'tag' && (Number(weight) !== Number(entity.weight ?? 0) || bg !== entity.backgroundColor || fg !== entity.textColor))
    || (kind === 'tagColorGroup' && (bg !== entity.backgroundColor || fg !== entity.textColor))
    || (kind === 'creator' && (url.trim() || null) !== (entity.url ?? null))
    || (hasMembers && JSON.stringify(memberIds) !== JSON.stringify(readIdList(entity.customMetadata)));
  const close = () => { contextMenuStore.getState().closeMenu(); onDone?.(); };
  const ws = workspaceStore((s) => s.workspace);
  const user = userStore((s) => s.user);
  // Colour groups: tags already in another group are not offered.
  const offered = useMemo(() => {
    if (kind !== 'tagColorGroup') return tags;
    const taken = new Set(colorGroups.filter((g) => g.id !== entity?.id).flatMap((g) => readIdList(g.customMetadata)));
    return tags.filter((x) => !taken.has(x.id));
  }, [kind, tags, colorGroups, entity]);

  const submit = async () => {
    const trimmed = name.trim();
    if (!trimmed || !ws || !user || invalid || busy) return;
    if (kind === 'tagLink' && memberIds.length < 2) { toast.error('Link sets require at least 2 tags'); return; }
    setBusy(true);
    try {
      if (!entity || trimmed !== entity.name) {
        const found = await readMany(kind, { workspaceId: ws.id, name: trimmed });
        if (found.some((e) => e.id !== entity?.id)) { toast.error(t.duplicate); setBusy(false); return; }
      }
      if (kind === 'tagColorGroup') {
        const byId = new Map(tags.map((x) => [x.id, x]));
        const clashes: string[] = [];
        for (const id of memberIds) {
          const other = colorGroups.find((g) => g.id !== entity?.id && readIdList(g.customMetadata).includes(id));
          if (other) clashes.push(`"${String(byId.get(id)?.name ?? id)}" is already in "${String(other.name ?? '')}"`);
        }
        if (clashes.length > 0) { toast.error('Cannot add: ' + clashes.join(', ')); setBusy(false); return; }
      }
      const fields: Record<string, unknown> = { name: kind === 'tag' ? sanitizeTagName(trimmed) : trimmed };
      if (kind === 'tag') Object.assign(fields, { weight: Number(weight) || 0, backgroundColor: bg, textColor: fg });
      if (kind === 'tagColorGroup') Object.assign(fields, { backgroundColor: bg, textColor: fg });
      if (kind === 'creator') fields.url = url.trim() || null;
      if (hasMembers) fields.customMetadata = JSON.stringify(memberIds);
      const db = await getDbNative();
      if (entity) {
        await db.update.any({ ...entity, ...fields } as Entity);
        invalidateKind(qc, kind, { workspaceId: ws.id });
        toast.success(t.updated);
      } else {
        const made = await (db.create as unknown as Record<string, (f: Record<string, unknown>) => Promise<Entity | null>>)[kind]!({ ...fields, workspaceId: ws.id, userId: user.id });
        if (!made) throw new Error('nothing was created');
        toast.success(t.created);
      }
      close();
    } catch (error) {
      logger.error(t.saveLog, error);
      toast.error(entity ? t.updateFail : t.createFail);
      setBusy(false);
    }
  };

  const remove = async () => {
    if (!entity || !ws || busy) return;
    setBusy(true);
    try {
      const db = await getDbNative();
      await db.delete.hard(entity);
      if (kind === 'tag') {
        await removeTagFromCollections(db, entity.id, ws.id);
        await removeTagFromAllContent(ws.id, entity.id);
      }
      invalidateKind(qc, kind, { workspaceId: ws.id });
      toast.success(t.deleted);
      close();
    } catch (error) {
      logger.error(t.deleteLog, error);
      toast.error(t.deleteFail);
      setBusy(false);
    }
  };

  const preview = { id: 'preview', kind: 'tag', name: name.trim() || 'preview-tag', backgroundColor: bg, textColor: fg } as Entity;
  return (
    <form className="manager-form" data-testid={`${kind}-form`} data-keeps-escape={copying ? true : undefined}
      onSubmit={(e) => { e.preventDefault(); void submit(); }}>
      <TextField title={t.nameTitle} name="manager-name" placeholder={t.placeholder} value={name} autoFocus
        onChange={(e) => setName(kind === 'tag' ? typedTagText(e.target.value) : e.target.value)}
        error={(name !== '' || editing ? own : null) ?? duplicate ?? undefined} />
      {kind === 'tag' && (
        <>
          <TextField title="Weight (Search priority)" name="manager-weight" type="number" min={0} placeholder="0" value={weight} onChange={(e) => setWeight(e.target.value)} />
          <ColourField label="Background color" value={bg} onChange={setBg} fallback="#808080" />
          <ColourField label="Text color" value={fg} onChange={setFg} fallback="#ffffff" />
          <div className="manager-form__preview"><span className="muted">Preview tag</span> <TagChip tag={preview} /></div>
          <div className="manager-form__row">
            <FButton size="sm" variant="outline" text="Shuffle colors" onClick={() => { const p = randomPair(); setBg(p.backgroundColor); setFg(p.textColor); }} />
            {tags.some((x) => x.id !== entity?.id) && <FButton size="sm" variant="outline" text="Copy style from tag" aria-expanded={copying} onClick={() => setCopying((c) => !c)} />}
          </div>
          {copying && <CopyStyle tags={tags.filter((x) => x.id !== entity?.id)} onPick={(x) => { setBg(String(x.backgroundColor ?? bg)); setFg(String(x.textColor ?? fg)); setWeight(String(x.weight ?? 0)); setCopying(false); }} onClose={() => setCopying(false)} />}
        </>
      )}
      {kind === 'creator' && <TextField title="URL (optional)" name="manager-url" placeholder="https://" value={url} onChange={(e) => setUrl(e.target.value)} error={urlError(url) ?? undefined} />}
      {kind === 'tagColorGroup' && (
        <div className="manager-form__colours">
          <span className="details-field__label">Colors</span>
          <ColourField label="Background" value={bg} onChange={setBg} fallback="#808080" />
          <ColourField label="Text" value={fg} onChange={setFg} fallback="#ffffff" />
          <div className="manager-form__row">
            <FButton size="sm" variant="outline" text="Shuffle" onClick={() => { const p = randomPair(); setBg(p.backgroundColor); setFg(p.textColor); }} />
            <span className="manager-swatch" style={{ background: bg, color: fg }}># Preview</span>
          </div>
        </div>
      )}
      {hasMembers && (
        <div data-keeps-escape>
          <TagEditor mode="tags-only" dropdown="inline" title={kind === 'tagLink' ? 'Linked Tags' : 'Member Tags'}
            placeholder={kind === 'tagLink' ? 'Add linked tags (min. 2)...' : 'Add member tags...'}
            value={members} tags={offered} onChange={setMembers} onCreateTag={kind === 'tagLink' ? undefined : createTag} />
          {kind === 'tagLink' && memberIds.length === 1 && <span className="field-description">At least 2 tags required</span>}
        </div>
      )}
      <div className="manager-form__buttons">
        {editing && canDelete && <FButton size="sm" variant="danger" text="Delete" disabled={busy} onClick={() => void remove()} />}
        <span className="manager-form__spacer" />
        <FButton size="sm" variant="outline" text="Cancel" onClick={close} disabled={busy} />
        <FButton size="sm" variant="primary" type="submit" text={editing ? 'Save' : 'Create'} disabled={busy || invalid || Boolean(duplicate) || !changed} />
      </div>
    </form>
  );
}

function CopyStyle({ tags, onPick, onClose }: { tags: readonly Entity[]; onPick: (t: Entity) => void; onClose: () => void }) {
  const [q, setQ] = useState('');
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => { input.current?.focus(); }, []);
  const shown = tags.filter((x) => String(x.name ?? '').toLowerCase().includes(q.trim().toLowerCase())).slice(0, 20);
  return (
    <div className="manager-copy" data-keeps-escape>
      <input ref={input} className="details-input" aria-label="Search tags" placeholder="Search tags..." value={q} onChange={(e) => setQ(e.target.value)}
        onKeyDown={(e) => { if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); onClose(); } }} />
      <div className="manager-copy__list">
        {shown.length === 0 ? <span className="muted">No matching tags</span> : shown.map((x) => <TagChip key={x.id} tag={x} onClick={() => onPick(x)} />)}
      </div>
    </div>
  );
}

export function NewHierarchyForm({ hierarchies, onCreated }: { hierarchies: readonly Entity[]; onCreated: (h: Entity) => void }) {
  const [name, setName] = useState('');
  const [dup, setDup] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const ws = workspaceStore((s) => s.workspace);
  const user = userStore((s) => s.user);
  const taken = (n: string) => hierarchies.some((h) => String(h.name ?? '').toLowerCase() === n.trim().toLowerCase());
  useEffect(() => {
    setDup(null);
    const t = setTimeout(() => setDup(name.trim() && taken(name) ? 'A hierarchy with this name already exists' : null), 100);
    return () => clearTimeout(t);
  }, [name, hierarchies]);
  const own = name.trim() === '' ? null : name.trim().length > 50 ? 'Name must be 50 characters or less' : null;
  const submit = async () => {
    if (!name.trim() || !ws || !user || busy || own) return;
    if (taken(name)) { toast.error('A hierarchy with this name already exists'); return; }
    setBusy(true);
    try {
      const db = await getDbNative();
      const made = await db.create.tagHierarchy({ name: name.trim(), workspaceId: ws.id, userId: user.id });
      if (!made) { toast.error('Failed to create hierarchy!'); setBusy(false); return; }
      toast.success('Hierarchy created!');
      contextMenuStore.getState().closeMenu();
      onCreated(made);
    } catch (error) {
      logger.error('Failed to create hierarchy:', error);
      toast.error('Failed to create hierarchy!');
      setBusy(false);
    }
  };
  return (
    <form className="manager-form" data-testid="tagHierarchy-form" onSubmit={(e) => { e.preventDefault(); void submit(); }}>
      <TextField title="Hierarchy name" name="manager-name" autoFocus placeholder="e.g. Art Style, Subject Matter..." value={name}
        onChange={(e) => setName(e.target.value)} error={own ?? dup ?? undefined} description="You can organize tags after creating the hierarchy." />
      <div className="manager-form__buttons">
        <span className="manager-form__spacer" />
        <FButton size="sm" variant="outline" text="Cancel" onClick={() => contextMenuStore.getState().closeMenu()} />
        <FButton size="sm" variant="primary" type="submit" text="Create" disabled={busy || !name.trim() || Boolean(own) || Boolean(dup)} />
      </div>
    </form>
  );
}

