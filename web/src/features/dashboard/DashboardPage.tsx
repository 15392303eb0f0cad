// The workspace's home page.
import { parseRoots, rootLabel } from '../../libs/roots';
import { workspaceStore } from '../../stores/workspaceStore';
import { FButton } from '../../ui/controls';
import { closeWorkspace } from '../../app/openWorkspace';
import { useAppNavigation } from '../../app/useAppNavigation';

export function DashboardPage() {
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

