// A smart folder's page: its live results, and the rule editor in the bar
// below them. The stored record changes only on "Save".
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useLeaveGuard } from '../../frame/leaveGuard';
import { type CaptionField, type SmartFolder } from '../../libs/folderSettings';
import { logger } from '../../libs/logger';
import { CONTENT_FILTER_OPTIONS, SEARCH_SORT_OPTIONS, sortSpecFor } from '../../libs/roots';
import { updateSmartFolder, useSmartFolders } from '../../libs/useFolderSettings';
import { openSearchWithTag } from '../../stores/searchOverlayStore';
import { selectionStore } from '../../stores/selectionStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { askConfirm } from '../../screens/roots/askConfirm';
import { FButton } from '../../ui/controls';
import { IconButton } from '../../ui/IconButton';
import { SelectMenu } from '../../ui/SelectMenu';
import { toast } from '../../ui/toast';
import { usePageFilterSort, useSelectAllKeys } from '../folder';
import { ItemGrid } from '../grid';
import { useGridData, type ContentFilter } from '../grid';
import {
  DEFAULT_SORT, hasOperatorOfType, mergeSearchFilters, parseSearchQuery, resolveSearchSort, stripOperatorTokens,
  type SearchFilter, type SearchFilterType, type SearchSort,
} from '../../libs/search/query';
import { SearchColorButton, SearchFilterBar, popupPoint, type SearchFilterBarHandle } from '../search';
import { SearchInput, SearchResultCount, type SearchInputHandle } from '../search';
import { MEANING_UNAVAILABLE } from '../search';
import { orderBySemanticRank, SEMANTIC_SMART_FOLDER_CAP, useSemanticAvailability, useSemanticSearch } from '../search';
import { readStoredRules, rulesDirty } from './rules';
import './smartFolders.css';
import { formatCount } from '../../libs/format';
import { shownResultCounts } from './shownCount';

const APPLY_MS = 200;
// Stable props: the grid's tiles re-render when their context changes, so typing in the bar must not change it.
const CAPTION_FIELDS: CaptionField[] = ['path'];

export function SmartFolderPage({ smartFolderId }: { smartFolderId: string }) {
  const list = useSmartFolders();
  const sf = list.find((f) => f.id === smartFolderId);
  if (!sf) return <div className="page-pad" data-testid="smart-folder-missing"><h2>Smart folder not found</h2></div>;
  return <Page key={sf.id} sf={sf} />;
}

interface Copy { text: string; applied: string; chips: SearchFilter[]; color: string | null; meaning: boolean }

function copyOf(sf: SmartFolder): Copy {
  const stored = readStoredRules(sf);
  const color = stored.filters.find((f) => f.type === 'color');
  return {
    text: stored.query, applied: stored.query, chips: stored.filters.filter((f) => f.type !== 'color'),
    color: color?.type === 'color' ? color.hex : null, meaning: stored.semantic,
  };
}

function Page({ sf }: { sf: SmartFolder }) {
  const workspace = workspaceStore((s) => s.workspace);
  const stored = useMemo(() => readStoredRules(sf), [sf]);
  const [copy, setCopy] = useState<Copy>(() => copyOf(sf));
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // A new stored version (a save here or anywhere) resets the page's copy.
  useEffect(() => {
    if (timer.current) clearTimeout(timer.current);
    setCopy(copyOf(sf));
  }, [sf.id, sf.updatedAt]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => { if (timer.current) clearTimeout(timer.current); }, []);

  const settingsScope = useMemo(() => ({ smartFolder: sf }), [sf]);
  const pageKey = `smart-folder-${sf.id}`;
  const { filter, sort: pageSortName, setFilter, setSort } = usePageFilterSort(pageKey, { filter: 'all', sort: 'relevance' });

  const parsed = useMemo(() => parseSearchQuery(copy.applied), [copy.applied]);
  const chips = useMemo(() => (copy.color && !copy.chips.some((c) => c.type === 'color') ? [...copy.chips, { type: 'color', hex: copy.color } as SearchFilter] : copy.chips), [copy.chips, copy.color]);
  const filters = useMemo(() => mergeSearchFilters(parsed.filters, chips), [parsed.filters, chips]);
  const hasQuery = parsed.query.trim() !== '';
  const active = hasQuery || filters.length > 0;
  const pageSort: SearchSort | null = pageSortName === 'relevance' ? null : (sortSpecFor(pageSortName) as SearchSort);
  const sort = resolveSearchSort(parsed.sortOverride, pageSort, hasQuery, filters.some((f) => f.type === 'color'));
  const semantic = useSemanticAvailability(workspace?.id);
  const meaning = copy.meaning && semantic.available && parsed.query.trim().length >= 2;
  const sem = useSemanticSearch(meaning, parsed.query, workspace?.id, SEMANTIC_SMART_FOLDER_CAP);

  const searchParams = useMemo(() => (meaning
    ? { query: '', filters, sort: sort as never, scope: { ids: sem.ids } }
    : { query: parsed.query, filters, sort: sort as never }), [meaning, filters, sort, sem.ids, parsed.query]);
  const data = useGridData({
    workspaceId: workspace?.id, sort: pageSortName, filter, flattenLinks: true, enabled: active && !(meaning && sem.isSearching), searchParams,
  });
  const descriptors = useMemo(() => (meaning && pageSortName === 'relevance' ? orderBySemanticRank(data.descriptors, sem.ids) : data.descriptors), [meaning, pageSortName, data.descriptors, sem.ids]);
  const ids = useMemo(() => descriptors.map((d) => d.id), [descriptors]);
  useSelectAllKeys(ids);
  useEffect(() => () => selectionStore.getState().clear(), [sf.id]);
  const loading = data.isLoading || copy.text !== copy.applied || (meaning && (sem.isSearching || data.isFetching));

  const dirty = rulesDirty({ text: copy.text, filters, meaning: copy.meaning, active: active || copy.text.trim() !== '' }, sf);

  // Editing.
  const typeText = useCallback((text: string) => {
    setCopy((c) => ({ ...c, text }));
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopy((c) => ({ ...c, applied: c.text })), APPLY_MS);
  }, []);
  const setBothTexts = (text: string) => {
    if (timer.current) clearTimeout(timer.current);
    setCopy((c) => ({ ...c, text, applied: text }));
  };
  const addFilter = (f: SearchFilter) => {
    if (f.type === 'color') { setCopy((c) => ({ ...c, color: f.hex })); return; }
    setCopy((c) => ({ ...c, chips: [...c.chips.filter((x) => x.type !== f.type), f] }));
  };
  const removeFilter = (type: SearchFilterType) => {
    setCopy((c) => ({ ...c, color: type === 'color' ? null : c.color, chips: c.chips.filter((x) => x.type !== type) }));
    if (hasOperatorOfType(parsed, type)) setBothTexts(stripOperatorTokens(copy.applied, parsed, type));
  };
  const clearAll = () => {
    setCopy((c) => ({ ...c, chips: [], color: null }));
    setBothTexts(parsed.query);
  };

  const [saving, setSaving] = useState(false);
  const save = async () => {
    if (saving) return;
    setSaving(true);
    try {
      const now = parseSearchQuery(copy.text);
      const merged = mergeSearchFilters(now.filters, chips);
      await updateSmartFolder(sf.id, { query: now.query.trim(), filters: merged, sort: now.sortOverride ?? stored.sort ?? DEFAULT_SORT, semantic: copy.meaning });
    } catch (error) {
      logger.error('[SmartFolders] save failed:', error);
      toast.error('Failed to save smart folder');
    } finally {
      setSaving(false);
    }
  };
  const cancel = () => {
    if (timer.current) clearTimeout(timer.current);
    setCopy(copyOf(sf));
  };
  // Rules change the stored record only on "Save": leaving with unsaved ones asks first.
  useLeaveGuard(dirty, () => askConfirm({
    title: 'Leave without saving?',
    body: `The rules of "${sf.name}" have changes that are not saved. Leaving drops them.`,
    action: 'Leave without saving',
    danger: true,
  }));

  const barRef = useRef<SearchFilterBarHandle>(null);
  const inputRef = useRef<SearchInputHandle>(null);
  const [scrollEl, setScrollEl] = useState<HTMLDivElement | null>(null);
  const showGrid = active || dirty;
  // The sidebar counts what this grid shows.
  const shownCount = active && !data.partial && !loading ? descriptors.length : null;
  useEffect(() => { shownResultCounts.getState().set(sf.id, shownCount); }, [sf.id, shownCount]);
  useEffect(() => () => shownResultCounts.getState().set(sf.id, null), [sf.id]);
  // The colour shows on its button, not as a chip.
  const barFilters = useMemo(() => filters.filter((f) => f.type !== 'color'), [filters]);

  return (
    <div className="sf-page" data-testid="smart-folder-page" data-smart-folder-id={sf.id}>
      <header className="sf-page__head">
        <h1 className="sf-page__title ellipsis" title={sf.name}>{sf.name}</h1>
        {active && !data.partial && <span className="muted sf-page__count" data-testid="smart-folder-count">{formatCount(descriptors.length)} {descriptors.length === 1 ? 'item' : 'items'}</span>}
      </header>
      {stored.problems.length > 0 && (
        <div className="sf-page__problem" role="alert" data-testid="smart-folder-problem">
          <strong>Some of this smart folder's rules could not be read.</strong> They are kept as stored until you save.
          <ul>{stored.problems.map((p) => <li key={p}>{p}</li>)}</ul>
        </div>
      )}
      {data.isError && (
        <div className="sf-page__problem" role="alert">
          <span>Failed to load items.</span> <FButton size="sm" variant="outline" text="Retry" onClick={() => void data.refetch()} />
        </div>
      )}
      <div ref={setScrollEl} className="sf-page__scroll">
        {!showGrid ? (
          <div className="sf-page__setup" data-testid="smart-folder-setup">
            <h2>Set up your smart folder</h2>
            <p className="muted">Add search filters to define what this smart folder shows</p>
            <FButton size="sm" variant="outline" text="Add filters" onClick={(e) => { const p = popupPoint(e); barRef.current?.openAddMenu({ clientX: p.x, clientY: p.y }); }} />
          </div>
        ) : (
          <ItemGrid
            descriptors={descriptors}
            resolveItems={data.resolveItems}
            settingsScope={settingsScope}
            scrollElement={scrollEl}
            contentPage
            cacheKey={`smart-folder-${sf.id}-${filter}-${pageSortName}`}
            isLoading={loading && descriptors.length === 0}
            requiredCaptionFields={CAPTION_FIELDS}
            quickPreview={typeof sf.quickPreview === 'boolean' ? sf.quickPreview : undefined}
            emptyMessage="No items match this smart folder's rules"
            onTagClick={openSearchWithTag}
          />
        )}
      </div>
      <div className="sf-bar" data-testid="smart-folder-bar">
        <SearchFilterBar ref={barRef} filters={barFilters} onAddFilter={addFilter} onRemoveFilter={removeFilter} onClearAll={clearAll} menuIdPrefix={`sf-filter-${sf.id}`} />
        <div className="sf-bar__row">
          <SearchInput ref={inputRef} value={copy.text} onChange={typeText} placeholder="Search in this smart folder..."
            onFilterClick={(e) => { const p = popupPoint(e); barRef.current?.openAddMenu({ clientX: p.x, clientY: p.y }); }} />
          <SearchColorButton colorHex={copy.color} menuId={`sf-color-${sf.id}`} onColorChange={(hex) => setCopy((c) => ({ ...c, color: hex }))} />
          {copy.color && <IconButton icon="close" size="xs" tooltip="Remove color" onClick={() => removeFilter('color')} />}
          {semantic.modelInstalled && (
            <IconButton icon="sparkles" pressed={copy.meaning} disabled={semantic.indexedCount === 0}
              tooltip={semantic.indexedCount === 0 ? MEANING_UNAVAILABLE : copy.meaning ? 'Searching by meaning' : 'Search by meaning'}
              onClick={() => setCopy((c) => ({ ...c, meaning: !c.meaning }))} />
          )}
          <SearchResultCount count={descriptors.length} isLoading={active && (loading || data.partial)} hasQuery={active} />
          <SelectMenu<ContentFilter> ariaLabel="Filter" title="Filter" items={CONTENT_FILTER_OPTIONS.map((o) => ({ key: o.value, value: o.value as ContentFilter, display: o.label }))} value={filter} onChange={setFilter} />
          <SelectMenu<string> ariaLabel="Sort by" title="Sort by" items={SEARCH_SORT_OPTIONS.map((o) => ({ key: o.value, value: o.value as string, display: o.label }))} value={pageSortName} onChange={setSort} />
          {dirty && (
            <span className="sf-bar__save" data-testid="smart-folder-dirty">
              <FButton size="sm" variant="primary" text="Save" disabled={saving} onClick={() => void save()} />
              <FButton size="sm" variant="outline" text="Cancel" onClick={cancel} />
            </span>
          )}
        </div>
      </div>
    </div>
  );
}
