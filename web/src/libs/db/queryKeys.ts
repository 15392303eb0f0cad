// Cache keys. Every key starts with "entities"; the first word after it names
// the family that invalidation works on.
import { QueryClient, type QueryKey } from '@tanstack/react-query';

const E = 'entities';
type Arg = unknown;
const parentKey = (parentId: string | null | undefined): Arg => parentId ?? 'root';

export const queryKeys = {
  all: [E] as const,
  users: () => [E, 'users'],
  userById: (id: string) => [E, 'users', 'byId', id],
  workspaces: () => [E, 'workspaces'],
  workspacesByUser: (userId: string) => [E, 'workspaces', 'byUser', userId],
  workspaceById: (id: string) => [E, 'workspaces', 'byId', id],
  workspaceCount: (userId: string) => [E, 'workspaces', 'count', userId],
  tutorialCounts: (userId: string) => [E, 'tutorialCounts', userId],
  directories: () => [E, 'directories'],
  directoriesByWorkspace: (ws: string) => [E, 'directories', 'byWorkspace', ws],
  directoriesByParent: (ws: string, parentId: string | null | undefined) => [E, 'directories', 'byWorkspace', ws, 'byParent', parentKey(parentId)],
  directoryItemCount: (ws: string, parentId: string | null | undefined) => [E, 'directories', 'byWorkspace', ws, 'itemCount', parentKey(parentId)],
  treeCounts: (ws: string, kinds: string[] = [], fileTypes: string[] = []) => [E, 'directories', 'byWorkspace', ws, 'treeCounts', kinds.join(','), fileTypes.join(',')],
  childrenGroupedCounts: (ws: string, x?: Arg) => [E, 'directories', 'byWorkspace', ws, 'childrenGroupedCounts', ...(x === undefined ? [] : [x])],
  directoryById: (id: string) => [E, 'directories', 'byId', id],
  resolveDirectoryId: (a: Arg, b: Arg, c: Arg) => [E, 'directories', 'resolve', a, b, c],
  directoryPreview: (ws: string, x?: Arg) => [E, 'directories', 'preview', ws, ...(x === undefined ? [] : [x])],
  files: () => [E, 'files'],
  filesByWorkspace: (ws: string) => [E, 'files', 'byWorkspace', ws],
  filesByParent: (ws: string, parentId: string | null | undefined) => [E, 'files', 'byWorkspace', ws, 'byParent', parentKey(parentId)],
  fileById: (id: string) => [E, 'files', 'byId', id],
  fileByPath: (a: Arg, b: Arg, c: Arg, d?: Arg) => [E, 'files', 'byPath', a, b, c, d ?? null],
  canvases: () => [E, 'canvases'],
  canvasesByWorkspace: (ws: string) => [E, 'canvases', 'byWorkspace', ws],
  canvasesByParent: (ws: string, parentId: string | null | undefined) => [E, 'canvases', 'byWorkspace', ws, 'byParent', parentKey(parentId)],
  canvasById: (id: string) => [E, 'canvases', 'byId', id],
  tags: () => [E, 'tags'],
  tagsByWorkspace: (ws: string) => [E, 'tags', 'byWorkspace', ws],
  tagById: (id: string) => [E, 'tags', 'byId', id],
  tagHierarchies: () => [E, 'tagHierarchies'],
  tagHierarchiesByWorkspace: (ws: string) => [E, 'tagHierarchies', 'byWorkspace', ws],
  tagGroups: () => [E, 'tagGroups'],
  tagGroupsByWorkspace: (ws: string) => [E, 'tagGroups', 'byWorkspace', ws],
  tagLinks: () => [E, 'tagLinks'],
  tagLinksByWorkspace: (ws: string) => [E, 'tagLinks', 'byWorkspace', ws],
  tagColorGroups: () => [E, 'tagColorGroups'],
  tagColorGroupsByWorkspace: (ws: string) => [E, 'tagColorGroups', 'byWorkspace', ws],
  creators: () => [E, 'creators'],
  creatorsByWorkspace: (ws: string) => [E, 'creators', 'byWorkspace', ws],
  creatorById: (id: string) => [E, 'creators', 'byId', id],
  creatorUsage: (x: Arg) => [E, 'creators', 'usage', x],
  search: (x: Arg) => [E, 'search', x],
  colorSearch: (a: Arg, b: Arg, c: Arg) => [E, 'colorSearch', a, b, c],
  colorSearchResolve: (...ids: Arg[]) => [E, 'colorSearchResolve', ...ids],
  similarSource: (a: Arg, b: Arg) => [E, 'similarSource', a, b],
  similarImages: (a: Arg, ...rest: Arg[]) => [E, 'similarImages', a, ...rest],
  similarResolve: (a: Arg, ...ids: Arg[]) => [E, 'similarResolve', a, ...ids],
  layoutDescriptors: (...args: Arg[]) => [E, 'layout', ...args],
  entitiesByIds: (...ids: Arg[]) => [E, 'byIds', ...ids],
  trash: (ws?: string) => [E, 'trash', ...(ws === undefined ? [] : [ws])],
  allContent: (a: Arg, b: Arg) => [E, 'allContent', a, b],
  recentFiles: (a: Arg, b: Arg) => [E, 'recentFiles', a, b],
  dashboardStats: (ws: string) => [E, 'dashboardStats', ws],
  defaultImportFolder: (x: Arg) => [E, 'defaultImportFolder', x],
  breadcrumb: () => [E, 'breadcrumb'],
  breadcrumbItemResolve: (x: Arg) => [E, 'breadcrumb', 'itemResolve', x],
  breadcrumbIds: (a: Arg, b: Arg) => [E, 'breadcrumb', 'ids', a, b],
  entityLinks: () => [E, 'entityLinks'],
  linksForEntity: (id: string, kind?: string | null, direction?: string | null) => [E, 'entityLinks', 'for', id, kind ?? '*', direction ?? 'both'],
  bulkLinkMembership: (x: Arg) => [E, 'entityLinks', 'bulkMembership', x],
  multiFolderImages: (a: Arg, b: Arg, c?: Arg) => [E, 'multiFolderImages', a, b, c ?? false],
  coverExtMap: (a: Arg, b: Arg) => [E, 'coverExtMap', a, b],
  coverImageExt: (x: Arg) => [E, 'coverImageExt', x],
  bgImageExt: (x: Arg) => [E, 'bgImageExt', x],
  bulkEntities: (x: Arg) => [E, 'bulkEntities', x],
  bulkFieldStates: (x: Arg) => [E, 'bulkFieldStates', x],
  canvasImageEntity: (x: Arg) => [E, 'canvasImageEntity', x],
  recentPicks: (...args: Arg[]) => [E, 'recentPicks', ...args],
  assetPicker: (...args: Arg[]) => [E, 'assetPicker', ...args],
  assetPickerAll: (...args: Arg[]) => [E, 'assetPickerAll', ...args],
  assetPickerSelected: (...args: Arg[]) => [E, 'assetPickerSelected', ...args],
  canvasPicker: (...args: Arg[]) => [E, 'canvasPicker', ...args],
  canvasPickerAll: (...args: Arg[]) => [E, 'canvasPickerAll', ...args],
  folderPickerAllDirs: (...args: Arg[]) => [E, 'folderPickerAllDirs', ...args],
  folderPickerCanvases: (...args: Arg[]) => [E, 'folderPickerCanvases', ...args],
  graph: () => [E, 'graph'],
  graphByWorkspace: (ws: string) => [E, 'graph', 'byWorkspace', ws],
  subgraph: (a: Arg, b: Arg, c: Arg) => [E, 'graph', 'subgraph', a, b, c],
  backups: () => [E, 'backups'],
  workspaceBackups: (root: string) => [E, 'backups', 'workspace', root],
  workspaceFingerprint: (root: string) => [E, 'backups', 'fingerprint', root],
} satisfies Record<string, QueryKey | ((...args: never[]) => QueryKey)>;

/** The family of a key: "entities" and the word after it. */
export function family(word: string): QueryKey {
  return [E, word];
}

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: Infinity,
        gcTime: 1_800_000,
        refetchOnWindowFocus: false,
        refetchOnReconnect: false,
        retry: false,
      },
      mutations: { retry: false },
    },
  });
}

/** The one cache of this window. */
export const queryClient = createQueryClient();
