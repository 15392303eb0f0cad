// Choosing a study's images by a search: the query language and chips of the
// folder page's inline search, images only, relevance first.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { getEntitiesByIds } from '../../libs/db/operations';
import { logger } from '../../libs/logger';
import { overlayStack } from '../../stores/overlayStack';
import { workspaceStore } from '../../stores/workspaceStore';
import { FButton } from '../../ui/controls';
import { toast } from '../../ui/toast';
import { ItemGrid } from '../grid';
import { useGridData } from '../grid';
import { DEFAULT_SORT, hasOperatorOfType, parseSearchQuery, stripOperatorTokens, type SearchFilter, type SearchFilterType } from '../../libs/search/query';
import { overlayRequest } from '../search';
import { SearchColorButton, SearchFilterBar, popupPoint, type SearchFilterBarHandle } from '../search';
import { SearchInput } from '../search';
import { previewSeedStore } from './store';
import { timedStudyStore } from './store';

const APPLY_MS = 200;

export function SearchPicker() {
  const workspace = workspaceStore((s) => s.workspace);
  const [text, setText] = useState('');
  const [applied, setApplied] = useState('');
  const [chips, setChips] = useState<SearchFilter[]>([]);
  const [using, setUsing] = useState(false);
  const bar = useRef<SearchFilterBarHandle>(null);
  useEffect(() => {
    const t = setTimeout(() => setApplied(text), APPLY_MS);
    return () => clearTimeout(t);
  }, [text]);

  // The colour is the colour chip's: picking one adds it.
  const colorHex = chips.find((f): f is Extract<SearchFilter, { type: 'color' }> => f.type === 'color')?.hex ?? null;
  const req = useMemo(() => overlayRequest(applied, chips, DEFAULT_SORT, false, false), [applied, chips]);
  const searchParams = useMemo(() => ({ query: req.query, filters: req.filters, sort: req.sort as never }), [req]);
  const data = useGridData({ workspaceId: workspace?.id, sort: 'relevance', filter: 'images', flattenLinks: true, enabled: req.active, searchParams });
  const ids = data.allIds;
  const settled = req.active && !data.isLoading && !data.isFetching && !data.partial;
  const count = req.active ? ids.length : 0;
  const [scrollEl, setScrollEl] = useState<HTMLDivElement | null>(null);

  const removeFilter = useCallback((type: SearchFilterType) => {
    const parsed = parseSearchQuery(text);
    if (hasOperatorOfType(parsed, type)) { const next = stripOperatorTokens(text, parsed, type); setText(next); setApplied(next); }
    setChips((c) => c.filter((f) => f.type !== type));
  }, [text]);
  const addFilter = useCallback((f: SearchFilter) => {
    setChips((c) => [...c.filter((x) => x.type !== f.type), f]);
  }, []);

  const use = async () => {
    if (!settled || count === 0 || using) return;
    setUsing(true);
    try {
      const entities = await getEntitiesByIds(ids, undefined, ['visualFeatures']);
      const images = entities.filter((e) => e.kind === 'file' && e.fileType === 'image');
      timedStudyStore.getState().setSearchResult(images, text, chips);
      previewSeedStore.getState().renew();
      overlayStack.getState().pop();
    } catch (error) {
      logger.error('[TimedStudy] Reading the search results failed:', error);
      toast.error('Could not read the search results');
      setUsing(false);
    }
  };

  return (
    <div className="ts-search-picker" data-testid="timed-study-search-picker">
      <h2 className="ts-search-picker__title">Search images</h2>
      <div ref={setScrollEl} className="ts-search-picker__results">
        {!req.active ? (
          <p className="ts-search-picker__idle muted">Search your workspace to find images</p>
        ) : (
          <ItemGrid descriptors={data.descriptors} resolveItems={data.resolveItems} scrollElement={scrollEl} cacheKey="search-picker" selectable={false}
            isLoading={data.isLoading && data.descriptors.length === 0} emptyMessage="No images found :c" onItemClick={() => undefined} />
        )}
      </div>
      <div className="ts-search-picker__foot">
        <SearchFilterBar ref={bar} filters={req.filters} menuIdPrefix="search-picker-filter" onAddFilter={addFilter} onRemoveFilter={removeFilter} />
        <div className="ts-search-picker__row">
          <SearchInput value={text} onChange={setText} placeholder="Search images..." autoFocus
            onKeyDown={(e) => { if (e.key === 'Enter') setApplied(text); }}
            onFilterClick={(e) => { const p = popupPoint(e); bar.current?.openAddMenu({ clientX: p.x, clientY: p.y }); }} />
          <SearchColorButton colorHex={colorHex} menuId="search-picker-color" onColorChange={(hex) => addFilter({ type: 'color', hex })} />
          <span className="ts-search-picker__count muted" data-testid="search-picker-count" aria-live="polite">{req.active ? (settled ? `${count} images` : '...') : ''}</span>
          <FButton size="sm" variant="primary" disabled={!settled || count === 0 || using} onClick={() => void use()} text={`Use ${count} images`} />
        </div>
      </div>
    </div>
  );
}
