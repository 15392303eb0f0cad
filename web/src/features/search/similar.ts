// Images that look alike (visual features) or mean alike (embeddings), with
// near-identical copies collapsed by perceptual hash.
import { useQuery } from '@tanstack/react-query';
import { useMemo } from 'react';
import { getDbNative } from '../../libs/db/facade';
import { aiApi } from '../../libs/aiApi';
import { getEntitiesByIds } from '../../libs/db/operations';
import { queryKeys } from '../../libs/db/queryKeys';
import { displayOriginalUrl, thumbnailUrl, type ImageItem } from '../../libs/roots';
import type { Entity } from '../../libs/schema';
import { dataRootOf, workspaceStore } from '../../stores/workspaceStore';

export type SimilarMode = 'visual' | 'semantic';
export const SIMILAR_LIMIT = 200;
export const NEAR_DUPLICATE_BITS = 5;

export interface SimilarResult { id: string; distance: number }
export type ResolvedResult = SimilarResult & { entity: Entity };

function decodeBase64(text: string): Uint8Array | null {
  try {
    const bin = atob(text);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  } catch {
    return null;
  }
}

/** Differing bits of two base64 hashes, over the shorter length; an unreadable hash is infinitely far. */
export function phashBitDistance(a: string, b: string): number {
  const x = decodeBase64(a);
  const y = decodeBase64(b);
  if (!x || !y) return Infinity;
  let bits = 0;
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    let v = x[i]! ^ y[i]!;
    while (v) { bits += v & 1; v >>= 1; }
  }
  return bits;
}

const phashOf = (e: Entity): string | null => (typeof e.phash === 'string' && e.phash !== '' ? e.phash : null);

/** One result per group of near-identical images: the closest of each group, in first-seen order. */
export function collapseNearDuplicates<T extends ResolvedResult>(results: readonly T[]): T[] {
  const kept: T[] = [];
  for (const r of results) {
    const hash = phashOf(r.entity);
    if (!hash) { kept.push(r); continue; }
    const at = kept.findIndex((k) => {
      const other = phashOf(k.entity);
      return other !== null && phashBitDistance(hash, other) <= NEAR_DUPLICATE_BITS;
    });
    if (at < 0) kept.push(r);
    else if (r.distance < kept[at]!.distance) kept[at] = r;
  }
  return kept;
}

/** The folder of the source: {parentId} inside a folder, else its root's top level. */
export function similarScope(source: Entity, workspaceId: string, folderScoped: boolean): { scope: { parentId: string | null; rootId: string | null } | null; key: string } {
  if (!folderScoped) return { scope: null, key: 'global' };
  const parentId = typeof source.parentId === 'string' && source.parentId ? source.parentId : null;
  if (parentId) return { scope: { parentId, rootId: null }, key: `folder:${parentId}` };
  const rootId = typeof source.rootId === 'string' && source.rootId ? source.rootId : workspaceId;
  return { scope: { parentId: null, rootId }, key: `root:${rootId}` };
}

function results(value: unknown, semantic: boolean): SimilarResult[] {
  if (!Array.isArray(value)) return [];
  const out: SimilarResult[] = [];
  for (const r of value as Array<Record<string, unknown>>) {
    if (typeof r?.id !== 'string') continue;
    if (semantic) out.push({ id: r.id, distance: typeof r.score === 'number' ? 1 - r.score : 0 });
    else out.push({ id: r.id, distance: typeof r.distance === 'number' ? r.distance : 0 });
  }
  return out;
}

export function similarTile(entity: Entity, contentRoot: string, dataRoot: string): ImageItem {
  const original = displayOriginalUrl(contentRoot, dataRoot, String(entity.path ?? '/'), String(entity.name ?? ''), entity.id, null, (entity.rootId as string | null) ?? null);
  const url = typeof entity.phash === 'string'
    ? thumbnailUrl(dataRoot, entity.id, (entity.thumbnailExt as string) || 'webp')
    : original;
  return {
    type: 'image', id: entity.id, data: entity, url, originalUrl: original,
    width: typeof entity.width === 'number' ? entity.width : 0, height: typeof entity.height === 'number' ? entity.height : 0,
  };
}

export function useSimilarImages(o: { imageId: string; workspaceId: string; enabled?: boolean; mode?: SimilarMode; folderScoped?: boolean }) {
  const mode = o.mode ?? 'visual';
  const enabled = o.enabled ?? true;
  const source = useQuery({
    queryKey: queryKeys.similarSource(mode, o.imageId),
    enabled,
    queryFn: async () => {
      const db = await getDbNative();
      const e = await db.get.any(o.imageId);
      return e && e.kind === 'file' && 'phash' in e ? e : null;
    },
  });
  const src = source.data ?? null;
  const hasFeatures = source.isLoading ? true : mode === 'semantic' ? true : Boolean(src && src.visualFeatures);
  const usable = enabled && src !== null && (mode === 'semantic' || Boolean(src.visualFeatures));
  const { scope, key } = src ? similarScope(src, o.workspaceId, Boolean(o.folderScoped)) : { scope: null, key: 'global' };
  const search = useQuery({
    queryKey: usable ? queryKeys.similarImages(mode, o.imageId, o.workspaceId, key) : queryKeys.similarImages(mode, '__disabled__'),
    enabled: usable,
    queryFn: async ({ signal }) => {
      if (signal.aborted) return [];
      let found: SimilarResult[];
      if (mode === 'visual') {
        const db = await getDbNative();
        found = results(await db.findSimilarImages(o.imageId, o.workspaceId, SIMILAR_LIMIT, o.imageId, scope), false);
      } else {
        try {
          found = results(await aiApi.findSimilarSemantic(o.workspaceId, o.imageId, SIMILAR_LIMIT, scope ?? undefined), true);
        } catch {
          found = [];
        }
      }
      return signal.aborted ? [] : found;
    },
  });
  const ids = useMemo(() => (search.data ?? []).map((r) => r.id), [search.data]);
  const resolve = useQuery({
    queryKey: queryKeys.similarResolve(mode, ...ids),
    enabled: ids.length > 0,
    queryFn: async () => {
      const entities = await getEntitiesByIds(ids);
      const byId = new Map(entities.map((e) => [e.id, e]));
      const out: ResolvedResult[] = [];
      for (const r of search.data ?? []) {
        const e = byId.get(r.id);
        if (e && e.kind === 'file' && (e.fileType ?? 'image') === 'image') out.push({ ...r, distance: r.distance ?? 0, entity: e });
      }
      return out;
    },
  });
  const workspace = workspaceStore((s) => s.workspace);
  const items = useMemo(() => {
    if (!workspace) return [];
    const list = resolve.data ?? [];
    const shown = mode === 'visual' ? collapseNearDuplicates(list) : list;
    const dataRoot = dataRootOf(workspace);
    return shown.map((r) => similarTile(r.entity, workspace.rootPath, dataRoot));
  }, [resolve.data, mode, workspace]);
  const isLoading = source.isLoading || (usable && search.isLoading) || (ids.length > 0 && resolve.isLoading);
  return { items, isLoading, count: items.length, hasFeatures, isError: search.isError, error: search.error, refetch: search.refetch };
}
