import { afterEach, describe, expect, it, vi } from 'vitest';
import { basenameSync, dirnameSync, extnameSync, joinSync, normalizeSync } from './path';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

describe('path functions', () => {
  it.each([
    ['/a/b/../c', '/a/c'],
    ['/a//b/./c/', '/a/b/c'],
    ['/../a', '/a'],
    ['a/../../b', '../b'],
    ['', '.'],
    ['./', '.'],
    ['/', '/'],
  ])('normalize %j', (input, out) => {
    expect(normalizeSync(input)).toBe(out);
  });

  it.each([
    [['/a', 'b', 'c.png'], '/a/b/c.png'],
    [['/a/', '/b'], '/a/b'],
    [['/root', 'lumora-thumbnails', '..', 'x'], '/root/x'],
    [[], '.'],
  ])('join %j', (parts, out) => {
    expect(joinSync(...parts)).toBe(out);
  });

  it.each([
    ['/a/b/c.png', '/a/b', 'c.png', 'png'],
    ['/a/b/', '/a', 'b', ''],
    ['/a', '/', 'a', ''],
    ['c.tar.gz', '.', 'c.tar.gz', 'gz'],
    ['/x/.hidden', '/x', '.hidden', ''],
  ])('%s', (p, dir, base, ext) => {
    expect(dirnameSync(p)).toBe(dir);
    expect(basenameSync(p)).toBe(base);
    expect(extnameSync(p)).toBe(ext);
  });
});

describe('known folders', () => {
  it('asks the back end once and does not cache a failure', async () => {
    const folders = {
      appData: '/home/u/.local/share/com.lumoraapp.lumora',
      appLog: '/home/u/.local/share/com.lumoraapp.lumora/logs',
      home: '/home/u',
      desktop: null,
      picture: null,
      download: null,
      document: null,
      temp: '/tmp',
    };
    const fetch = vi
      .fn()
      .mockResolvedValueOnce(new Response('"busy"', { status: 422 }))
      .mockResolvedValue(new Response(JSON.stringify(folders), { status: 200 }));
    vi.stubGlobal('fetch', fetch);
    const path = await import('./path');
    await expect(path.appDataDir()).rejects.toThrow('busy');
    await expect(path.appDataDir()).resolves.toBe(folders.appData);
    await expect(path.appLogDir()).resolves.toBe(folders.appLog);
    await expect(path.desktopDir()).rejects.toThrow(/not known/);
    await expect(path.resolve('x', 'y')).resolves.toBe('/home/u/x/y');
    await expect(path.resolve('/a', '/b', 'c')).resolves.toBe('/b/c');
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(fetch.mock.calls[0]![0]).toBe('/plugin/path/known_folders');
  });
});
