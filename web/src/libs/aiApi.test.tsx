// The Auto Tagger's client against the fake bridge: each member sends its
// command with the right arguments and decodes what comes back, and a missing
// command reads as "not installed".
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { COMMAND_ARGS } from '../platform/commands.generated';
import { bridge, fakeInvokeModule } from '../test/fakeBridge';
import { aiApi, aiQueryKeys, isNotInstalled, useAiStatus, useCandidateCounts, type AiRunParams } from './aiApi';
import { CommandNotFoundError } from '../platform/errors';

vi.mock('../platform/invoke', () => fakeInvokeModule());

beforeEach(() => bridge.reset());

const PARAMS: AiRunParams = {
  workspaceId: 'w', workspaceRoot: '/r', dataDir: '/d', experts: ['clip', 'wd'], threshold: 0.5, refreshOutdated: false, retagTagged: true,
  folderScopes: [{ rootId: 'w', path: '/a' }], excludeScopes: [{ rootId: 'w', path: '/a/b' }],
};
const SAVE = { workspaceId: 'w', entityId: 'e', selectedTags: ['sky'], description: null, ocrText: 'EXIT' };

type Case = [name: string, call: () => Promise<unknown>, command: string, args: Record<string, unknown>];
const CASES: Case[] = [
  ['getStatus', () => aiApi.getStatus(), 'ai_get_status', {}],
  ['downloadComponent', () => aiApi.downloadComponent('ocr'), 'ai_download_component', { componentId: 'ocr' }],
  ['cancelDownload', () => aiApi.cancelDownload('ocr'), 'ai_cancel_download', { componentId: 'ocr' }],
  ['getDownloads', () => aiApi.getDownloads(), 'ai_get_downloads', {}],
  ['deleteComponent', () => aiApi.deleteComponent('ocr'), 'ai_delete_component', { componentId: 'ocr' }],
  ['startPipeline', () => aiApi.startPipeline(PARAMS), 'ai_start_pipeline', { params: PARAMS }],
  ['cancelPipeline', () => aiApi.cancelPipeline(), 'ai_cancel_pipeline', {}],
  ['getPipelineProgress', () => aiApi.getPipelineProgress(), 'ai_get_pipeline_progress', {}],
  ['getCandidateCounts', () => aiApi.getCandidateCounts(PARAMS), 'ai_get_candidate_counts', { params: PARAMS }],
  ['getTagRules', () => aiApi.getTagRules(), 'ai_get_tag_rules', {}],
  ['saveTagRules', () => aiApi.saveTagRules({ blacklist: ['x'], mappings: [{ from: 'a', to: 'b' }] }), 'ai_save_tag_rules', { rules: { blacklist: ['x'], mappings: [{ from: 'a', to: 'b' }] } }],
  ['listOutputTags', () => aiApi.listOutputTags(), 'ai_list_output_tags', {}],
  ['tagEntities', () => aiApi.tagEntities({ workspaceRoot: '/r', workspaceId: 'w', entityIds: ['e'], experts: ['wd'], threshold: 0.4 }), 'ai_tag_entities',
    { workspaceRoot: '/r', workspaceId: 'w', entityIds: ['e'], experts: ['wd'], threshold: 0.4 }],
  ['getReviewQueue with folders', () => aiApi.getReviewQueue('w', 50, 100, [{ rootId: 'r', path: '/x' }]), 'ai_get_review_queue',
    { workspaceId: 'w', limit: 50, offset: 100, folderScopes: [{ rootId: 'r', path: '/x' }] }],
  ['getReviewQueue, empty folders', () => aiApi.getReviewQueue('w', 50, 0, []), 'ai_get_review_queue', { workspaceId: 'w', limit: 50, offset: 0, folderScopes: null }],
  ['getReviewQueue, no folders', () => aiApi.getReviewQueue('w', 50, 0), 'ai_get_review_queue', { workspaceId: 'w', limit: 50, offset: 0, folderScopes: null }],
  ['getReviewFolders', () => aiApi.getReviewFolders('w'), 'ai_get_review_folders', { workspaceId: 'w' }],
  ['saveReview', () => aiApi.saveReview(SAVE), 'ai_save_review', { save: SAVE }],
  ['unreview', () => aiApi.unreview('w', 'e'), 'ai_unreview', { workspaceId: 'w', entityId: 'e' }],
  ['deleteInferredTag', () => aiApi.deleteInferredTag({ workspaceId: 'w', entityId: 'e', tag: 'sky' }), 'ai_delete_inferred_tag', { workspaceId: 'w', entityId: 'e', tag: 'sky' }],
  ['clearInferred', () => aiApi.clearInferred('w', ['e', 'f']), 'ai_clear_inferred', { workspaceId: 'w', entityIds: ['e', 'f'] }],
  ['acceptAllPending', () => aiApi.acceptAllPending('w', 0.6, [{ rootId: 'r' }]), 'ai_accept_all_pending', { workspaceId: 'w', threshold: 0.6, folderScopes: [{ rootId: 'r' }] }],
  ['acceptAllPending, no folders', () => aiApi.acceptAllPending('w', 0.6, []), 'ai_accept_all_pending', { workspaceId: 'w', threshold: 0.6, folderScopes: null }],
  ['semanticSearch', () => aiApi.semanticSearch('w', 'fog', 200), 'ai_semantic_search', { workspaceId: 'w', query: 'fog', limit: 200 }],
  ['findSimilarSemantic in a folder', () => aiApi.findSimilarSemantic('w', 'e', 30, { parentId: 'p' }), 'ai_find_similar_semantic',
    { workspaceId: 'w', entityId: 'e', limit: 30, scope: { parentId: 'p', rootId: null } }],
  ['findSimilarSemantic in a root', () => aiApi.findSimilarSemantic('w', 'e', 30, { parentId: null, rootId: 'r' }), 'ai_find_similar_semantic',
    { workspaceId: 'w', entityId: 'e', limit: 30, scope: { parentId: null, rootId: 'r' } }],
  ['findSimilarSemantic everywhere', () => aiApi.findSimilarSemantic('w', 'e', 30, {}), 'ai_find_similar_semantic', { workspaceId: 'w', entityId: 'e', limit: 30, scope: null }],
  ['getEmbeddingCount', () => aiApi.getEmbeddingCount('w'), 'ai_get_embedding_count', { workspaceId: 'w' }],
];

describe('aiApi', () => {
  it.each(CASES)('%s sends its command and arguments', async (_name, call, command, args) => {
    bridge.on(command, () => null);
    await call();
    expect(bridge.calls).toEqual([{ command, args }]);
    // The keys are the generated table's, in its order.
    expect(Object.keys(args)).toEqual(COMMAND_ARGS[command as keyof typeof COMMAND_ARGS]);
  });

  it('covers every ai_ command of the back end', () => {
    const sent = new Set(CASES.map((c) => c[2]));
    expect(Object.keys(COMMAND_ARGS).filter((c) => c.startsWith('ai_') && !sent.has(c))).toEqual([]);
  });

  it('rejects with the back end\'s text', async () => {
    bridge.on('ai_start_pipeline', () => { throw 'A tagging pass is already running'; });
    await expect(aiApi.startPipeline(PARAMS)).rejects.toBe('A tagging pass is already running');
  });

  it('decodes the records, filling what is missing or of the wrong type', async () => {
    bridge.on('ai_get_status', () => ({
      runtimeInstalled: true,
      components: [{ id: 'embeddings', name: 'Embeddings', approxSizeMb: 812, installed: true }, { name: 'no id' }, { id: 'ocr', approxSizeMb: 'big' }],
      device: { cpuCores: 8, totalRamMb: 16384, suggestedTier: 'huge' },
    }));
    expect(await aiApi.getStatus()).toEqual({
      runtimeInstalled: true,
      components: [
        { id: 'embeddings', name: 'Embeddings', description: '', approxSizeMb: 812, files: [], installed: true },
        { id: 'ocr', name: 'ocr', description: '', approxSizeMb: 0, files: [], installed: false },
      ],
      device: { cpuCores: 8, totalRamMb: 16384, suggestedTier: 'basic' },
    });
    bridge.on('ai_get_downloads', () => [{ componentId: 'ocr', phase: 'downloading', receivedBytes: 10, totalBytes: 0, currentFile: 'a.onnx' }, { componentId: 'x', phase: 'weird' }]);
    expect(await aiApi.getDownloads()).toEqual([
      { componentId: 'ocr', phase: 'downloading', receivedBytes: 10, totalBytes: 0, currentFile: 'a.onnx', error: null },
      { componentId: 'x', phase: 'error', receivedBytes: 0, totalBytes: 0, currentFile: '', error: null },
    ]);
    bridge.on('ai_get_pipeline_progress', () => ({ state: 'running', total: 5, processed: 2, etaSeconds: null, experts: ['wd', 3] }));
    expect(await aiApi.getPipelineProgress()).toMatchObject({ state: 'running', total: 5, processed: 2, failed: 0, etaSeconds: null, experts: ['wd'], error: null });
    bridge.on('ai_get_pipeline_progress', () => null);
    expect((await aiApi.getPipelineProgress()).state).toBe('idle');
    bridge.on('ai_get_candidate_counts', () => ({ untaggedImages: 4, pendingReview: 2 }));
    expect(await aiApi.getCandidateCounts(PARAMS)).toEqual({ untaggedImages: 4, staleContainers: 0, pendingReview: 2 });
    bridge.on('ai_save_tag_rules', ({ rules }) => rules);
    expect(await aiApi.saveTagRules({ blacklist: ['a', 1 as unknown as string], mappings: [{ from: 'x', to: 'y' }] })).toEqual({ blacklist: ['a'], mappings: [{ from: 'x', to: 'y' }] });
    bridge.on('ai_list_output_tags', () => [{ name: 'sky', source: 'general' }, { name: 'hero', source: 'odd' }, { source: 'art' }]);
    expect(await aiApi.listOutputTags()).toEqual([{ name: 'sky', source: 'general' }, { name: 'hero', source: 'other' }]);
    bridge.on('ai_get_review_queue', () => [{ id: 'e', kind: 'directory', name: 'Refs', inferredTags: '[]', width: 'x' }]);
    expect(await aiApi.getReviewQueue('w', 50, 0)).toEqual([{
      id: 'e', kind: 'directory', name: 'Refs', fileType: null, thumbnailExt: null, width: null, height: null, inferredTags: '[]',
      inferredTagsText: null, inferredDescription: null, inferredOcrText: null, inferredAt: null,
    }]);
    bridge.on('ai_get_review_folders', () => [{ rootId: 'r', path: '/a', count: 3 }, { rootId: 'r', count: 1 }]);
    expect(await aiApi.getReviewFolders('w')).toEqual([{ rootId: 'r', path: '/a', count: 3 }, { rootId: 'r', path: '/', count: 1 }]);
    bridge.on('ai_accept_all_pending', () => 7).on('ai_clear_inferred', () => 'two').on('ai_get_embedding_count', () => 12);
    expect([await aiApi.acceptAllPending('w', 0.5), await aiApi.clearInferred('w', ['e']), await aiApi.getEmbeddingCount('w')]).toEqual([7, 0, 12]);
    bridge.on('ai_semantic_search', () => [{ id: 'a', score: 0.9 }, { score: 1 }, 'junk']);
    expect(await aiApi.semanticSearch('w', 'fog', 5)).toEqual([{ id: 'a', score: 0.9 }]);
  });
});

describe('aiQueryKeys', () => {
  it('signs the counts by experts, switches and scopes', () => {
    expect(aiQueryKeys.counts('w', ['clip', 'wd'], true, false)).toEqual(['ai', 'counts', 'w', 'clip,wd', true, false, 'all', 'none']);
    expect(aiQueryKeys.counts('w', ['ocr'], false, true, [{ rootId: 'r' }, { rootId: 'r', path: '/a' }], [{ rootId: 'r', path: '/a/b' }]))
      .toEqual(['ai', 'counts', 'w', 'ocr', false, true, 'r:|r:/a', 'r:/a/b']);
    for (const key of [aiQueryKeys.status, aiQueryKeys.reviewQueue('w'), aiQueryKeys.reviewFolders('w'), aiQueryKeys.embeddingCount('w')]) expect(key[0]).toBe('ai');
  });
});

describe('missing commands', () => {
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>{children}</QueryClientProvider>
  );

  it('reads a 404 as not installed and other failures as failures', async () => {
    expect(isNotInstalled(new CommandNotFoundError('ai_get_status', 'Command ai_get_status not found'))).toBe(true);
    expect(isNotInstalled('Command ai_get_status not found')).toBe(true);
    expect(isNotInstalled(new Error('disk full'))).toBe(false);
    const absent = renderHook(() => useAiStatus(), { wrapper });
    await waitFor(() => expect(absent.result.current.data).toMatchObject({ runtimeInstalled: false, components: [] }));
    bridge.on('ai_get_status', () => { throw 'models folder unreadable'; });
    const broken = renderHook(() => useAiStatus(), { wrapper });
    await waitFor(() => expect(broken.result.current.error).toBe('models folder unreadable'));
  });

  it('a disabled counts hook sends nothing', async () => {
    const none = renderHook(() => useCandidateCounts(null), { wrapper });
    expect(none.result.current.fetchStatus).toBe('idle');
    expect(bridge.calls).toEqual([]);
  });
});
