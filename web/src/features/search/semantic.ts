// Search by meaning: whether it is offered, and the ranked ids it answers.
// The AI commands may be missing from the back end (a 404 answer): that
// counts as no model and no indexed image, never as an error shown.
import { useEffect, useRef, useState } from 'react';
import { aiApi, useAiStatus, useEmbeddingCount, type AiStatus } from '../../libs/aiApi';
import type { LayoutDescriptor } from '../../shared/grid/types';

export const SEMANTIC_OVERLAY_CAP = 200;
export const SEMANTIC_SMART_FOLDER_CAP = 1000;
const DEBOUNCE_MS = 200;

/** Search by meaning is installed: the runtime and the "embeddings" component are. */
export function meaningInstalled(status: Pick<AiStatus, 'runtimeInstalled' | 'components'> | null | undefined): boolean {
  if (!status?.runtimeInstalled) return false;
  return Boolean(status.components?.some((c) => c.id === 'embeddings' && c.installed));
}

export interface SemanticAvailability { modelInstalled: boolean; indexedCount: number; available: boolean; isLoading: boolean }

export function useSemanticAvailability(workspaceId: string | undefined): SemanticAvailability {
  const status = useAiStatus();
  const modelInstalled = meaningInstalled(status.data);
  const count = useEmbeddingCount(workspaceId, modelInstalled);
  const indexedCount = count.data ?? 0;
  return { modelInstalled, indexedCount, available: modelInstalled && indexedCount > 0, isLoading: status.isLoading || (modelInstalled && count.isLoading) };
}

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
      aiApi.semanticSearch(workspaceId!, text, cap)
        .then((hits) => hits.map((h) => h.id))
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
