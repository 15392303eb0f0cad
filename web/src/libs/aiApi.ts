// The Auto Tagger's client: one member per `ai_*` command, the query keys and
// the cached queries the page and its neighbours share. A back end without an
// AI command answers 404: callers read that as "not installed", never a crash.
import { keepPreviousData, useQuery, type QueryClient } from '@tanstack/react-query';
import { CommandNotFoundError } from '../platform/errors';
import { invokeLogged } from './db/client';
import { invalidateKind } from './db/invalidate';

export type ExpertId = 'clip' | 'wd' | 'ocr' | 'cap';
export type Tier = 'basic' | 'standard' | 'full';

export interface AiComponent { id: string; name: string; description: string; approxSizeMb: number; files: unknown[]; installed: boolean }
export interface AiStatus {
  runtimeInstalled: boolean;
  components: AiComponent[];
  device: { cpuCores: number; totalRamMb: number; suggestedTier: Tier };
}
export type DownloadPhase = 'downloading' | 'done' | 'error' | 'cancelled';
export interface DownloadProgress { componentId: string; phase: DownloadPhase; receivedBytes: number; totalBytes: number; currentFile: string; error: string | null }
export interface AiPipelineProgress {
  state: string; total: number; processed: number; containersProcessed: number; containersTotal: number;
  failed: number; tagsGenerated: number; currentName: string | null; etaSeconds: number | null; experts: string[]; error: string | null;
}
export interface AiCandidateCounts { untaggedImages: number; staleContainers: number; pendingReview: number }
export interface ReviewFolder { rootId: string; path: string; count: number }
export interface ReviewItem {
  id: string; kind: string; name: string | null; fileType: string | null; thumbnailExt: string | null;
  width: number | null; height: number | null; inferredTags: string | null; inferredTagsText: string | null;
  inferredDescription: string | null; inferredOcrText: string | null; inferredAt: string | null;
}
export interface TagRules { blacklist: string[]; mappings: Array<{ from: string; to: string }> }
export type OutputTagSource = 'general' | 'art' | 'character' | 'other';
export interface OutputTag { name: string; source: OutputTagSource }
export interface FolderScope { rootId: string; path?: string }
export interface AiRunParams {
  workspaceId: string; workspaceRoot: string; dataDir: string; experts: ExpertId[]; threshold: number;
  refreshOutdated: boolean; retagTagged: boolean; folderScopes?: FolderScope[]; excludeScopes?: FolderScope[];
}
export interface AiReviewSave { workspaceId: string; entityId: string; selectedTags: string[]; description: string | null; ocrText: string | null }
export interface SemanticHit { id: string; score: number }

export const ACTIVE_PIPELINE_STATES: ReadonlySet<string> = new Set(['loading', 'running', 'paused', 'containers']);
export const isActiveState = (state: string | null | undefined): boolean => ACTIVE_PIPELINE_STATES.has(state ?? '');

/** The back end has no such command: the AI piece is not built into it. */
export function isNotInstalled(e: unknown): boolean {
  if (e instanceof CommandNotFoundError) return true;
  const text = typeof e === 'string' ? e : e instanceof Error ? e.message : '';
  return /^Command ai_\w+ not found$/.test(text);
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const strOrNull = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const numOrNull = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const rec = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? v as Record<string, unknown> : {});
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const TIERS: readonly Tier[] = ['basic', 'standard', 'full'];
const PHASES: readonly DownloadPhase[] = ['downloading', 'done', 'error', 'cancelled'];
const SOURCES: readonly OutputTagSource[] = ['general', 'art', 'character', 'other'];

export function decodeStatus(v: unknown): AiStatus {
  const r = rec(v);
  const d = rec(r.device);
  const tier = TIERS.find((t) => t === d.suggestedTier) ?? 'basic';
  return {
    runtimeInstalled: r.runtimeInstalled === true,
    components: list(r.components).map(rec).filter((c) => typeof c.id === 'string').map((c) => ({
      id: str(c.id), name: str(c.name) || str(c.id), description: str(c.description), approxSizeMb: num(c.approxSizeMb),
      files: list(c.files), installed: c.installed === true,
    })),
    device: { cpuCores: num(d.cpuCores), totalRamMb: num(d.totalRamMb), suggestedTier: tier },
  };
}

export function decodeDownload(v: unknown): DownloadProgress {
  const r = rec(v);
  return {
    componentId: str(r.componentId), phase: PHASES.find((p) => p === r.phase) ?? 'error',
    receivedBytes: num(r.receivedBytes), totalBytes: num(r.totalBytes), currentFile: str(r.currentFile), error: strOrNull(r.error),
  };
}

export function decodeProgress(v: unknown): AiPipelineProgress {
  const r = rec(v);
  return {
    state: str(r.state) || 'idle', total: num(r.total), processed: num(r.processed), containersProcessed: num(r.containersProcessed),
    containersTotal: num(r.containersTotal), failed: num(r.failed), tagsGenerated: num(r.tagsGenerated), currentName: strOrNull(r.currentName),
    etaSeconds: numOrNull(r.etaSeconds), experts: list(r.experts).filter((e): e is string => typeof e === 'string'), error: strOrNull(r.error),
  };
}

export function decodeCounts(v: unknown): AiCandidateCounts {
  const r = rec(v);
  return { untaggedImages: num(r.untaggedImages), staleContainers: num(r.staleContainers), pendingReview: num(r.pendingReview) };
}

export function decodeTagRules(v: unknown): TagRules {
  const r = rec(v);
  return {
    blacklist: list(r.blacklist).filter((t): t is string => typeof t === 'string'),
    mappings: list(r.mappings).map(rec).map((m) => ({ from: str(m.from), to: str(m.to) })),
  };
}

export function decodeReviewItem(v: unknown): ReviewItem {
  const r = rec(v);
  return {
    id: str(r.id), kind: str(r.kind) || 'file', name: strOrNull(r.name), fileType: strOrNull(r.fileType), thumbnailExt: strOrNull(r.thumbnailExt),
    width: numOrNull(r.width), height: numOrNull(r.height), inferredTags: strOrNull(r.inferredTags), inferredTagsText: strOrNull(r.inferredTagsText),
    inferredDescription: strOrNull(r.inferredDescription), inferredOcrText: strOrNull(r.inferredOcrText), inferredAt: strOrNull(r.inferredAt),
  };
}

const scopesOrNull = (folders: readonly FolderScope[] | null | undefined): FolderScope[] | null =>
  folders && folders.length > 0 ? [...folders] : null;

export const aiApi = {
  getStatus: async (): Promise<AiStatus> => decodeStatus(await invokeLogged<unknown>('ai_get_status', {})),
  downloadComponent: (id: string): Promise<unknown> => invokeLogged<unknown>('ai_download_component', { componentId: id }, id),
  cancelDownload: (id: string): Promise<unknown> => invokeLogged<unknown>('ai_cancel_download', { componentId: id }, id),
  getDownloads: async (): Promise<DownloadProgress[]> => list(await invokeLogged<unknown>('ai_get_downloads', {})).map(decodeDownload),
  deleteComponent: (id: string): Promise<unknown> => invokeLogged<unknown>('ai_delete_component', { componentId: id }, id),
  startPipeline: (params: AiRunParams): Promise<unknown> => invokeLogged<unknown>('ai_start_pipeline', { params }, params.experts.join(',')),
  cancelPipeline: (): Promise<unknown> => invokeLogged<unknown>('ai_cancel_pipeline', {}),
  getPipelineProgress: async (): Promise<AiPipelineProgress> => decodeProgress(await invokeLogged<unknown>('ai_get_pipeline_progress', {})),
  getCandidateCounts: async (params: AiRunParams): Promise<AiCandidateCounts> => decodeCounts(await invokeLogged<unknown>('ai_get_candidate_counts', { params })),
  getTagRules: async (): Promise<TagRules> => decodeTagRules(await invokeLogged<unknown>('ai_get_tag_rules', {})),
  saveTagRules: async (rules: TagRules): Promise<TagRules> => decodeTagRules(await invokeLogged<unknown>('ai_save_tag_rules', { rules })),
  listOutputTags: async (): Promise<OutputTag[]> => list(await invokeLogged<unknown>('ai_list_output_tags', {})).map(rec)
    .filter((t) => typeof t.name === 'string').map((t) => ({ name: str(t.name), source: SOURCES.find((s) => s === t.source) ?? 'other' })),
  tagEntities: (args: { workspaceRoot: string; workspaceId: string; entityIds: string[]; experts: ExpertId[]; threshold: number }): Promise<unknown> =>
    invokeLogged<unknown>('ai_tag_entities', args, `${args.entityIds.length} ids`),
  getReviewQueue: async (ws: string, limit: number, offset: number, folders?: readonly FolderScope[] | null): Promise<ReviewItem[]> =>
    list(await invokeLogged<unknown>('ai_get_review_queue', { workspaceId: ws, limit, offset, folderScopes: scopesOrNull(folders) }, `+${offset}`)).map(decodeReviewItem),
  getReviewFolders: async (ws: string): Promise<ReviewFolder[]> => list(await invokeLogged<unknown>('ai_get_review_folders', { workspaceId: ws })).map(rec)
    .map((f) => ({ rootId: str(f.rootId), path: str(f.path) || '/', count: num(f.count) })),
  saveReview: (save: AiReviewSave): Promise<unknown> => invokeLogged<unknown>('ai_save_review', { save }, `entity ${save.entityId}`),
  unreview: (ws: string, id: string): Promise<unknown> => invokeLogged<unknown>('ai_unreview', { workspaceId: ws, entityId: id }, `entity ${id}`),
  deleteInferredTag: (q: { workspaceId: string; entityId: string; tag: string }): Promise<unknown> =>
    invokeLogged<unknown>('ai_delete_inferred_tag', q, `entity ${q.entityId}`),
  clearInferred: async (ws: string, ids: string[]): Promise<number> =>
    num(await invokeLogged<unknown>('ai_clear_inferred', { workspaceId: ws, entityIds: ids }, `${ids.length} ids`)),
  acceptAllPending: async (ws: string, threshold: number, folders?: readonly FolderScope[] | null): Promise<number> =>
    num(await invokeLogged<unknown>('ai_accept_all_pending', { workspaceId: ws, threshold, folderScopes: scopesOrNull(folders) })),
  semanticSearch: async (ws: string, query: string, limit: number): Promise<SemanticHit[]> =>
    list(await invokeLogged<unknown>('ai_semantic_search', { workspaceId: ws, query, limit })).map(rec)
      .filter((h) => typeof h.id === 'string').map((h) => ({ id: str(h.id), score: num(h.score) })),
  findSimilarSemantic: async (ws: string, id: string, limit: number, scope?: { parentId?: string | null; rootId?: string | null }): Promise<unknown> =>
    invokeLogged<unknown>('ai_find_similar_semantic', {
      workspaceId: ws, entityId: id, limit, scope: scope && scope.parentId !== undefined ? { parentId: scope.parentId, rootId: scope.rootId ?? null } : null,
    }),
  getEmbeddingCount: async (ws: string): Promise<number> => num(await invokeLogged<unknown>('ai_get_embedding_count', { workspaceId: ws })),
};

const signature = (scopes: readonly FolderScope[] | undefined, none: string): string =>
  scopes && scopes.length > 0 ? scopes.map((s) => `${s.rootId}:${s.path ?? ''}`).join('|') : none;

export const aiQueryKeys = {
  all: ['ai'] as const,
  status: ['ai', 'status'] as const,
  downloads: ['ai', 'downloads'] as const,
  pipeline: ['ai', 'pipeline'] as const,
  counts: (ws: string, experts: readonly string[], refreshOutdated: boolean, retagTagged: boolean, folders?: readonly FolderScope[], excluded?: readonly FolderScope[]) =>
    ['ai', 'counts', ws, experts.join(','), refreshOutdated, retagTagged, signature(folders, 'all'), signature(excluded, 'none')] as const,
  tagRules: ['ai', 'tagRules'] as const,
  outputTags: ['ai', 'outputTags'] as const,
  reviewQueue: (ws: string) => ['ai', 'review', ws] as const,
  reviewFolders: (ws: string) => ['ai', 'reviewFolders', ws] as const,
  embeddingCount: (ws: string) => ['ai', 'embeddingCount', ws] as const,
};

/** A missing command reads as nothing there; other failures stay failures. */
async function orAbsent<T>(call: () => Promise<T>, absent: T): Promise<T> {
  try {
    return await call();
  } catch (e) {
    if (isNotInstalled(e)) return absent;
    throw e;
  }
}

export const NOT_BUILT_STATUS: AiStatus = { runtimeInstalled: false, components: [], device: { cpuCores: 0, totalRamMb: 0, suggestedTier: 'basic' } };
const IDLE: AiPipelineProgress = decodeProgress({ state: 'idle' });

/** How long the last answer took, per poll: a slow back end stretches the interval. */
const lastMs = new Map<string, number>();
async function timed<T>(key: string, call: () => Promise<T>): Promise<T> {
  const started = performance.now();
  try {
    return await call();
  } finally {
    lastMs.set(key, performance.now() - started);
  }
}
/** The poll interval: the base, or four times the last answer's time when that is longer. */
export function backedOff(key: string, baseMs: number): number {
  return Math.max(baseMs, Math.round((lastMs.get(key) ?? 0) * 4));
}

export function useAiStatus() {
  return useQuery({ queryKey: aiQueryKeys.status, staleTime: 10_000, queryFn: () => orAbsent(aiApi.getStatus, NOT_BUILT_STATUS) });
}

export function useAiDownloads() {
  return useQuery({
    queryKey: aiQueryKeys.downloads,
    queryFn: () => timed('downloads', () => orAbsent(aiApi.getDownloads, [] as DownloadProgress[])),
    refetchInterval: (q) => backedOff('downloads', q.state.data?.some((d) => d.phase === 'downloading') ? 400 : 2500),
  });
}

export function useAiPipelineProgress() {
  return useQuery({
    queryKey: aiQueryKeys.pipeline,
    queryFn: () => timed('pipeline', () => orAbsent(aiApi.getPipelineProgress, IDLE)),
    refetchInterval: (q) => backedOff('pipeline', isActiveState(q.state.data?.state) ? 300 : 1500),
  });
}

export function useAiPipelineActive(): boolean {
  const q = useAiPipelineProgress();
  return q.data !== undefined && isActiveState(q.data.state);
}

export function useCandidateCounts(params: AiRunParams | null) {
  return useQuery({
    queryKey: params
      ? aiQueryKeys.counts(params.workspaceId, params.experts, params.refreshOutdated, params.retagTagged, params.folderScopes, params.excludeScopes)
      : ['ai', 'counts', 'disabled'],
    enabled: params !== null,
    staleTime: 5000,
    placeholderData: keepPreviousData,
    queryFn: () => orAbsent(() => aiApi.getCandidateCounts(params!), { untaggedImages: 0, staleContainers: 0, pendingReview: 0 }),
  });
}

export function useReviewFolders(ws: string | undefined) {
  return useQuery({
    queryKey: ws ? aiQueryKeys.reviewFolders(ws) : ['ai', 'reviewFolders', 'disabled'],
    enabled: Boolean(ws),
    staleTime: 5000,
    queryFn: () => orAbsent(() => aiApi.getReviewFolders(ws!), [] as ReviewFolder[]),
  });
}

export function useTagRules() {
  return useQuery({ queryKey: aiQueryKeys.tagRules, staleTime: 30_000, queryFn: () => orAbsent(aiApi.getTagRules, { blacklist: [], mappings: [] } as TagRules) });
}

export function useOutputTags() {
  return useQuery({ queryKey: aiQueryKeys.outputTags, staleTime: 60_000, queryFn: () => orAbsent(aiApi.listOutputTags, [] as OutputTag[]) });
}

export function useEmbeddingCount(ws: string | undefined, enabled = true) {
  return useQuery({
    queryKey: ws ? aiQueryKeys.embeddingCount(ws) : ['ai', 'embeddingCount', 'disabled'],
    enabled: enabled && Boolean(ws),
    staleTime: 30_000,
    queryFn: () => orAbsent(() => aiApi.getEmbeddingCount(ws!), 0),
  });
}

/** After a pass, a review or an accept-all: every "ai" query and the workspace's items. */
export function refreshAfterAi(qc: QueryClient, ws: string): void {
  void qc.invalidateQueries({ queryKey: aiQueryKeys.all });
  for (const kind of ['file', 'directory', 'canvas'] as const) invalidateKind(qc, kind, { workspaceId: ws, affectsGraph: false });
}
