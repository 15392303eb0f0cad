// The breadcrumb's items from the route, before any id is known.
import type { RouteState } from '../../frame/useAppNavigation';
import { PAGES } from '../../frame/pages';
import { keepEnds } from '../../ui/MiddleTruncatedText';

export interface Crumb { name: string; path: string; id: string | null; current: boolean }

export const MAX_CRUMBS = 4;
export const LABEL_CHARS = 25;

/** `text` cut in the middle to at most `max` characters, "…" included. */
export function shortenMiddle(text: string, max: number): string {
  return Array.from(text).length <= max ? text : keepEnds(text, max - 1);
}

/** The page label for a named page or smart folder; null for the dashboard and folder pages. */
export function pageCrumb(route: RouteState, smartFolderName?: string | null): string | null {
  if (route.currentPage === 'smart-folder') return smartFolderName || 'Smart folder';
  const page = PAGES.find((p) => p.path === '/' + route.currentPage);
  return page ? page.label : null;
}

/** Parents of `canonical` ("/a/b/c") as folder crumbs, then the current item. */
export function pathCrumbs(canonical: string, currentId: string | null): Crumb[] {
  const segments = canonical.split('/').filter(Boolean);
  return segments.map((name, i) => ({
    name,
    path: '/' + segments.slice(0, i).join('/'),
    id: i === segments.length - 1 ? currentId : null,
    current: i === segments.length - 1,
  }));
}

/** What is shown: the last four, with a flag for the "..." before them. */
export function visibleCrumbs(items: Crumb[]): { hidden: boolean; items: Crumb[] } {
  return items.length > MAX_CRUMBS ? { hidden: true, items: items.slice(-MAX_CRUMBS) } : { hidden: false, items };
}
