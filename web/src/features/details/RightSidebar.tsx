// The right sidebar: the bulk editor while tiles are selected on a page that
// edits in bulk, else the page's own details or overview.
import { useAppNavigation } from '../../frame/useAppNavigation';
import { isBulkSelectionActive, selectionStore } from '../../stores/selectionStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { ResizableSidePanel } from '../../ui/ResizableSidePanel';
import { ProfileSummary } from '../inspector';
import { AllContentOverview, SmartFolderOverview, TrashOverview } from './overviews';
import { BulkEditorPanel } from './BulkEditorPanel';
import { ItemDetailsSidebar } from './ItemDetailsPanel';

const BULK_PAGES = new Set(['file-browser', 'all-content', 'smart-folder']);

export function RightSidebar({ visible = true }: { visible?: boolean }) {
  const nav = useAppNavigation();
  const ws = workspaceStore((s) => s.workspace?.id ?? '');
  const bulk = selectionStore((s) => isBulkSelectionActive(s)) && BULK_PAGES.has(nav.currentPage);
  if (!visible) return null;
  let body;
  if (bulk) body = <BulkEditorPanel allowGroupCreation={nav.currentPage === 'file-browser'} />;
  else if (nav.currentPage === 'dashboard') body = <div className="details-pad"><ProfileSummary /></div>;
  else if (nav.currentPage === 'file-browser') body = <ItemDetailsSidebar />;
  else if (nav.currentPage === 'trash-bin') body = <TrashOverview />;
  else if (nav.currentPage === 'all-content') body = <AllContentOverview />;
  else if (nav.currentPage === 'smart-folder') body = <SmartFolderOverview smartFolderId={nav.currentSmartFolderId} />;
  else body = <p className="details-empty">No further information about this page</p>;
  return (
    <ResizableSidePanel id={`content-${ws}`} side="right" defaultWidth={288} minWidth={240} maxWidth={512}>
      <div className="right-sidebar" data-testid="right-sidebar">
        <div className={`right-sidebar__view ${bulk ? 'is-bulk' : 'is-page'}`} key={bulk ? 'bulk' : 'page'}>{body}</div>
      </div>
    </ResizableSidePanel>
  );
}
