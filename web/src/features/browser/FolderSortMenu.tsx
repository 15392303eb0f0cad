// How one root's folders are sorted and counted.
import { useAppStore } from '../../stores/appStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { countSettingsOf, getFolderSortOrder, type CountFilter, type CountMode, type FolderSortOrder } from '../../libs/folderSettings';
import { setFolderCountFilter, setFolderCountMode, setFolderSortOrder } from '../../libs/useFolderSettings';
import { toast } from '../../ui/toast';
import { Icon } from '../../ui/icons';
import { contextMenuStore } from '../../stores/contextMenuStore';

const SORTS: Array<[FolderSortOrder, string]> = [
  ['name-asc', 'Name (A–Z)'], ['name-desc', 'Name (Z–A)'], ['created-desc', 'Date Created (Newest)'], ['created-asc', 'Date Created (Oldest)'],
  ['updated-desc', 'Date Modified (Newest)'], ['updated-asc', 'Date Modified (Oldest)'], ['custom', 'Custom'],
];
const MODES: Array<[CountMode, string]> = [['children', 'Direct children'], ['total', 'All items']];
const FILTERS: Array<[CountFilter, string]> = [['all', 'All'], ['images', 'Images'], ['folders', 'Folders'], ['canvases', 'Canvases']];

function Choice({ text, checked, onSelect }: { text: string; checked: boolean; onSelect: () => void }) {
  return (
    <button type="button" role="menuitemradio" aria-checked={checked} className="menu-item menu-choice"
      onClick={() => { contextMenuStore.getState().closeMenu(); onSelect(); }}>
      <span className="menu-check" aria-hidden>{checked ? <Icon name="check" size={12} /> : null}</span>{text}
    </button>
  );
}

export function FolderSortMenu({ rootId }: { rootId: string }) {
  const workspace = workspaceStore((s) => s.workspace);
  const data = useAppStore((s) => s.data);
  if (!workspace) return null;
  const order = getFolderSortOrder(workspace, rootId);
  const counts = countSettingsOf((k) => data[k], workspace.id, rootId);
  const sort = (o: FolderSortOrder) => void setFolderSortOrder(rootId, o).catch((e: unknown) => toast.error(`Failed to save sort order: ${String(e)}`));
  return (
    <div className="menu-sections" data-testid="folder-sort-menu">
      <div className="menu-heading">Sort folders by</div>
      {SORTS.map(([v, t]) => <Choice key={v} text={t} checked={order === v} onSelect={() => sort(v)} />)}
      <div className="menu-divider" role="separator" />
      <div className="menu-heading">Item count</div>
      {MODES.map(([v, t]) => <Choice key={v} text={t} checked={counts.countMode === v} onSelect={() => setFolderCountMode(workspace.id, rootId, v)} />)}
      {counts.countMode === 'total' && (
        <>
          <div className="menu-divider" role="separator" />
          <div className="menu-heading">Count type</div>
          {FILTERS.map(([v, t]) => <Choice key={v} text={t} checked={counts.countFilter === v} onSelect={() => setFolderCountFilter(workspace.id, rootId, v)} />)}
        </>
      )}
    </div>
  );
}
