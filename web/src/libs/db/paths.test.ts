import { describe, expect, it, vi } from 'vitest';
import { isSameOrUnder, joinPath, normalizeFsPath, pathsOverlap, relativeToRoot, stripLongPathPrefix } from './paths';

describe('relativeToRoot', () => {
  it.each([
    ['/a/Art', '/a/Art/x/y.png', '/x/y.png'],
    ['/a/Art/', '/a/Art/y.png', '/y.png'],
    ['/a/Art', '/a/Art', '/'],
    ['/', '/etc/x', '/etc/x'],
  ])('%s contains %s → %s', (root, abs, rel) => {
    expect(relativeToRoot(root, abs)).toBe(rel);
  });

  it.each([
    ['/a/Art', '/a/Art2/y.png'],
    ['/Photos', '/photos/y.png'],
    ['/a/Art', '/a/Ar'],
  ])('%s does not contain %s', (root, abs) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(relativeToRoot(root, abs)).toBe(abs);
    expect(warn).toHaveBeenCalledWith(`Path "${abs}" is not inside root "${root}"`);
  });
});

describe('path text', () => {
  it.each([
    ['', ''], ['C:\\Users\\me\\', 'C:/Users/me'], ['/a//b///c/', '/a/b/c'], ['/', '/'], ['file://host/x', 'file://host/x'],
  ])('normalizeFsPath(%j) = %j', (input, out) => {
    expect(normalizeFsPath(input)).toBe(out);
  });

  it.each([
    [[], ''], [['/root', '/sub/', 'name'], '/root/sub/name'], [['/', 'a', 'b'], '/a/b'], [['C:\\r', 'a/b'], 'C:\\r\\a\\b'],
    [['/root', '', 'x'], '/root/x'], [['/root', '/'], '/root'],
  ])('joinPath(%j) = %j', (parts, out) => {
    expect(joinPath(...parts)).toBe(out);
  });

  it('compares paths by folder boundary', () => {
    expect(isSameOrUnder('/a/b', '/a')).toBe(true);
    expect(isSameOrUnder('/ab', '/a')).toBe(false);
    expect(pathsOverlap('/A/b/', '/a')).toBe(true);
    expect(pathsOverlap('/a2', '/a')).toBe(false);
  });

  it('strips long-path prefixes', () => {
    expect(stripLongPathPrefix('\\\\?\\UNC\\srv\\share')).toBe('\\\\srv\\share');
    expect(stripLongPathPrefix('\\\\?\\C:\\x')).toBe('C:\\x');
    expect(stripLongPathPrefix('/x')).toBe('/x');
  });
});
