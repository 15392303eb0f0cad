// "/": the dashboard, a folder or a smart folder, by the route.
import { lazy, Suspense } from 'react';
import { FolderPage } from '../features/folder';
import { FileRoute } from './ContentRoutes';
import { DashboardPage } from '../features/dashboard';
import { useAppNavigation } from '../frame/useAppNavigation';

const SmartFolderPage = lazy(() => import('../features/smart-folders/SmartFolderPage').then((m) => ({ default: m.SmartFolderPage })));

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
  return <DashboardPage />;
}
