// "/": the dashboard, a folder or a smart folder, by the route.
import { parseRoots, rootLabel } from '../libs/roots';
import { workspaceStore } from '../stores/workspaceStore';
import { FButton } from '../ui/controls';
import { closeWorkspace } from './openWorkspace';
import { useAppNavigation } from './useAppNavigation';

/** Until the dashboard: the workspace's name and content folders. */
function DashboardStandIn() {
  const workspace = workspaceStore((s) => s.workspace);
  const roots = workspace ? parseRoots(workspace) : [];
  const nav = useAppNavigation();
  return (
    <div className="stack page-pad">
      <h1 className="ellipsis" title={workspace?.name}>{workspace?.name}</h1>
      <span className="section-title">Content folders</span>
      <ul data-testid="content-roots" className="root-list">
        {roots.map((r) => (
          <li key={r.id}>
            <button type="button" className="root-link" onClick={() => nav.go(`/?root=${encodeURIComponent(r.id)}&path=/`)}>
              <strong>{rootLabel(r, roots)}</strong> <span className="muted">{r.path}</span>
            </button>
          </li>
        ))}
      </ul>
      <div><FButton size="sm" variant="outline" text="Switch workspace" onClick={closeWorkspace} /></div>
    </div>
  );
}

/** Until the folder page: the location's name. */
function FolderStandIn({ path }: { path: string }) {
  const name = path.split('/').filter(Boolean).at(-1);
  return <div className="stack page-pad" data-testid="folder-page"><h2 className="ellipsis">{name ?? 'Content folder'}</h2></div>;
}

export function HomeDispatcher() {
  const nav = useAppNavigation();
  if (nav.currentPage === 'smart-folder') return <div className="stack page-pad" data-testid="smart-folder-page"><h2>Smart folder</h2></div>;
  if (nav.currentPage === 'file-browser') return <FolderStandIn path={nav.currentFilePath} />;
  return <DashboardStandIn />;
}
