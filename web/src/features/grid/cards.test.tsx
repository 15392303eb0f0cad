import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridge, fakeInvokeModule } from '../../test/fakeBridge';
import { resetFakeBackend } from '../../test/fakeBackend';
import { queryClient } from '../../libs/db/queryKeys';
import { canvasItem } from '../../libs/roots';
import type { Entity } from '../../libs/schema';
import { workspaceStore } from '../../stores/workspaceStore';
import { badgesFor, CanvasCard, captionMeta, ImageCard, useRetryingSource, type CardContext } from './cards';
import type { GridItem } from '../../shared/grid/types';
import type { ImageItem } from '../../libs/roots';

vi.mock('../../platform/invoke', () => fakeInvokeModule());

const ctx: CardContext = { idsRef: { current: [] }, selectable: true, activate: () => {}, captionFields: [], captionHeight: 0 };
const image = (over: Record<string, unknown> = {}): GridItem => ({
  type: 'image', id: 'i1', width: 400, height: 300, url: 'thumb', originalUrl: 'orig',
  data: { id: 'i1', kind: 'file', fileType: 'image', name: 'a.jpg', path: '/Refs', ...over } as Entity,
});

describe('badges', () => {
  it.each([
    ['no flags', {}, undefined, undefined, []],
    ['every flag in the table order', { thumbnailExt: 'gif', path: '/Refs/Hands' },
      { id: 'i1', itemType: 'image', isInGroup: true, hasDerivedFromLink: true, hasPlacedInCanvasLink: true, hasAnyLink: true }, '/Refs',
      ['group', 'derived', 'canvas', 'linked', 'gif', 'subfolder']],
    ['the base folder itself is no subfolder', { path: '/Refs' }, undefined, '/Refs', []],
    ['a sibling with the same prefix is no subfolder', { path: '/Refs2' }, undefined, '/Refs', []],
    ['a base with its trailing slash', { path: '/Refs/a' }, undefined, '/Refs/', ['subfolder']],
  ] as const)('%s', (_, entity, descriptor, base, want) => {
    expect(badgesFor(entity as Record<string, unknown>, descriptor as never, base)).toEqual(want);
  });
});

describe('caption meta line', () => {
  const folder: GridItem = { type: 'directory', id: 'd', name: 'D', itemCount: 1, data: { id: 'd', kind: 'directory' } as Entity };
  it.each([
    ['dimensions and size', image({ width: 4000, height: 3000, sizeInBytes: 2_621_440 }), ['dimensions', 'fileSize'], '4000×3000 · 2.5 MB'],
    ['count first, in the canonical order', folder, ['fileSize', 'itemCount'], '1 item'],
    ['missing values leave their part out', image({ width: 0, sizeInBytes: 512 }), ['dimensions', 'fileSize'], '512 B'],
    ['not chosen, not shown', image({ width: 10, height: 10 }), ['name'], ''],
  ] as const)('%s', (_, item, fields, want) => expect(captionMeta(item, fields)).toBe(want));
});

describe('picture retries', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('thumbnail, the original, five quick retries, three slow ones, then gives up', () => {
    const host = { current: null };
    const { result } = renderHook(() => useRetryingSource('thumb?v=1', 'orig', host));
    expect(result.current.src).toBe('thumb?v=1');
    act(() => result.current.onError());
    expect(result.current.src).toBe('orig');
    const seen: string[] = [];
    for (let i = 0; i < 5; i++) {
      act(() => result.current.onError());
      act(() => { vi.advanceTimersByTime(2 ** i * 100); });
      seen.push(result.current.src);
    }
    expect(seen).toEqual(['orig?retry=1', 'orig?retry=2', 'orig?retry=3', 'orig?retry=4', 'orig?retry=5']);
    for (let i = 6; i <= 8; i++) {
      act(() => result.current.onError());
      act(() => { vi.advanceTimersByTime(5000); });
      expect(result.current.src).toBe(`orig?retry=${i}`);
    }
    act(() => { vi.advanceTimersByTime(60_000); });
    expect(result.current.src).toBe('orig?retry=8');
    expect(result.current.gaveUp).toBe(true);
  });

  // A thumbnail asked for before it was made, and never again, left the tile on its fallback for good.
  it('when a thumbnail run ends, a missing or fallen-back picture asks for its thumbnail again; a loaded one does not', () => {
    const host = { current: null };
    const { result, rerender } = renderHook(({ url, tick }) => useRetryingSource(url, 'orig', host, tick), { initialProps: { url: 'thumb?v=1', tick: 0 } });
    act(() => result.current.onError());
    act(() => result.current.onLoad());
    expect(result.current.src).toBe('orig');
    rerender({ url: 'thumb?v=1', tick: 1 });
    expect(result.current.src).toBe('thumb?v=1&retry=1');
    act(() => result.current.onLoad());
    rerender({ url: 'thumb?v=1', tick: 2 });
    expect(result.current.src).toBe('thumb?v=1&retry=1');
    // A new address (the row now names its thumbnail) starts the schedule over.
    act(() => result.current.onError());
    rerender({ url: 'thumb.webp?v=1', tick: 2 });
    expect(result.current.src).toBe('thumb.webp?v=1');
  });

  it('a version query takes the retry count after "&"', () => {
    const { result } = renderHook(() => useRetryingSource('thumb?v=1', undefined, { current: null }));
    act(() => result.current.onError());
    act(() => { vi.advanceTimersByTime(100); });
    expect(result.current.src).toBe('thumb?v=1&retry=1');
  });
});

describe('image card background', () => {
  beforeEach(() => {
    resetFakeBackend();
    workspaceStore.setState({ workspace: { id: 'w', rootPath: '/lib', dataPath: null } as never });
  });

  it('shows the picture colour while loading and the page behind a loaded picture', () => {
    const descriptor = { id: 'i1', itemType: 'image', primaryColor: '#000000' } as never;
    render(<QueryClientProvider client={queryClient}><ImageCard item={image({ thumbnailExt: 'png' }) as ImageItem} index={0} style={{}} ctx={ctx} descriptor={descriptor} /></QueryClientProvider>);
    const area = document.querySelector('.grid-picture') as HTMLElement;
    expect(area.style.background).toBe('rgb(0, 0, 0)');
    fireEvent.load(document.querySelector('img.grid-img')!);
    // A transparent PNG is not drawn on a black block.
    expect(area.style.background).toBe('transparent');
  });
});

describe('canvas card', () => {
  beforeEach(() => {
    resetFakeBackend();
    workspaceStore.setState({ workspace: { id: 'w', rootPath: '/lib', dataPath: null } as never });
  });

  it('the flat JPEG without a version, on its error the sharded address, then the icon; nothing fetched besides', () => {
    const entity = { id: 'c1', kind: 'file', fileType: 'canvas', name: 'Board.lumora-canvas', path: '/', updatedAt: '2026-01-01T00:00:00.000Z' } as Entity;
    const item = canvasItem(entity, '/lib');
    const fetchSpy = vi.spyOn(globalThis, 'fetch');
    render(<QueryClientProvider client={queryClient}><CanvasCard item={item} index={0} style={{}} ctx={ctx} /></QueryClientProvider>);
    const img = () => document.querySelector('img.grid-img') as HTMLImageElement | null;
    const flat = img()!.getAttribute('src')!;
    expect(flat).toMatch(/lumora-thumbnails(\/|%2F)c1\.jpg$/);
    expect(flat).not.toContain('?');
    fireEvent.error(img()!);
    expect(img()!.getAttribute('src')).toBe(item.thumbnailUrl);
    expect(item.thumbnailUrl).not.toBe(flat);
    fireEvent.error(img()!);
    expect(img()).toBeNull();
    expect(screen.getByTestId('canvas-icon')).toBeInTheDocument();
    expect(fetchSpy).not.toHaveBeenCalled();
    expect(bridge.calls.length).toBe(0);
  });
});
