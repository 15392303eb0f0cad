// Search by meaning: whether it is offered, and the ranked ids it answers.
// The AI commands may be missing from the back end (a 404 answer): that
// counts as no model and no indexed image, never as an error shown.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { invokeLogged } from '../../libs/db/client';
import type { LayoutDescriptor } from '../grid/types';

export const SEMANTIC_OVERLAY_CAP = 200;
export const SEMANTIC_SMART_FOLDER_CAP = 1000;
const COUNT_STALE_MS = 30_000;
const DEBOUNCE_MS = 200;

export const aiQueryKeys = {
  status: () => ['ai', 'status'] as const,
  embeddingCount: (workspaceId: string) => ['ai', 'embeddingCount', workspaceId] as const,
};

interface AiStatus { runtimeInstalled?: boolean; components?: Array<{ id?: string; installed?: boolean }> }

/** Search by meaning is installed: the runtime and the "embeddings" component are. */
export function meaningInstalled(status: AiStatus | null | undefined): boolean {
  if (!status?.runtimeInstalled) return false;
  return Boolean(status.components?.some((c) => c.id === 'embeddings' && c.installed));
}

export interface SemanticAvailability { modelInstalled: boolean; indexedCount: number; available: boolean; isLoading: boolean }

export function useSemanticAvailability(workspaceId: string | undefined): SemanticAvailability {
  const status = useQuery({
    queryKey: aiQueryKeys.status(),
    queryFn: async () => {
      try {
        return await invokeLogged<AiStatus>('ai_get_status', {});
      } catch {
        return null;
      }
    },
  });
  const modelInstalled = meaningInstalled(status.data);
  const count = useQuery({
    queryKey: aiQueryKeys.embeddingCount(workspaceId ?? ''),
    enabled: modelInstalled && Boolean(workspaceId),
    staleTime: COUNT_STALE_MS,
    queryFn: async () => {
      try {
        const n = await invokeLogged<unknown>('ai_get_embedding_count', { workspaceId: workspaceId! });
        return typeof n === 'number' && Number.isFinite(n) ? n : 0;
      } catch {
        return 0;
      }
    },
  });
  const indexedCount = count.data ?? 0;
  return { modelInstalled, indexedCount, available: modelInstalled && indexedCount > 0, isLoading: status.isLoading || (modelInstalled && count.isLoading) };
}

interface SemanticHit { id?: unknown; score?: unknown }

/** The ids that best match `query` by meaning, best first; 200 ms after the last change. */
export function useSemanticSearch(enabled: boolean, query: string, workspaceId: string | undefined, cap = SEMANTIC_OVERLAY_CAP): { ids: string[]; isSearching: boolean } {
  const text = query.trim();
  const active = enabled && Boolean(workspaceId) && text.length >= 2;
  const [ids, setIds] = useState<string[]>([]);
  const [isSearching, setSearching] = useState(false);
  const seq = useRef(0);
  useEffect(() => {
    const mine = ++seq.current;
    if (!active) {
      setIds([]);
      setSearching(false);
      return;
    }
    setSearching(true);
    const timer = setTimeout(() => {
      invokeLogged<unknown>('ai_semantic_search', { workspaceId: workspaceId!, query: text, limit: cap })
        .then((hits) => (Array.isArray(hits) ? (hits as SemanticHit[]).map((h) => h.id).filter((id): id is string => typeof id === 'string') : []))
        .catch(() => [] as string[])
        .then((found) => {
          if (mine !== seq.current) return;
          setIds(found);
          setSearching(false);
        });
    }, DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [active, text, workspaceId, cap]);
  return active ? { ids, isSearching } : { ids: EMPTY_IDS, isSearching: false };
}

const EMPTY_IDS: string[] = [];

/** Descriptors in the order of `ids`; an empty list leaves them as they are. */
export function orderBySemanticRank(descriptors: readonly LayoutDescriptor[], ids: readonly string[]): LayoutDescriptor[] {
  if (ids.length === 0) return descriptors as LayoutDescriptor[];
  const byId = new Map(descriptors.map((d) => [d.id, d]));
  return ids.map((id) => byId.get(id)).filter((d): d is LayoutDescriptor => Boolean(d));
}
