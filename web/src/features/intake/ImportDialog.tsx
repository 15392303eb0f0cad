// "Add images": the drop zone first, then the staging screen with the
// staged files, their metadata, the destination and the import button.
import { useEffect, useMemo, useRef, useState } from 'react';
import { joinPath } from '../../libs/db/paths';
import { formatFileSize } from '../../libs/format';
import { native } from '../../libs/native';
import { invokeLogged } from '../../libs/db/client';
import { parseRoots, rootLabel } from '../../libs/roots';
import { overlayStack } from '../../stores/overlayStack';
import { selectionStore } from '../../stores/selectionStore';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { ColorLabelPicker } from '../../ui/ColorLabelPicker';
import { FButton, SegmentedControl, Spinner } from '../../ui/controls';
import { StarRating } from '../../ui/StarRating';
import { toast } from '../../ui/toast';
import { openFolderPicker } from '../../shared/pickers/FolderPicker';
import { BulkSection, DetailsTextField, FlagToggle } from '../details';
import { FAVOURITE_TIPS, NSFW_TIPS, plural, toggleNext, toggleShown, type BulkField, type ContentTagsMode } from '../details';
import { droppedImageUrl, filesArriveAsBytes, importDroppedUrl, stageBrowserFiles } from '../../shared/intake/dropIntake';
import { importSummaryText, importFiles, processThumbnails, readStagedFiles, runImport } from '../../shared/intake/importing';
import { classifyPaths, importStagingStore, SUPPORTED_EXTENSIONS, type StagedFile } from '../../shared/intake/staging';
import { useWorkspaceTags } from '../../libs/db/useDb';
import { TagEditor, useTagMacros } from '../tags';
import { useQuickCreateTag } from '../tags';
import { segmentsFromTagIdJson, segmentsToTagIdJson, type ContentSegment } from '../tags';
import { useStagedBulkEditor, type StagedBulkEditor } from './stagedEditor';
import { StagedGrid } from './StagedGrid';
import { resetPreviews } from './previews';
import { isTypingTarget } from '../../ui/typingTarget';
import '../../shared/intake/intake.css';

const isMac = typeof navigator !== 'undefined' && /Mac/i.test(navigator.platform);
const MOD = isMac ? 'Cmd' : 'Ctrl';

/** The drop zone: choose or drop files and folders; resolves them to staged files. */
export function ImportDropZone({ onFilesStaged, onCancel, onLinkStaged }: { onFilesStaged: (files: StagedFile[]) => void; onCancel: () => void; onLinkStaged?: () => void }) {
  const [over, setOver] = useState(false);
  const [reading, setReading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const take = async (paths: string[]) => {
    setError(null);
    const { supported, skipped } = classifyPaths(paths);
    if (supported.length === 0) {
      setError('No supported image files found');
      return;
    }
    if (skipped.length > 0) toast.neutral(`Skipped ${skipped.length} unsupported file(s)`);
    setReading(true);
    try {
      const { files, errors } = await readStagedFiles(supported);
      if (errors.length > 0) toast.error(`${errors.length} file(s) could not be read`);
      if (files.length > 0) onFilesStaged(files);
    } finally {
      setReading(false);
    }
  };
  const addFiles = async () => {
    const paths = await native().pickFiles({ name: 'Images', extensions: [...SUPPORTED_EXTENSIONS] });
    if (paths && paths.length > 0) await take(paths);
  };
  const addFolder = async () => {
    const folder = await native().pickFolder('Add folder');
    if (!folder) return;
    const entries = await invokeLogged<Array<{ name?: string; path?: string }>>('scan_directory', { path: folder, allowedTypes: ['image'] });
    const paths = (Array.isArray(entries) ? entries : []).filter((e) => typeof e.name === 'string')
      .map((e) => joinPath(typeof e.path === 'string' && e.path ? e.path : folder, e.name!));
    if (paths.length === 0) setError('No supported image files found in folder');
    else await take(paths);
  };
  return (
    <div
      className={`intake-dropzone${over ? ' is-over' : ''}`}
      data-testid="import-dropzone"
      onDragOver={(e) => { e.preventDefault(); setOver(true); }}
      onDragLeave={() => setOver(false)}
      onDrop={(e) => {
        e.preventDefault();
        setOver(false);
        const files = [...e.dataTransfer.files];
        const paths = files.map((f) => (f as File & { path?: string }).path ?? '').filter(Boolean);
        if (paths.length > 0) void take(paths);
        // A browser tab gives no paths: the bytes go to the staging folder first.
        else if (files.length > 0 && filesArriveAsBytes()) void stageBrowserFiles(files).then((staged) => (staged.length > 0 ? take(staged) : undefined));
        else {
          // A picture dragged from a web page brings its address: downloaded and staged as a link dropped on the window is.
          const url = droppedImageUrl(e.dataTransfer);
          if (!url) setError('No supported image files found');
          else void importDroppedUrl(url).then(() => onLinkStaged?.());
        }
      }}
    >
      {reading ? (
        <div className="intake-dropzone__reading" role="status"><Spinner /> Reading file metadata... This may take a moment.</div>
      ) : (
        <>
          <h2 className="intake-dropzone__title">Drag &amp; drop images here</h2>
          <span className="intake-dropzone__or">or</span>
        </>
      )}
      <div className="intake-dropzone__buttons">
        <FButton variant="primary" text="Add files" disabled={reading} onClick={() => void addFiles()} />
        <FButton variant="outline" text="Add folder" disabled={reading} onClick={() => void addFolder()} />
        <FButton variant="ghost" text="Cancel" disabled={reading} onClick={onCancel} />
      </div>
      {error && <p className="intake-dropzone__error" role="alert">{error}</p>}
      <p className="intake-dropzone__hint">{MOD}+V to paste</p>
    </div>
  );
}

export function StagedSelectionToolbar({ items }: { items: StagedFile[] }) {
  const selected = selectionStore((s) => s.selectedIds);
  if (selected.size === 0) return null;
  return (
    <div className="intake-toolbar" role="toolbar" aria-label="Staged selection">
      <span>{selected.size} selected</span>
      <FButton size="sm" variant="ghost" text={`Select all (${MOD}+A)`} onClick={() => selectionStore.getState().setAll(items.map((f) => f.id))} />
      <FButton size="sm" variant="ghost" text={`Deselect all (${MOD}+D)`} onClick={() => selectionStore.getState().clear()} />
      <FButton size="sm" variant="ghost" text="Remove selected (delete)" onClick={removeSelected} />
    </div>
  );
}

function removeSelected(): void {
  importStagingStore.getState().removeFiles([...selectionStore.getState().selectedIds]);
  selectionStore.getState().clear();
}

const MIXED = 'Multiple values';

function shown(ed: StagedBulkEditor, field: BulkField): { value: string; mixed: boolean } {
  if (ed.touchedFields.has(field)) return { value: String(ed.pendingUpdates[field] ?? ''), mixed: false };
  const s = ed.fieldStates[field];
  if (s.type === 'mixed') return { value: '', mixed: true };
  return { value: s.value == null ? '' : String(s.value), mixed: false };
}

export function StagedMetadataPanel() {
  const files = importStagingStore((s) => s.stagedFiles);
  const selected = selectionStore((s) => s.selectedIds);
  const selectedIds = useMemo(() => [...selected].filter((id) => files.some((f) => f.id === id)), [selected, files]);
  // A form for each set of targets: an edit that ends late (a tag being created) never lands on the next set.
  const key = selectedIds.length > 0 ? [...selectedIds].sort().join(',') : '__global__';
  return <StagedMetadataForm key={key} files={files} selected={selected} selectedIds={selectedIds} />;
}

function StagedMetadataForm({ files, selected, selectedIds }: { files: StagedFile[]; selected: ReadonlySet<string>; selectedIds: string[] }) {
  const has = selectedIds.length > 0;
  const ed = useStagedBulkEditor({ hasSelection: has, selectedIds });
  const st = ed.fieldStates;
  const targets = has ? files.filter((f) => selected.has(f.id)) : files;
  const size = targets.reduce((n, f) => n + f.sizeInBytes, 0);
  const fav = toggleShown(st.favourite, ed.pendingUpdates.favourite, ed.touchedFields.has('favourite'));
  const nsfw = toggleShown(st.isNSFW, ed.pendingUpdates.isNSFW, ed.touchedFields.has('isNSFW'));
  const rating = ed.touchedFields.has('rating') ? ed.pendingUpdates.rating : st.rating.type === 'common' ? st.rating.value : null;
  const label = ed.touchedFields.has('colorLabel') ? ed.pendingUpdates.colorLabel : st.colorLabel.type === 'common' ? st.colorLabel.value : null;
  const text = (field: BulkField, placeholder: string) => {
    const s = shown(ed, field);
    return { value: s.value, placeholder: s.mixed ? MIXED : placeholder, onChange: (t: string) => ed.updateField(field, t === '' ? null : t) };
  };
  const mode = ed.contentTagsMode;
  const tagPlaceholder = mode === 'add' ? (has ? 'Add tags to selected...' : 'Add tags to all files...')
    : mode === 'remove' ? (has ? 'Remove tags from selected...' : 'Remove tags from all files...')
      : st.contentTags.type === 'mixed' ? MIXED : 'Add tags...';
  const workspace = workspaceStore((s) => s.workspace);
  const tags = useWorkspaceTags(workspace?.id);
  const macros = useTagMacros(workspace?.id, tags);
  const createTag = useQuickCreateTag();
  const tagStart = (): ContentSegment[] => (mode === 'replace' && st.contentTags.type === 'common' ? segmentsFromTagIdJson(st.contentTags.value, tags) : []);
  const [tagValue, setTagValue] = useState<ContentSegment[]>(tagStart);
  useEffect(() => { if (!ed.touchedFields.has('contentTags')) setTagValue(tagStart()); }, [ed.resetKey, mode, ed.clearAllTags, ed.isDirty, tags]);
  return (
    <div className="intake-meta" data-testid="staged-metadata">
      <header className="bulk-editor__header">
        <span className="bulk-editor__count">{targets.length}</span>
        <span className="bulk-editor__noun">{has ? (targets.length === 1 ? 'image' : 'images') : targets.length === 1 ? 'file' : 'files'}<br />{has ? 'selected' : 'staged'}</span>
        <span className="intake-meta__size">{formatFileSize(size)}</span>
      </header>
      <BulkSection title="Quick Actions">
        <div className="details-quick">
          <FlagToggle kind="favourite" shown={fav} tip={FAVOURITE_TIPS[fav]} onClick={() => ed.updateField('favourite', toggleNext(fav))} />
          <FlagToggle kind="nsfw" shown={nsfw} tip={NSFW_TIPS[nsfw]} onClick={() => ed.updateField('isNSFW', toggleNext(nsfw))} />
        </div>
        <StarRating value={typeof rating === 'number' ? rating : null} mixed={st.rating.type === 'mixed' && !ed.touchedFields.has('rating')} onChange={(v) => ed.updateField('rating', v)} />
        <ColorLabelPicker value={typeof label === 'string' ? label : null} mixed={st.colorLabel.type === 'mixed' && !ed.touchedFields.has('colorLabel')} onChange={(v) => ed.updateField('colorLabel', v)} />
      </BulkSection>
      <BulkSection title="Content">
        <DetailsTextField label="Description" multiline testId="staged-description" {...text('description', 'Add a description...')} />
        <div className="details-field">
          <SegmentedControl<ContentTagsMode> ariaLabel="Tag mode" value={mode} onValueChange={ed.setContentTagsMode}
            options={(['add', 'remove', 'replace'] as const).map((v) => ({ value: v, label: v === 'add' ? 'Add' : v === 'remove' ? 'Remove' : 'Replace', disabled: ed.clearAllTags }))} />
          <TagEditor mode="tags-only" title="Tags" value={tagValue} tags={tags} macros={macros} placeholder={tagPlaceholder}
            disabled={ed.clearAllTags} onCreateTag={createTag}
            onChange={(next) => { setTagValue(next); ed.updateField('contentTags', segmentsToTagIdJson(next)); }} />
          <label className="details-check">
            <input type="checkbox" checked={ed.clearAllTags} onChange={(e) => ed.setClearAllTags(e.target.checked)} />
            {has ? 'Remove all tags from selected' : 'Remove all tags from all files'}
          </label>
        </div>
        <DetailsTextField label="Notes" multiline testId="staged-notes" {...text('notes', 'Add notes...')} />
      </BulkSection>
      <BulkSection title="Attribution">
        <DetailsTextField label="Creator" testId="staged-creator" {...text('creator', 'Creator name...')} />
        <DetailsTextField label="Source" testId="staged-source-name" {...text('sourceName', 'Source name...')} />
        <DetailsTextField label="URL" testId="staged-source-url" {...text('sourceUrl', 'https://...')} />
      </BulkSection>
      {ed.isDirty && (
        <div className="details-savebar" data-testid="staged-applybar">
          <FButton size="sm" variant="primary" disabled={ed.saveStatus === 'saving'} onClick={() => void ed.save()}
            text={ed.saveStatus === 'saving' ? 'Applying...' : has ? `Apply to ${plural(selectedIds.length, 'file')}` : 'Apply to all'} />
          <FButton size="sm" variant="outline" text="Discard" onClick={ed.discard} />
        </div>
      )}
    </div>
  );
}

function destinationLabel(path: string, rootId: string | null): string {
  const ws = workspaceStore.getState().workspace;
  if (path !== '/') return path.split('/').filter(Boolean).pop() ?? path;
  if (!ws) return '/';
  const roots = parseRoots(ws);
  const root = roots.find((r) => r.id === (rootId ?? ws.id)) ?? roots[0];
  return root ? rootLabel(root, roots) : '/';
}

async function runStagedImport(): Promise<void> {
  const s = importStagingStore.getState();
  const user = userStore.getState().user;
  const workspace = workspaceStore.getState().workspace;
  if (!user || !workspace || s.isImporting) return;
  const selected = selectionStore.getState().selectedIds;
  const chosen = selected.size > 0 ? s.stagedFiles.filter((f) => selected.has(f.id)) : s.stagedFiles;
  if (chosen.length === 0) return;
  const verb = s.importMode === 'move' ? 'Moved' : 'Imported';
  const failure = `Failed to ${s.importMode === 'move' ? 'move' : 'add'} images`;
  const request = {
    files: chosen, destinationPath: s.destinationPath, destinationFolderId: s.destinationFolderId, destinationRootId: s.destinationRootId,
    userId: user.id, workspaceId: workspace.id, workspaceRoot: workspace.rootPath, metadata: s.metadata, fileMetadata: s.fileMetadata,
    importMode: s.importMode,
  };
  if (chosen.length < s.stagedFiles.length) {
    s.setImporting(true);
    s.setImportProgress(null);
    try {
      const result = await importFiles({ ...request, onProgress: (current, total) => importStagingStore.getState().setImportProgress({ current, total }) });
      const failed = new Set(result.errorNames);
      const dup = new Set(result.duplicateNames);
      importStagingStore.getState().removeFiles(chosen.filter((f) => !failed.has(f.name) && !dup.has(f.name)).map((f) => f.id));
      selectionStore.getState().clear();
      if (result.importedCount > 0) importStagingStore.getState().setDeferredThumbnailFlush({ rootPath: workspace.rootPath, workspaceId: workspace.id });
      showResult(result, verb);
    } catch {
      toast.error(failure);
    } finally {
      importStagingStore.getState().setImporting(false);
      importStagingStore.getState().setImportProgress(null);
    }
    return;
  }
  s.setDeferredThumbnailFlush(null);
  closeImportDialog();
  try {
    showResult(await runImport(request), verb);
  } catch {
    toast.error(failure);
  }
}

function showResult(result: Awaited<ReturnType<typeof importFiles>>, verb: 'Imported' | 'Moved'): void {
  const text = importSummaryText(result, verb);
  const reasons = result.errorNames.map((n, i) => `${n}: ${result.errorReasons[i] ?? 'failed'}`);
  const body = reasons.length > 0 ? `${text}\n${reasons.slice(0, 5).join('\n')}${reasons.length > 5 ? `\n…and ${reasons.length - 5} more` : ''}` : text;
  if (result.errorNames.length > 0) toast.errorPersistent(body, 'import-result');
  else toast.success(body, 7000);
}

function ImportCard() {
  const s = importStagingStore();
  const selected = selectionStore((x) => x.selectedIds);
  const workspace = workspaceStore((x) => x.workspace);
  const defaultFolder = useDefaultImportFolderLabel();
  const verb = s.importMode === 'move' ? 'Move' : 'Add';
  const what = selected.size > 0 ? `${selected.size} selected` : `all [${s.stagedFiles.length}]`;
  const dest = s.destinationChosen ? destinationLabel(s.destinationPath, s.destinationRootId) : null;
  const pick = () => openFolderPicker({
    title: 'Import into', allowRoot: true,
    onSelect: (folder, rootId) => {
      const rid = workspace && rootId !== workspace.id ? rootId : null;
      if (folder) importStagingStore.getState().setDestination(folder.id, joinPath(String(folder.path ?? '/'), String(folder.name ?? '')), rid);
      else importStagingStore.getState().setDestination(null, '/', rid);
    },
  });
  return (
    <div className="intake-card" data-testid="import-card">
      <FButton variant="outline" text="Add more" disabled={s.isImporting} onClick={() => addMoreOpen.set(true)} />
      <SegmentedControl<'copy' | 'move'> ariaLabel="Copy or move" value={s.importMode} onValueChange={(m) => importStagingStore.getState().setImportMode(m)}
        options={[{ value: 'copy', label: 'Copy', disabled: s.isImporting }, { value: 'move', label: 'Move', disabled: s.isImporting }]} />
      <div className="intake-card__dest">
        <span className="intake-card__label">Destination</span>
        <button type="button" className="intake-card__destbtn" data-testid="import-destination" disabled={s.isImporting} onClick={pick}>{dest ?? 'Select folder'}</button>
        {defaultFolder && defaultFolder.path !== s.destinationPath && (
          <button type="button" className="intake-card__shortcut" disabled={s.isImporting}
            onClick={() => importStagingStore.getState().setDestination(defaultFolder.id, defaultFolder.path, defaultFolder.rootId)}>
            to {defaultFolder.name}
          </button>
        )}
      </div>
      <FButton variant="primary" data-testid="import-button" disabled={!s.destinationChosen || s.isImporting || s.stagedFiles.length === 0}
        onClick={() => void runStagedImport()}
        text={s.isImporting
          ? <><Spinner size="sm" label="Importing" /> {s.importMode === 'move' ? 'Moving...' : 'Importing...'}{s.importProgress ? ` ${s.importProgress.current}/${s.importProgress.total}` : ''}</>
          : dest ? `${verb} ${what} to ${dest}` : `${verb} ${what}`} />
    </div>
  );
}

/** The workspace's default import folder as a destination, when it is a live folder. */
export function useDefaultImportFolderLabel(): { id: string; path: string; name: string; rootId: string | null } | null {
  const workspace = workspaceStore((s) => s.workspace);
  const [folder, setFolder] = useState<{ id: string; path: string; name: string; rootId: string | null } | null>(null);
  useEffect(() => {
    let live = true;
    setFolder(null);
    const id = workspace?.defaultImportFolderId;
    if (!workspace || !id || parseRoots(workspace).some((r) => r.id === id)) return;
    void invokeLogged<Record<string, unknown> | null>('db_get_one_directory', { id }).then((d) => {
      if (!live || !d || d.deletedAt) return;
      const name = String(d.name ?? '');
      setFolder({ id, name, path: joinPath(String(d.path ?? '/'), name), rootId: typeof d.rootId === 'string' ? d.rootId : null });
    }).catch(() => undefined);
    return () => { live = false; };
  }, [workspace]);
  return folder;
}

const addMoreListeners = new Set<(v: boolean) => void>();
const addMoreOpen = { set: (v: boolean) => addMoreListeners.forEach((l) => l(v)) };

export function StagingScreen() {
  const files = importStagingStore((s) => s.stagedFiles);
  const importing = importStagingStore((s) => s.isImporting);
  const main = useRef<HTMLDivElement>(null);
  const [addMore, setAddMore] = useState(false);
  useEffect(() => {
    addMoreListeners.add(setAddMore);
    return () => { addMoreListeners.delete(setAddMore); };
  }, []);
  useEffect(() => {
    const sel = selectionStore.getState();
    sel.clear();
    sel.setPickerMode(true);
    return () => { selectionStore.getState().clear(); selectionStore.getState().setPickerMode(false); };
  }, []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (importStagingStore.getState().isImporting) return;
      if (isTypingTarget(e.target)) return;
      const mod = e.ctrlKey || e.metaKey;
      if (mod && e.key.toLowerCase() === 'a') {
        e.preventDefault();
        selectionStore.getState().setAll(importStagingStore.getState().stagedFiles.map((f) => f.id));
      } else if (mod && e.key.toLowerCase() === 'd') {
        e.preventDefault();
        selectionStore.getState().clear();
      } else if ((e.key === 'Delete' || e.key === 'Backspace') && selectionStore.getState().selectedIds.size > 0) {
        e.preventDefault();
        removeSelected();
      } else if (e.key === 'Escape' && addMoreRef.open) {
        e.preventDefault();
        e.stopImmediatePropagation();
        setAddMore(false);
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
  addMoreRef.open = addMore;
  return (
    <div className="intake-staging" data-testid="staging-screen">
      <div ref={main} className={`intake-staging__main${importing ? ' is-busy' : ''}`} data-testid="staging-grid-scroller">
        <h2 className="visually-hidden">Staged files</h2>
        {files.length === 0 ? <p className="intake-empty">No files staged</p> : <StagedGrid files={files} scroller={main} />}
        <StagedSelectionToolbar items={files} />
      </div>
      <aside className="intake-staging__side" aria-label="Import settings">
        <div className={`intake-staging__panel${importing ? ' is-busy' : ''}`}><StagedMetadataPanel /></div>
        <ImportCard />
      </aside>
      {addMore && (
        <div className="intake-addmore" data-testid="add-more">
          <div className="intake-addmore__backdrop" onClick={() => setAddMore(false)} />
          <div className="intake-addmore__panel">
            <ImportDropZone onCancel={() => setAddMore(false)} onLinkStaged={() => setAddMore(false)}
              onFilesStaged={(f) => { importStagingStore.getState().addFiles(f); setAddMore(false); }} />
          </div>
        </div>
      )}
    </div>
  );
}
const addMoreRef = { open: false };

export interface ImportDialogProps {
  initialDestinationPath?: string;
  initialDestinationFolderId?: string | null;
  initialDestinationRootId?: string | null;
  initialFiles?: StagedFile[];
}

let dialogOpen = false;

export function ImportDialog(p: ImportDialogProps) {
  const phase = importStagingStore((s) => s.phase);
  useEffect(() => {
    const store = importStagingStore.getState();
    store.setOpen(true);
    if (p.initialDestinationPath !== undefined) store.setDestination(p.initialDestinationFolderId ?? null, p.initialDestinationPath, p.initialDestinationRootId ?? null);
    if (p.initialFiles && p.initialFiles.length > 0) store.addFiles(p.initialFiles);
    overlayStack.getState().setCloseGuard(() => !importStagingStore.getState().isImporting);
    return () => {
      const flush = importStagingStore.getState().deferredThumbnailFlush;
      overlayStack.getState().setCloseGuard(null);
      importStagingStore.getState().reset();
      resetPreviews();
      dialogOpen = false;
      if (flush) void processThumbnails(flush.rootPath, flush.workspaceId);
    };
  }, []);
  return (
    <div className="intake-dialog" data-testid="import-dialog" data-phase={phase}>
      <h2 className="visually-hidden">Add images</h2>
      <div className="intake-dialog__phase" key={phase}>
        {phase === 'dropzone'
          ? <ImportDropZone onCancel={closeImportDialog} onFilesStaged={(f) => importStagingStore.getState().addFiles(f)} />
          : <StagingScreen />}
      </div>
    </div>
  );
}

export function openImportDialog(p: ImportDialogProps): void {
  if (dialogOpen) {
    if (p.initialFiles) importStagingStore.getState().addFiles(p.initialFiles);
    return;
  }
  dialogOpen = true;
  importStagingStore.getState().setOpen(true);
  overlayStack.getState().push(<ImportDialog {...p} />);
}

export function closeImportDialog(): void {
  if (!dialogOpen || importStagingStore.getState().isImporting) return;
  overlayStack.getState().pop();
}
