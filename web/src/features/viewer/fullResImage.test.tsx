import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useFullResImage } from './ImagePage';

// Every image load fails at once; `asked` keeps the addresses in order.
const asked: string[] = [];
class FailingImage {
  decoding = '';
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  set src(url: string) {
    asked.push(url);
    queueMicrotask(() => this.onerror?.());
  }
}

beforeEach(() => {
  asked.length = 0;
  vi.useFakeTimers();
  vi.stubGlobal('Image', FailingImage);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => { vi.useRealTimers(); vi.unstubAllGlobals(); });

describe('the full-resolution loader', () => {
  it('asks for nothing while there is no file to show', async () => {
    const { result } = renderHook(() => useFullResImage(null, '', 'Preview'));
    await act(async () => { await vi.advanceTimersByTimeAsync(5000); });
    expect(asked).toEqual([]);
    expect(result.current.src).toBeUndefined();
  });

  it('asks for a broken file once and five retries more, then the element holds no address', async () => {
    const { result } = renderHook(() => useFullResImage(null, '/original/a.png', 'Preview'));
    // Without a thumbnail the element waits for the loader instead of fetching beside it.
    expect(result.current.src).toBeUndefined();
    await act(async () => { await vi.advanceTimersByTimeAsync(10_000); });
    expect(asked).toEqual(['/original/a.png', ...[1, 2, 3, 4, 5].map((n) => `/original/a.png?retry=${n}`)]);
    expect(result.current.failed).toBe(true);
    expect(result.current.src).toBeUndefined();
  });
});
