// The frame of a workspace-wide grid page (All Content, the Trash): a title,
// a scroll area that remembers its offset, the grid, and the floating or the
// selection toolbar at the bottom.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { useGridSettings } from '../../libs/useFolderSettings';
import { isBulkSelectionActive, selectionStore } from '../../stores/selectionStore';
import { FButton } from '../../ui/controls';
import { PersistedScrollbar } from '../../ui/PersistedScrollbar';
import { ItemGrid, type ItemGridProps } from '../grid';
import { gridDraftStore } from './menus';
import { useSelectAllKeys } from './pageState';
import { FloatingToolbar, SelectionToolbar, useScrolledFar, type FloatingToolbarProps, type SelectionContext } from './toolbars';
import './folder.css';

export interface GridPageProps {
  testId: string;
  title: string;
  /** The app-store key of the remembered scroll offset. */
  scrollKey: string;
  /** The layout query's answer (useGridData). */
  data: Pick<ItemGridProps, 'descriptors' | 'resolveItems'> & { allIds: string[]; isLoading: boolean; isError: boolean; refetch: () => unknown };
  /** The page's own grid choices (cache key, click, drag, empty state). */
  gridProps: Omit<ItemGridProps, 'descriptors' | 'resolveItems' | 'settingsScope' | 'scrollElement' | 'isLoading' | 'settingsDraft' | 'contentPage'>;
  selectionContext: SelectionContext;
  toolbar: Omit<FloatingToolbarProps, 'visible' | 'scrollTop'>;
  /** Drawn over the page (the preview). */
  children?: ReactNode;
}

/** The alert of a grid whose items could not be read, with its retry. */
export function LoadFailed({ onRetry }: { onRetry: () => void }) {
  return (
    <div className="folder-page__error" role="alert">
      <span>Failed to load items.</span>
      <FButton size="sm" variant="outline" text="Retry" onClick={onRetry} />
    </div>
  );
}

export function GridPage({ testId, title, scrollKey, data, gridProps, selectionContext, toolbar, children }: GridPageProps) {
  const ids = data.allIds;
  useSelectAllKeys(ids);
  // Selection is per view: leaving the page clears it.
  useEffect(() => () => selectionStore.getState().clear(), []);
  const [scrollEl, setScrollEl] = useState<HTMLElement | null>(null);
  const scrolledFar = useScrolledFar(scrollEl);
  const [hover, setHover] = useState(false);
  const selectionActive = selectionStore((s) => isBulkSelectionActive(s));
  const draft = gridDraftStore((s) => (s.scope === 'workspace' ? s.patch : null));
  const settings = useGridSettings({});
  // Only the sideways layout scrolls sideways; a stale measure during a resize must not add a bar.
  const layoutMode = draft?.layoutMode ?? settings.settings.layoutMode;
  const scrollOptions = useMemo(() => ({ overflow: { x: layoutMode === 'horizontal' ? 'scroll' : 'hidden' }, scrollbars: { autoHide: 'never' } }) as const, [layoutMode]);

  return (
    <div className="folder-page grid-page" data-testid={testId} onPointerEnter={() => setHover(true)} onPointerMove={() => { if (!hover) setHover(true); }} onPointerLeave={() => setHover(false)}>
      <PersistedScrollbar scrollKey={scrollKey} className="folder-page__scroll" ariaLabel={title} options={scrollOptions} onViewport={setScrollEl}>
        <header className="folder-page__head">
          <h1 className="folder-page__title ellipsis">{title}</h1>
        </header>
        {data.isError && <LoadFailed onRetry={() => void data.refetch()} />}
        <ItemGrid
          {...gridProps}
          descriptors={data.descriptors}
          resolveItems={data.resolveItems}
          settingsScope={{}}
          scrollElement={scrollEl}
          isLoading={data.isLoading}
          contentPage
          settingsDraft={draft}
        />
      </PersistedScrollbar>
      {children}
      {selectionActive
        ? <SelectionToolbar context={selectionContext} ids={ids} />
        : <FloatingToolbar {...toolbar} visible={hover} scrollTop={scrolledFar ? () => scrollEl?.scrollTo({ top: 0, left: 0, behavior: 'smooth' }) : null} />}
    </div>
  );
}
