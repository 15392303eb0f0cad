import { describe, expect, it } from 'vitest';
import { compareVersions, isNewerVersion } from './version';

describe('update version comparison', () => {
  it.each([
    ['1.3.1', '1.3.1', 0],
    ['1.4.0', '1.3.1', 1],
    ['1.3.1', '1.10.0', -1],
    ['v2.0.0', '1.99.99', 1],
    ['1.4.0-rc.1', '1.4.0', -1],
    ['1.4.0-rc.2', '1.4.0-rc.10', -1],
    ['1.4.0-alpha', '1.4.0-1', 1],
    ['1.4.0-rc', '1.4.0-rc.1', -1],
    ['1.4.0+build.7', '1.4.0', 0],
    ['1.4', '1.3.1', null],
    ['1.x.0', '1.3.1', null],
    ['', '1.3.1', null],
  ])('%s against %s', (a, b, order) => {
    const got = compareVersions(a, b);
    expect(got === null ? null : Math.sign(got)).toBe(order);
  });

  it('offers only a newer version', () => {
    expect(isNewerVersion('1.4.0', '1.3.1')).toBe(true);
    expect(isNewerVersion('1.3.1', '1.3.1')).toBe(false);
    expect(isNewerVersion('1.0.0', '1.3.1')).toBe(false);
    expect(isNewerVersion('garbage', '1.3.1')).toBe(false);
  });
});
