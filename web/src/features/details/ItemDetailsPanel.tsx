// The details of the item the file browser shows (the folder browsed, or the
// image or canvas viewed or previewed): its metadata in sections, saved with
// the shared pending-edit hook, and its connections.
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { lazy, Suspense, useCallback, useEffect, useMemo, type ReactNode } from 'react';
import { useAppNavigation } from '../../frame/useAppNavigation';
import { getDbNative } from '../../libs/db/facade';
import { queryKeys } from '../../libs/db/queryKeys';
import { useWorkspaceTags } from '../../libs/db/useDb';
import { formatBytes, formatCount } from '../../libs/format';
import { logger } from '../../libs/logger';
import type { Entity } from '../../libs/schema';
import { navigatorLockGuard } from '../../stores/navigatorLock';
import { overlayStack } from '../../stores/overlayStack';
import { previewStore } from '../../stores/previewStore';
import { useAppStore } from '../../stores/appStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { ColorLabelPicker } from '../../ui/ColorLabelPicker';
import { FButton, SegmentedControl, Spinner } from '../../ui/controls';
import { StarRating } from '../../ui/StarRating';
import { toast } from '../../ui/toast';
import { isTypingTarget } from '../../ui/typingTarget';
import { CanvasScreenshotOverlay } from '../canvas';
import { InspectorSections, type InspectorSection } from '../inspector';
import { useMetadataAutoSave } from '../inspector';
import { addImagesToCanvasFlow } from '../../shared/items/addToCanvas';
import { isCroppable } from '../../shared/items/crop/cropModel';
import { openCropOverlay } from '../../shared/items/crop/openCrop';
import { copyEntityToClipboard, moveItemUndoable, openSource, renameItem, revealInFileExplorer, trashItem } from '../../shared/items/itemCommands';
import { LinkedReferences } from '../items';
import { useCrossRefItems, useDerivedFromSource, useMemberOfContainers, usePlacedInCanvases } from '../items';
import { hasSuggestions, InferredSuggestions, suggestionLists } from '../tags';
import { TagEditor, useTagMacros } from '../tags';
import { useQuickCreateTag } from '../tags';
import { segmentsFromTagIdJson, segmentsFromText, segmentsToTagIdJson, segmentsToText } from '../tags';
import { contentListStore, viewingFileStore } from '../viewer';
import { useSuggestionActions, WipeAutoTags, wipeItemAutoTags } from './autoTagger';
import { DetailsTextField, FlagToggle } from './BulkEditorPanel';
import { CoverAndBackgroundSection, SidebarAppearanceSection } from './appearance';
import { FolderPresetSection } from './FolderPreset';
import { groupTitle, openGroupMembersPopup } from './GroupMembersPopup';
import './details.css';

export type DetailsKind = 'directory' | 'canvas' | 'image';
export const detailsKindOf = (e: Entity): DetailsKind => (e.kind === 'directory' ? 'directory' : e.fileType === 'canvas' ? 'canvas' : 'image');
export const TAB_KEY = 'metadataSidebarTab';

/** The strings of a JSON list column; nothing when it does not read. */
function jsonStrings(value: unknown): string[] {
  if (typeof value !== 'string' || value === '') return [];
  try {
    const list: unknown = JSON.parse(value);
    return Array.isArray(list) ? list.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

/** Upper-case colours of a palette JSON list. */
export const paletteColours = (value: unknown): string[] => jsonStrings(value).filter((c) => c !== '').map((c) => c.toUpperCase());

/** Something of the Auto Tagger's is left: a name not yet a tag, a searchable name, a description or text. */
export function hasAutoTaggerOutput(entity: Entity, applied: Set<string>): boolean {
  const { searchable, hidden } = suggestionLists(entity);
  if (searchable.length > 0 || hidden.some((n) => !applied.has(n.toLowerCase()))) return true;
  return [entity.inferredDescription, entity.inferredOcrText].some((v) => typeof v === 'string' && v !== '');
}

const dateText = (v: unknown): string => {
  if (typeof v !== 'string' || v === '') return 'N/A';
  const d = new Date(v);
  return Number.isNaN(d.getTime()) ? 'N/A' : d.toLocaleDateString();
};

/** Which item the sidebar shows: the preview's, else the image page's, else the route's. */
export function ItemDetailsSidebar() {
  const nav = useAppNavigation();
  const previewId = previewStore((s) => (s.carousel ? s.carousel.ids[s.carousel.index] ?? null : s.previewId));
  const viewingId = viewingFileStore((s) => s.viewingFileId);
  const parts = nav.currentFilePath.split('/').filter(Boolean);
  const name = parts.at(-1) ?? '';
  const parent = '/' + parts.slice(0, -1).join('/');
  if (previewId) return <ItemDetailsPanel key={previewId} path="" name="" fileId={previewId} />;
  // The workspace's top level is no item of its own.
  if (!name) return <p className="details-empty">Select a folder or canvas to view its details</p>;
  const fileId = viewingId ?? nav.currentFileId;
  return <ItemDetailsPanel key={fileId ?? `${parent}/${name}`} path={parent} name={name} fileId={fileId} />;
}

function useShownEntity(path: string, name: string, fileId: string | null) {
  const ws = workspaceStore((s) => s.workspace?.id ?? '');
  return useQuery({
    // In the family every folder and file write refreshes.
    queryKey: ['entities', 'byIds', 'details', ws, fileId ?? '', fileId ? '' : path, fileId ? '' : name],
    enabled: Boolean(ws && (fileId || name)),
    placeholderData: keepPreviousData,
    queryFn: async () => {
      const db = await getDbNative();
      if (fileId) return ((await db.get.any(fileId)) ?? null) as Entity | null;
      const found = await db.get.many.any({ workspaceId: ws, path, name });
      return (found.find((e) => !e.deletedAt) ?? null) as Entity | null;
    },
  });
}

function useFolderCount(dir: Entity | null) {
  const ws = workspaceStore((s) => s.workspace?.id ?? '');
  return useQuery({
    queryKey: queryKeys.directoryItemCount(ws, dir?.id ?? null),
    enabled: Boolean(ws && dir && dir.kind === 'directory'),
    queryFn: async () => {
      const db = await getDbNative();
      const filter = { workspaceId: ws, parentId: dir!.id };
      const [f, d] = await Promise.all([db.count.file(filter), db.count.directory(filter)]);
      return f + d;
    },
  });
}

export function ItemDetailsPanel({ path, name, fileId }: { path: string; name: string; fileId: string | null }) {
  const shown = useShownEntity(path, name, fileId);
  const entity = shown.data ?? null;
  const locked = navigatorLockGuard((s) => s.isLocked);
  const tab = useAppStore((s) => (s.data[TAB_KEY] === 'connections' ? 'connections' : 'metadata'));
  const setTab = (t: string) => useAppStore.getState().setData(TAB_KEY, t);
  const count = useFolderCount(entity);

  // F2 renames the shown item unless a dialog or another overlay is open.
  useEffect(() => {
    if (!entity) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'F2' || e.defaultPrevented || isTypingTarget(e.target) || overlayStack.getState().overlays.length > 0) return;
      e.preventDefault();
      void renameItem(entity.id, detailsKindOf(entity));
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [entity]);

  if (shown.isLoading) return null;
  // A failed read says so; only an answer without the item means it is gone.
  if (shown.isError) return <p className="details-empty">Could not load the details.</p>;
  if (!entity || entity.deletedAt) return <p className="details-empty">Item not found</p>;
  const kind = detailsKindOf(entity);
  const title = String(entity.name ?? '');
  return (
    <div className={`item-details${locked ? ' is-locked' : ''}`} data-testid="item-details" data-kind={kind}>
      <header className="item-details__header">
        <SegmentedControl ariaLabel="Details tab" value={tab} onValueChange={setTab}
          options={[{ value: 'metadata', label: 'Metadata' }, { value: 'connections', label: 'Connections' }]} />
        <h2 className="item-details__title" title={title} onDoubleClick={() => void renameItem(entity.id, kind)}>{title}</h2>
        {kind === 'directory' && typeof count.data === 'number' && <span className="item-details__sub">{formatCount(count.data)} {count.data === 1 ? 'item' : 'items'}</span>}
      </header>
      <div className={`item-details__body tab-${tab}`} key={tab}>
        {tab === 'metadata' ? <MetadataTab entity={entity} kind={kind} /> : <ConnectionsTab entity={entity} kind={kind} />}
      </div>
    </div>
  );
}

function MetadataTab({ entity, kind }: { entity: Entity; kind: DetailsKind }) {
  const nav = useAppNavigation();
  const workspace = workspaceStore((s) => s.workspace);
  const tags = useWorkspaceTags(workspace?.id);
  const macros = useTagMacros(workspace?.id, tags);
  const createTag = useQuickCreateTag();
  const auto = useMetadataAutoSave({ entity });
  const p = auto.pendingUpdates;
  const value = (field: string): unknown => (field in p ? p[field] : (entity as Record<string, unknown>)[field]);
  const str = (field: string) => (typeof value(field) === 'string' ? (value(field) as string) : '');
  const textField = (field: string) => ({ value: str(field), onChange: (t: string) => auto.updateField(field, t === '' ? null : t) });
  const fav = value('favourite') === true || value('favourite') === 1;
  const nsfw = value('isNSFW') === true || value('isNSFW') === 1;
  const tagValue = useMemo(() => segmentsFromTagIdJson(value('contentTags'), tags), [tags, p.contentTags, entity.contentTags, auto.resetKey]);
  const notesValue = useMemo(() => segmentsFromText(str('notes'), tags), [tags, p.notes, entity.notes, auto.resetKey]);
  const creators = useQuery({
    queryKey: queryKeys.creatorsByWorkspace(workspace?.id ?? ''),
    enabled: Boolean(workspace),
    queryFn: async () => (await getDbNative()).get.many.creator({ workspaceId: workspace!.id }),
  });
  const creatorUrl = (() => {
    const n = str('creator').trim().toLowerCase();
    if (!n) return null;
    const c = (creators.data ?? []).find((x) => String(x.name ?? '').toLowerCase() === n);
    return c && typeof c.url === 'string' && c.url ? c.url : null;
  })();
  const sourceUrl = str('sourceUrl');
  const applied = useMemo(() => new Set(tagValue.flatMap((seg) => (seg.type === 'tag' ? [String(seg.tag.name ?? '').toLowerCase()] : []))), [tagValue]);
  const applyTag = useCallback(async (name: string) => {
    if (applied.has(name.toLowerCase())) return;
    const tag = await createTag(name);
    if (!tag) return;
    // Ids of tags not loaded here stay in the list.
    const ids = jsonStrings(value('contentTags'));
    if (ids.includes(tag.id)) return;
    await auto.saveNow({ contentTags: JSON.stringify([...ids, tag.id]) });
  }, [applied, createTag, auto.saveNow, p.contentTags, entity.contentTags]);
  const takeDescription = useCallback((text: string) => auto.updateField('description', text), [auto.updateField]);
  const actions = useSuggestionActions(entity, { useDescription: takeDescription, applyTag });
  const saving = auto.saveStatus === 'saving';

  const sections: InspectorSection[] = [
    {
      id: 'quick-actions', label: 'Quick Actions', node: (
        <div className="details-stack">
          <div className="details-quick">
            <FlagToggle kind="favourite" shown={fav ? 'on' : 'off'} tip={fav ? 'Unfavourite' : 'Favourite'} onClick={() => auto.updateField('favourite', fav ? null : true)} />
            <FlagToggle kind="nsfw" shown={nsfw ? 'on' : 'off'} tip={nsfw ? 'Remove NSFW' : 'Mark as NSFW'} onClick={() => auto.updateField('isNSFW', nsfw ? null : true)} />
          </div>
          <StarRating value={typeof value('rating') === 'number' ? (value('rating') as number) : null} onChange={(v) => auto.updateField('rating', v)} />
          <ColorLabelPicker value={str('colorLabel') || null} onChange={(v) => auto.updateField('colorLabel', v)} />
        </div>
      ),
    },
    {
      id: 'content', label: 'Content', node: (
        <div className="details-stack">
          <DetailsTextField label="Description" multiline placeholder="Add a description..." testId="details-description" {...textField('description')} />
          <TagEditor mode="tags-only" title="Tags" placeholder="Add tags..." value={tagValue} tags={tags} macros={macros} onCreateTag={createTag}
            onChange={(next) => auto.updateField('contentTags', segmentsToTagIdJson(next))} />
          <TagEditor title="Notes" placeholder="Add notes..." value={notesValue} tags={tags} macros={macros} onCreateTag={createTag}
            onChange={(next) => { const t = segmentsToText(next); auto.updateField('notes', t === '' ? null : t); }} />
        </div>
      ),
    },
  ];
  if (hasAutoTaggerOutput(entity, applied)) {
    if (hasSuggestions(entity)) {
      sections.push({ id: 'suggestions', label: 'Suggestions', node: <InferredSuggestions entity={entity} appliedTagNames={applied} showHeading={false} {...actions} /> });
    }
    sections.push({
      id: 'auto-tagger', label: 'Auto Tagger', node: (
        <WipeAutoTags note="Clears every tag, description, and recognized text the Auto Tagger generated. Your own tags and notes are left untouched." onWipe={() => void wipeItemAutoTags(entity)} />
      ),
    });
  }
  sections.push(
    {
      id: 'attribution', label: 'Attribution', node: (
        <div className="details-stack">
          <DetailsTextField label="Creator" placeholder="Creator name..." testId="details-creator" {...textField('creator')} />
          {creatorUrl && <FButton size="sm" variant="ghost" text="Open creator page" onClick={() => void openSource(creatorUrl)} />}
          <DetailsTextField label="Source" placeholder="Source name..." {...textField('sourceName')} />
          <DetailsTextField label="URL" placeholder="https://..." {...textField('sourceUrl')} />
          {sourceUrl && <FButton size="sm" variant="ghost" text="Open source URL" onClick={() => void openSource(sourceUrl)} />}
        </div>
      ),
    },
  );
  if (kind === 'canvas') {
    sections.push({
      id: 'canvas-export', label: 'Export', node: (
        <div className="details-actions">
          <FButton size="sm" variant="outline" text="Save as image" onClick={() => overlayStack.getState().push(<CanvasScreenshotOverlay canvas={entity} workspaceRootPath={workspace?.rootPath ?? ''} />)} />
        </div>
      ),
    });
  }
  if (kind === 'directory') sections.push({ id: 'directory-preset', label: 'Folder Preset', node: <FolderPresetSection directory={entity} tags={tags} /> });
  if (kind !== 'image') {
    sections.push({ id: 'images', label: 'Images', node: <CoverAndBackgroundSection entity={entity} fields={kind === 'directory' ? ['background', 'cover'] : ['cover']} showHeading={false} /> });
    sections.push({ id: 'customize', label: 'Sidebar Appearance', node: <SidebarAppearanceSection entity={entity} showHeading={false} /> });
  }
  if (kind === 'image') sections.push({ id: 'image', label: 'Image', node: <ImageTools entity={entity} /> });
  sections.push({
    id: 'file', label: 'File', node: (
      <div className="details-actions">
        <FButton size="sm" variant="outline" text="Rename" onClick={() => void renameItem(entity.id, kind)} />
        <FButton size="sm" variant="outline" text="Move" onClick={() => void moveItemUndoable(entity.id, kind)} />
        <FButton size="sm" variant="outline" text="Reveal in file explorer" onClick={() => void revealInFileExplorer(entity.id, kind)} />
        <FButton size="sm" variant="danger" text="Move to Trash" onClick={() => void trashItem(entity.id, kind, () => nav.navigateToPage('dashboard'))} />
      </div>
    ),
  });
  if (kind !== 'directory') {
    sections.push({
      id: 'system-info', label: 'System Info', node: (
        <dl className="details-info">
          <div><dt>Size</dt><dd>{typeof entity.sizeInBytes === 'number' ? formatBytes(entity.sizeInBytes) : 'N/A'}</dd></div>
          <div><dt>Created at</dt><dd>{dateText(entity.createdAt)}</dd></div>
          <div><dt>Updated at</dt><dd>{dateText(entity.updatedAt)}</dd></div>
        </dl>
      ),
    });
  }

  return (
    <>
      <InspectorSections sections={sections} />
      {auto.isDirty && (
        <div className="details-savebar" data-testid="details-savebar">
          <FButton size="sm" variant="primary" disabled={saving} onClick={() => void auto.save()} text={saving ? <><Spinner size="sm" label="Saving" /> Saving...</> : 'Save'} />
          <FButton size="sm" variant="outline" text="Discard" disabled={saving} onClick={auto.discard} />
        </div>
      )}
    </>
  );
}

function ImageTools({ entity }: { entity: Entity }) {
  const colours = paletteColours(entity.colorPalette);
  const w = typeof entity.width === 'number' ? entity.width : null;
  const h = typeof entity.height === 'number' ? entity.height : null;
  const croppable = isCroppable(entity);
  const copy = (c: string) => {
    navigator.clipboard?.writeText(c).then(() => toast.success(`Copied ${c}`), (e: unknown) => logger.error('[Details] Copy failed:', e));
  };
  return (
    <div className="details-stack">
      {colours.length > 0 && (
        <div className="details-palette" role="group" aria-label="Colour palette">
          {colours.map((c, i) => <button key={`${c}-${i}`} type="button" className="details-swatch" style={{ background: c }} title={c} aria-label={`Copy ${c}`} onClick={() => copy(c)} />)}
        </div>
      )}
      {w !== null && h !== null && <span className="details-dims">{w} × {h} px</span>}
      <div className="details-actions">
        <FButton size="sm" variant="outline" text="Crop" disabled={!croppable} title={croppable ? undefined : 'Crop is not supported for this format'} onClick={() => openCropOverlay(entity)} />
        <FButton size="sm" variant="outline" text="Copy to clipboard" onClick={() => void copyEntityToClipboard(entity.id)} />
        <FButton size="sm" variant="outline" text="Add to canvas" onClick={() => addImagesToCanvasFlow([{ entityId: entity.id, width: w ?? 400, height: h ?? 400 }])} />
      </div>
    </div>
  );
}

// The graph engine is large: the embedded view loads on demand.
const EmbeddedGraphView = lazy(() => import('../graph/EmbeddedGraphView'));

function ConnectionsTab({ entity, kind }: { entity: Entity; kind: DetailsKind }) {
  const groups = useMemberOfContainers(kind === 'image' ? entity.id : null);
  const derived = useDerivedFromSource(entity.id);
  const placed = usePlacedInCanvases(entity.id, null);
  const linked = useCrossRefItems(entity.id);
  const loading = (kind === 'image' && groups.isLoading) || derived.isLoading || placed.isLoading || linked.isLoading;
  const groupRows = groups.data ?? [];
  const none = !loading && groupRows.length === 0 && !derived.data && placed.totalCount === 0 && linked.totalCount === 0;
  let body: ReactNode = null;
  if (groupRows.length > 0) {
    body = (
      <section className="details-section" aria-label="Groups">
        <h3 className="details-section__title">Groups</h3>
        <ul className="details-groups">
          {groupRows.map((g) => (
            <li key={g.containerId}>
              <span className="details-groups__name" title={groupTitle(g.name, g.memberCount)}>{groupTitle(g.name, g.memberCount)}</span>
              <span className="muted">· {formatCount(g.memberCount)} {g.memberCount === 1 ? 'item' : 'items'}</span>
              <FButton size="sm" variant="ghost" text="Show all" className="details-groups__all" onClick={(e) => openGroupMembersPopup(e.currentTarget, g)} />
            </li>
          ))}
        </ul>
      </section>
    );
  }
  return (
    <div className="details-connections" data-testid="item-connections">
      <Suspense fallback={<div className="details-graph-loading" role="status"><Spinner size="sm" /></div>}>
        <EmbeddedGraphView focalId={entity.id} />
      </Suspense>
      {body}
      <LinkedReferences fileId={entity.id} cap={null} showHeader={false} />
      {none && <p className="details-empty">No connections yet. Group, link, or place this item in a canvas to see it here.</p>}
    </div>
  );
}
