// Every soft-deleted item of the workspace. A click selects rather than opens.
import { useCallback } from 'react';
import { selectionStore } from '../../stores/selectionStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { GridPage } from '../folder';
import { usePageFilterSort } from '../folder';
import { useGridData } from '../grid';
import './pages.css';

export const trashCacheKey = (filter: string, sort: string): string => `trash-content-${filter}-${sort}`;

export function TrashPage() {
  const workspace = workspaceStore((s) => s.workspace);
  const { filter, sort, setFilter, setSort } = usePageFilterSort('trash', { filter: 'all', sort: 'date-desc' });
  const data = useGridData({ workspaceId: workspace?.id, sort, filter, trash: true, flattenLinks: true });
  const toggle = useCallback((id: string) => selectionStore.getState().toggle(id), []);
  if (!workspace) return null;
  return (
    <GridPage
      testId="trash-page" title="Trash Bin" scrollKey="trash-page" data={data} selectionContext="trash"
      toolbar={{ filter, setFilter, sort, setSort }}
      gridProps={{ cacheKey: trashCacheKey(filter, sort), draggable: false, allowGroupCreation: false, onItemClick: toggle, emptyMessage: 'Trash is empty' }}
    />
  );
}
