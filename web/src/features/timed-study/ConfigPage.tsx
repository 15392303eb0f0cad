// Setting up a study: the source, the time per image, the number of images,
// over a shuffled preview of the pool.
import { useMemo, useState } from 'react';
import { joinPath } from '../../libs/db/paths';
import { queryKeys } from '../../libs/db/queryKeys';
import { useDbQuery } from '../../libs/db/useDb';
import { imageItem } from '../../libs/roots';
import type { Entity } from '../../libs/schema';
import { overlayStack } from '../../stores/overlayStack';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';
import { FButton, SegmentedControl } from '../../ui/controls';
import { FSwitch } from '../../ui/FSwitch';
import { openFolderPicker, type PickedFolder } from '../../shared/pickers/FolderPicker';
import { ItemGrid } from '../grid';
import type { GridItem } from '../../shared/grid/types';
import { chooseSessionImages, formatDuration, readFolderPool, seededShuffle, sortedFolders } from './pool';
import { SearchPicker } from './SearchPicker';
import { previewSeedStore, timedStudyStore, type SourceMode, type StudyFolder } from './store';

export const DURATION_PRESETS: ReadonlyArray<{ label: string; seconds: number }> = [
  { label: '15s', seconds: 15 }, { label: '30s', seconds: 30 }, { label: '1m', seconds: 60 },
  { label: '2m', seconds: 120 }, { label: '5m', seconds: 300 }, { label: '10m', seconds: 600 },
];
export const COUNT_PRESETS: readonly number[] = [5, 10, 15, 20, 30, 50];


export function toStudyFolder(p: PickedFolder): StudyFolder {
  return { id: p.id, name: p.name, path: p.isRoot ? '' : joinPath(p.path || '/', p.name), rootId: p.rootId, isRoot: Boolean(p.isRoot) };
}

export function folderButtonText(folders: readonly StudyFolder[]): string {
  if (folders.length === 0) return 'Select folders';
  if (folders.length <= 2) return folders.map((f) => f.name).join(', ');
  return `${folders.length} folders selected`;
}

export function searchButtonText(count: number, query: string, chosen: boolean): string {
  if (!chosen) return 'Search workspace...';
  return query.trim() !== '' ? `${count} images — "${query}"` : `${count} images (filtered)`;
}

/** The pool of the chosen folders, cached under the workspace, the sorted ids and the subfolder flag. */
export function useFolderPool(workspaceId: string, folders: readonly StudyFolder[], includeSubfolders: boolean, enabled: boolean) {
  const key = sortedFolders(folders).map((f) => f.id).join(',');
  return useDbQuery<Entity[]>({
    queryKey: queryKeys.multiFolderImages(workspaceId, key, includeSubfolders),
    queryFn: (db) => readFolderPool((f) => db.get.many.image(f), workspaceId, folders, includeSubfolders),
    enabled: enabled && Boolean(workspaceId) && folders.length > 0,
  });
}

export function ConfigPage() {
  const workspace = workspaceStore((s) => s.workspace);
  const ws = workspace?.id ?? '';
  const st = timedStudyStore();
  const seed = previewSeedStore((s) => s.seed);
  const folderMode = st.sourceMode === 'folders';
  const folderPool = useFolderPool(ws, st.folders, st.includeSubfolders, folderMode);
  const searchChosen = st.searchImages.length > 0 || st.searchQuery.trim() !== '' || st.searchFilters.length > 0;
  const pool = useMemo(() => (folderMode ? (st.folders.length > 0 ? folderPool.data ?? [] : []) : st.searchImages), [folderMode, st.folders.length, folderPool.data, st.searchImages]);
  const loading = folderMode && st.folders.length > 0 && folderPool.isLoading;

  const items = useMemo<GridItem[]>(() => {
    if (!workspace) return [];
    const data = dataRootOf(workspace);
    return seededShuffle(pool.map((e) => imageItem(e, workspace.rootPath, data)), seed);
  }, [pool, seed, workspace]);
  const cacheKey = `timed-study-preview-${st.sourceMode}-${folderMode ? `${st.folders.map((f) => f.id).join(',')}${st.includeSubfolders ? '-r' : '-f'}` : st.searchQuery}`;
  const [scrollEl, setScrollEl] = useState<HTMLDivElement | null>(null);

  const emptyText = !folderMode ? 'Search your workspace to find images.' : st.folders.length === 0 ? 'Select folders to get started.' : 'No images in the selected folders :(';

  const pickFolders = () => openFolderPicker({
    title: 'Select study folders', multiSelect: true, initialSelectedIds: st.folders.map((f) => f.id),
    onSelectMany: ({ included }) => { timedStudyStore.getState().setFolders(included.map(toStudyFolder)); previewSeedStore.getState().renew(); },
  });
  const openSearch = () => overlayStack.getState().push(<SearchPicker />);

  const canStart = (folderMode ? st.folders.length > 0 : searchChosen) && pool.length > 0 && !loading;
  const start = () => {
    if (!canStart) return;
    timedStudyStore.getState().startSession(chooseSessionImages(pool, st.imageCount), pool);
  };

  return (
    <div className="timed-study__config">
      <div ref={setScrollEl} className="timed-study__preview" aria-hidden={items.length === 0 ? undefined : true}>
        {items.length > 0 ? (
          <ItemGrid items={items} scrollElement={scrollEl} minColumnWidth={150} layoutMode="justified" selectable={false} cacheKey={cacheKey}
            onItemClick={() => undefined} />
        ) : null}
      </div>
      <div className="timed-study__shade" aria-hidden="true" />
      {items.length === 0 && !loading && <p className="timed-study__empty" data-testid="timed-study-empty">{emptyText}</p>}
      <section className="timed-study__panel" aria-labelledby="timed-study-title">
        <h1 id="timed-study-title" className="timed-study__title">Timed Study</h1>
        <p className="timed-study__lead muted">Practice drawing or studying from your reference images with a timed slideshow.</p>

        <div className="timed-study__group" role="group" aria-labelledby="ts-source">
          <h2 id="ts-source" className="timed-study__label">Source</h2>
          <SegmentedControl<SourceMode> ariaLabel="Source" value={st.sourceMode} onValueChange={(m) => st.setSourceMode(m)}
            options={[{ value: 'folders', label: 'Folders' }, { value: 'search', label: 'Search' }]} />
          {folderMode ? (
            <>
              <FButton variant="outline" size="sm" className="timed-study__source-button" onClick={pickFolders} text={<span className="ellipsis">{folderButtonText(st.folders)}</span>} />
              <label className="timed-study__switch">
                <FSwitch size="sm" checked={st.includeSubfolders} onCheckedChange={(v) => st.setIncludeSubfolders(v)} ariaLabel="Include subfolders" />
                <span>Include subfolders</span>
              </label>
            </>
          ) : (
            <FButton variant="outline" size="sm" className="timed-study__source-button" onClick={openSearch}
              text={<span className="ellipsis">{searchButtonText(st.searchImages.length, st.searchQuery, searchChosen)}</span>} />
          )}
        </div>

        <PresetRow id="ts-duration" title="Duration per image" presets={DURATION_PRESETS.map((p) => ({ label: p.label, value: p.seconds }))}
          value={st.durationSeconds} onChange={(v) => st.setDuration(v)} field={{ label: 'S', suffix: 's', max: 3600, name: 'Seconds per image' }} />
        <PresetRow id="ts-count" title="Number of images" presets={COUNT_PRESETS.map((n) => ({ label: String(n), value: n }))}
          value={st.imageCount} onChange={(v) => st.setImageCount(v)} field={{ label: '#', max: 999, name: 'Number of images' }} />

        <p className="timed-study__total" data-testid="timed-study-total">
          Duration: {formatDuration(st.durationSeconds * st.imageCount)} [{formatDuration(st.durationSeconds)} × {st.imageCount} images]
        </p>
        <FButton variant="primary" className="timed-study__start" disabled={!canStart} onClick={start} text="Start Session" />
      </section>
    </div>
  );
}

/** A whole number in 1..max, else null. */
export function parseWhole(text: string, max: number): number | null {
  if (!/^\d+$/.test(text.trim())) return null;
  const n = Number(text.trim());
  return n >= 1 && n <= max ? n : null;
}

function PresetRow(p: {
  id: string; title: string; presets: Array<{ label: string; value: number }>; value: number; onChange: (v: number) => void;
  field: { label: string; suffix?: string; max: number; name: string };
}) {
  const isPreset = p.presets.some((x) => x.value === p.value);
  const [custom, setCustom] = useState(!isPreset);
  const [text, setText] = useState(String(p.value));
  const showCustom = custom || !isPreset;
  const bad = showCustom && parseWhole(text, p.field.max) === null;
  return (
    <div className="timed-study__group" role="group" aria-labelledby={p.id}>
      <h2 id={p.id} className="timed-study__label">{p.title}</h2>
      <div className="timed-study__chips" role="radiogroup" aria-labelledby={p.id}>
        {p.presets.map((x) => (
          <button key={x.value} type="button" role="radio" aria-checked={!showCustom && x.value === p.value} className="timed-study__chip"
            onClick={() => { setCustom(false); setText(String(x.value)); p.onChange(x.value); }}>{x.label}</button>
        ))}
        <button type="button" role="radio" aria-checked={showCustom} className="timed-study__chip" onClick={() => { setCustom(true); setText(String(p.value)); }}>Custom</button>
      </div>
      {showCustom && (
        <div className="timed-study__custom">
          <label className="timed-study__custom-box">
            <span className="timed-study__custom-label" aria-hidden="true">{p.field.label}</span>
            <input type="number" inputMode="numeric" min={1} max={p.field.max} step={1} aria-label={p.field.name} aria-invalid={bad || undefined} value={text}
              onChange={(e) => {
                setText(e.target.value);
                const n = parseWhole(e.target.value, p.field.max);
                if (n !== null) p.onChange(n);
              }}
              onKeyDown={(e) => { if (e.key === 'Escape') e.currentTarget.blur(); }} />
            {p.field.suffix && <span className="timed-study__custom-suffix" aria-hidden="true">{p.field.suffix}</span>}
          </label>
          {bad && <span className="timed-study__custom-error" role="alert">A whole number from 1 to {p.field.max}</span>}
        </div>
      )}
    </div>
  );
}
