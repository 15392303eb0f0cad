import { QueryClientProvider } from '@tanstack/react-query';
import { render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { queryClient } from '../../libs/db/queryKeys';
import type { Entity, Workspace } from '../../libs/schema';
import { useAppStore } from '../../stores/appStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { TooltipProvider } from '../../ui/controls';
import { collapseNearDuplicates, phashBitDistance, similarScope, type ResolvedResult } from './similar';
import { SimilarImagesDialog } from './SimilarImagesDialog';

vi.mock('../../platform/invoke', () => fakeInvokeModule());
vi.mock('../../libs/db/facade', async (original) => ({
  ...(await original<typeof import('../../libs/db/facade')>()),
  getDbNative: async () => ({
    get: { any: async (id: string) => ({ id, kind: 'file', fileType: 'image', phash: 'AAAAAAAAAAA=', visualFeatures: 'x', parentId: null, rootId: null }) },
    findSimilarImages: (...args: unknown[]) => bridge.invoke('db_find_visually_similar_images', { args }),
  }),
}));

const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));
const r = (id: string, distance: number, phash?: string): ResolvedResult => ({ id, distance, entity: { id, kind: 'file', ...(phash === undefined ? {} : { phash }) } as Entity });

describe('near duplicates', () => {
  it('counts differing bits over the shorter hash', () => {
    expect(phashBitDistance(b64([0, 0]), b64([0b1011, 1]))).toBe(4);
    expect(phashBitDistance(b64([255]), b64([0, 255]))).toBe(8);
    expect(phashBitDistance('%%%', b64([0]))).toBe(Infinity);
  });

  it('keeps the closest of three re-encodes and a different picture beside it', () => {
    const base = [0, 0, 0, 0, 0, 0, 0, 0];
    const out = collapseNearDuplicates([
      r('copy-a', 0.3, b64(base)),
      r('other', 0.4, b64([255, 255, 0, 0, 0, 0, 0, 0])),
      r('copy-b', 0.1, b64([0b111, 0, 0, 0, 0, 0, 0, 0])),
      r('nohash', 0.2),
      r('copy-c', 0.2, b64([0b11111, 0, 0, 0, 0, 0, 0, 0])),
      r('another', 0.5, b64([0, 255, 0, 0, 0, 0, 0, 0])),
      r('copy-d', 0.6, b64([0b100000, 0, 0, 0, 0, 0, 0, 0])),
    ]);
    expect(out.map((x) => x.id)).toEqual(['copy-b', 'other', 'nohash', 'another']);
  });

  it('scopes to the folder, or to the top of the image root', () => {
    expect(similarScope({ id: 'i', parentId: 'd1' } as unknown as Entity, 'ws', true)).toEqual({ scope: { parentId: 'd1', rootId: null }, key: 'folder:d1' });
    expect(similarScope({ id: 'i', parentId: null, rootId: 'r2' } as unknown as Entity, 'ws', true)).toEqual({ scope: { parentId: null, rootId: 'r2' }, key: 'root:r2' });
    expect(similarScope({ id: 'i', parentId: null } as unknown as Entity, 'ws', true).key).toBe('root:ws');
    expect(similarScope({ id: 'i' } as unknown as Entity, 'ws', false)).toEqual({ scope: null, key: 'global' });
  });
});

class NoResize { observe() {} unobserve() {} disconnect() {} }

describe('the similar images dialog', () => {
  beforeEach(() => {
    vi.stubGlobal('ResizeObserver', NoResize);
    resetFakeBackend();
    queryClient.clear();
    workspaceStore.setState({ workspace: { id: 'ws', rootPath: '/lib', name: 'W', userId: 'u' } as unknown as Workspace });
    for (const m of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, m).mockImplementation(() => undefined);
  });

  const mount = () => render(<QueryClientProvider client={queryClient}><TooltipProvider><MemoryRouter><SimilarImagesDialog imageId="img" workspaceId="ws" onClose={() => undefined} /></MemoryRouter></TooltipProvider></QueryClientProvider>);

  it('opens a remembered meaning mode as Visual while meaning search is missing', async () => {
    useAppStore.getState().setData('similarMode', 'semantic');
    bridge.on('db_find_visually_similar_images', () => []);
    mount();
    expect(screen.getByRole('radio', { name: 'Visual' })).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByRole('radio', { name: 'Meaning' })).toBeDisabled();
    await waitFor(() => expect(bridge.callsOf('db_find_visually_similar_images')).toHaveLength(1));
    expect(bridge.callsOf('ai_find_similar_semantic')).toEqual([]);
  });

  const meaning = () => {
    bridge.on('ai_get_status', () => ({ runtimeInstalled: true, components: [{ id: 'embeddings', installed: true }] }));
    bridge.on('ai_get_embedding_count', () => 12);
    useAppStore.getState().setData('similarMode', 'semantic');
  };
  const fail = () => { throw 'workspace database operation failed'; };
  it.each([
    { call: 'the visual search', setup: () => { useAppStore.getState().setData('similarMode', 'visual'); bridge.on('db_find_visually_similar_images', fail); }, empty: 'No similar images found.' },
    {
      call: 'reading the found images', empty: 'No similar images found.',
      setup: () => { useAppStore.getState().setData('similarMode', 'visual'); bridge.on('db_find_visually_similar_images', () => [{ id: 'a', distance: 0.1 }]); bridge.on('db_get_entities_by_ids', fail); },
    },
    { call: 'the meaning search', setup: () => { meaning(); bridge.on('ai_find_similar_semantic', fail); }, empty: 'No matches. Run the Auto Tagger to build the search index.' },
  ])('shows its empty text, not a blank panel, when $call fails', async ({ setup, empty }) => {
    setup();
    mount();
    expect(await screen.findByText(empty)).toBeInTheDocument();
    expect(screen.getByTestId('similar-count')).toHaveTextContent('0 results');
    expect(screen.queryByTestId('grid-skeleton')).toBeNull();
  });
});
