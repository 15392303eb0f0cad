// The route state every page reads, and the ways to move between locations.
import { useCallback, useMemo } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { joinPath } from '../libs/db/paths';
import { PAGES } from './pages';

export type CurrentPage = 'dashboard' | 'file-browser' | 'smart-folder' | 'all-content' | 'trash-bin' | 'timed-study' | 'graph' | 'auto-tag' | 'other';

export interface RouteState {
  currentPage: CurrentPage;
  currentFilePath: string;
  currentFileId: string | null;
  currentFileKind: string | null;
  currentSmartFolderId: string | null;
  currentRootId: string | null;
}

export function routeStateOf(pathname: string, search: string): RouteState {
  const q = new URLSearchParams(search);
  let currentPage: CurrentPage;
  const page = PAGES.find((p) => p.path === pathname);
  if (page) currentPage = page.path.slice(1) as CurrentPage;
  else if (pathname === '/' && q.has('sf')) currentPage = 'smart-folder';
  else if (pathname === '/' && !q.has('path')) currentPage = 'dashboard';
  else if (pathname === '/') currentPage = 'file-browser';
  else currentPage = 'other';
  return {
    currentPage,
    currentFilePath: q.get('path') ?? '/',
    currentFileId: q.get('id'),
    currentFileKind: q.get('kind'),
    currentSmartFolderId: q.get('sf'),
    currentRootId: q.get('root'),
  };
}

export interface NavigateOptions {
  rootId?: string | null;
  replace?: boolean;
  /** With `replace`: the page already shows the new location and keeps its state; only the address catches up. */
  keepPage?: boolean;
}

/**
 * The key the shell gives the shown page: a new one (a fresh page) per
 * location, except for a replace marked `keepPage`, which keeps the previous.
 */
export function nextPageKey(previous: string | null, location: { pathname: string; search: string; state: unknown }, navigationType: string): string {
  const keep = navigationType === 'REPLACE' && (location.state as { keepPage?: unknown } | null)?.keepPage === true;
  return keep && previous !== null ? previous : location.pathname + location.search;
}

/** The query of a file-browser location; `root` from the options when they name it, else the current root. */
export function fileQuery(current: RouteState, parentPath: string, name: string, id?: string | null, kind?: string | null, options: NavigateOptions = {}): string {
  const q = new URLSearchParams();
  q.set('path', joinPath(parentPath, name));
  if (id) q.set('id', id);
  if (kind) q.set('kind', kind);
  const root = 'rootId' in options ? options.rootId : current.currentRootId;
  if (root) q.set('root', root);
  return q.toString();
}

export function useAppNavigation() {
  const location = useLocation();
  const navigate = useNavigate();
  const state = useMemo(() => routeStateOf(location.pathname, location.search), [location.pathname, location.search]);

  const navigateToFile = useCallback((parentPath: string, name: string, id?: string | null, kind?: string | null, options: NavigateOptions = {}) => {
    const keepPage = Boolean(options.replace && options.keepPage);
    void navigate('/?' + fileQuery(state, parentPath, name, id, kind, options), { replace: Boolean(options.replace), ...(keepPage ? { state: { keepPage } } : {}) });
  }, [navigate, state]);
  const navigateToSmartFolder = useCallback((id: string) => {
    void navigate('/?sf=' + encodeURIComponent(id));
  }, [navigate]);
  const navigateToPage = useCallback((page: string) => {
    void navigate(page === 'dashboard' ? '/' : '/' + page);
  }, [navigate]);

  const go = useCallback((to: string, replace = false) => { void navigate(to, { replace }); }, [navigate]);

  return { ...state, navigateToFile, navigateToSmartFolder, navigateToPage, go, route: location.pathname + location.search };
}
