// "/": the dashboard, a folder or a smart folder, by the route.
import { lazy, Suspense } from 'react';
import { parseRoots, rootLabel } from '../libs/roots';
import { workspaceStore } from '../stores/workspaceStore';
import { FButton } from '../ui/controls';
import { FolderPage } from '../features/folder/FolderPage';
import { FileRoute } from '../features/viewer/ContentRoutes';
import { closeWorkspace } from './openWorkspace';
import { useAppNavigation } from './useAppNavigation';

const SmartFolderPage = lazy(() => import('../features/smart-folders/SmartFolderPage').then((m) => ({ default: m.SmartFolderPage })));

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

/** "/a/b" is the folder "b" in "/a"; "/" is the root listing. */
export function splitFolderPath(full: string): { parent: string; name: string } {
  const parts = full.split('/').filter(Boolean);
  if (parts.length === 0) return { parent: '/', name: '' };
  const name = parts.pop()!;
  return { parent: '/' + parts.join('/'), name };
}

export function HomeDispatcher() {
  const nav = useAppNavigation();
  if (nav.currentPage === 'smart-folder' && nav.currentSmartFolderId) {
    return <Suspense fallback={null}><SmartFolderPage smartFolderId={nav.currentSmartFolderId} /></Suspense>;
  }
  if (nav.currentPage === 'file-browser') {
    const last = nav.currentFilePath.split('/').filter(Boolean).at(-1) ?? '';
    // Without a kind, a "." in the last segment makes it a file.
    const isFile = nav.currentFileKind ? nav.currentFileKind !== 'directory' : last.includes('.');
    const { parent, name } = splitFolderPath(nav.currentFilePath);
    const folder = <FolderPage key={`${nav.currentRootId ?? ''}|${nav.currentFileId ?? nav.currentFilePath}`} path={parent} name={name} id={nav.currentFileId} rootId={nav.currentRootId} />;
    // A folder whose name has a "." still opens as a folder when no file is there.
    if (isFile) return <FileRoute id={nav.currentFileId} kind={nav.currentFileKind} path={nav.currentFilePath} rootId={nav.currentRootId} notFound={nav.currentFileKind ? undefined : folder} />;
    return folder;
  }
  return <DashboardStandIn />;
}
