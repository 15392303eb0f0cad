import { describe, expect, it, vi } from 'vitest';
import { formatBytes, formatCount, formatFileSize, hueFromName, userLocale } from './format';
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

describe('counts in the user\'s locale', () => {
  // locale, count, as the browser writes it
  const cases: Array<[string, number, string]> = [
    ['en-US', 1456, '1,456'], ['en-US', 260, '260'], ['en-US', 1234567, '1,234,567'], ['de-DE', 1456, '1.456'],
    ['fr-FR', 1456, '1\u202f456'], ['es-ES', 1456, '1456'], ['es-ES', 14560, '14.560'], ['en-US', -2048, '-2,048'],
  ];
  it.each(cases)('%s %i → %j with the locale data', (locale, n, want) => {
    expect(formatCount(n, locale)).toBe(want);
  });

  it.each(cases)('%s %i → %j without it (plain digits from the engine, as in WebKitGTK)', (locale, n, want) => {
    const Plain = class { format(v: number) { return String(v); } };
    vi.stubGlobal('Intl', { ...Intl, NumberFormat: Plain });
    expect(formatCount(n, locale)).toBe(want);
  });

  it.each([
    [['de-DE', 'en'], 'de-DE'], [['C'], 'en-US'], [[], 'en-US'], [['en_GB'], 'en-GB'],
  ] as const)('the locale of the languages %j is %s', (languages, want) => {
    vi.stubGlobal('navigator', { languages, language: languages[0] ?? '' });
    expect(userLocale()).toBe(want);
  });
});
