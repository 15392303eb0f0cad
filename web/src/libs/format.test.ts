import { describe, expect, it, vi } from 'vitest';
import { formatBytes, formatFileSize, hueFromName } from './format';
import { probeRoots } from './useRootOfflineProbe';

describe('formatting helpers', () => {
  it.each([
    [0, '0 B', '0 B'], [512, '512 B', '512 B'], [1536, '1.5 KB', '1.5 KB'], [1024 ** 2 * 3, '3 MB', '3.0 MB'], [1024 ** 5, '1 PB', '1024.0 TB'],
  ])('%i bytes → %s / %s', (n, bytes, size) => {
    expect(formatBytes(n)).toBe(bytes);
    expect(formatFileSize(n)).toBe(size);
  });

  it('hashes names into hues as unsigned 32-bit numbers', () => {
    expect(hueFromName('')).toBe(0);
    expect(hueFromName('a')).toBe(97);
    // Long text overflows 32 bits; the result stays within a circle.
    const h = hueFromName('a workspace with a long name, long enough to wrap around many times');
    expect(h).toBeGreaterThanOrEqual(0);
    expect(h).toBeLessThan(360);
  });
});

describe('content-root offline probe', () => {
  it('marks a root offline when its check fails, errs or does not answer within 5 s', async () => {
    vi.useFakeTimers();
    const exists = (p: string) => (p === '/hang' ? new Promise<boolean>(() => undefined) : p === '/err' ? Promise.reject(new Error('EIO')) : Promise.resolve(p === '/ok'));
    const done = probeRoots([
      { id: 'a', path: '/ok', alias: null }, { id: 'b', path: '/gone', alias: null }, { id: 'c', path: '/err', alias: null }, { id: 'd', path: '/hang', alias: null },
    ], exists);
    await vi.advanceTimersByTimeAsync(5000);
    await expect(done).resolves.toEqual({ b: true, c: true, d: true });
    vi.useRealTimers();
  });
});
