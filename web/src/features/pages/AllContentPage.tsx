// Every live item of the workspace as one grid.
import { useEffect, useMemo, type MouseEvent } from 'react';
import { parseRoots } from '../../libs/roots';
import { workspaceStore } from '../../stores/workspaceStore';
import { FButton } from '../../ui/controls';
import { openMenuAt, QuickCreateMenu } from '../../shared/items/navMenus';
import { GridPage } from '../folder';
import { useGroupViewMode } from '../folder';
import { useInlineSearch, usePageFilterSort } from '../folder';
import { useGridData } from '../grid';
import { contentListStore } from '../viewer';
import { PreviewOverlay } from '../viewer';
import './pages.css';

export const ALL_CONTENT_KEY = 'all-content';

/** The grid's layout cache key: the page, its filter and sort, and the search. */
export function allContentCacheKey(filter: string, sort: string, query: string, colorHex: string | null): string {
  return ['all-content', filter, sort, query, colorHex ?? ''].join('|');
}

/** Where a menu opened by a button goes: the pointer, or the button's corner when the keyboard pressed it. */
export function menuPoint(ev: Pick<MouseEvent, 'clientX' | 'clientY' | 'currentTarget'>): { x: number; y: number } {
  if (ev.clientX !== 0 || ev.clientY !== 0) return { x: ev.clientX, y: ev.clientY };
  const r = (ev.currentTarget as HTMLElement).getBoundingClientRect();
  return { x: r.left, y: r.bottom };
}

export function AllContentPage() {
  const workspace = workspaceStore((s) => s.workspace);
  const primaryRoot = useMemo(() => (workspace ? parseRoots(workspace)[0]?.id ?? workspace.id : null), [workspace]);
  const { filter, sort, setFilter, setSort } = usePageFilterSort(ALL_CONTENT_KEY, { filter: 'all', sort: 'date-desc' });
  const search = useInlineSearch(ALL_CONTENT_KEY, null, workspace?.id, sort, filter);
  const groupMode = useGroupViewMode(null);
  const data = useGridData({ workspaceId: workspace?.id, sort, filter, inlineSearch: search, viewMode: groupMode });

  // Previous and next on the image page walk the grid's images in grid order.
  const imageIds = useMemo(() => (data.descriptors ?? []).filter((d) => d.itemType === 'image').map((d) => d.id), [data.descriptors]);
  useEffect(() => { contentListStore.getState().setContentList(ALL_CONTENT_KEY, imageIds); }, [imageIds]);

  if (!workspace) return null;
  const openCreate = (ev: MouseEvent) => {
    const p = menuPoint(ev);
    openMenuAt(<QuickCreateMenu path="/" rootId={primaryRoot} clientX={p.x} clientY={p.y} />, p.x, p.y, 'all-content-empty-create');
  };
  return (
    <GridPage
      testId="all-content-page" title="All Content" scrollKey="all-content-page" data={data} selectionContext="content"
      toolbar={{ filter, setFilter, sort, setSort, search, searchLabel: 'Search all content' }}
      gridProps={{
        cacheKey: allContentCacheKey(filter, sort, search.isActive ? search.query : '', null),
        dragContextName: 'All Content',
        allowGroupCreation: false,
        emptyMessage: search.isActive ? 'Nothing found :(' : 'No content found in workspace',
        emptyAction: search.isActive ? undefined : <FButton size="sm" variant="outline" text="Create" onClick={openCreate} />,
      }}
    >
      <PreviewOverlay directoryContext={null} />
    </GridPage>
  );
}
