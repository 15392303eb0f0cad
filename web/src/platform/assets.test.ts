import { describe, expect, it } from 'vitest';
import { convertFileSrc } from '.';

describe('convertFileSrc', () => {
  it.each([
    ['/home/ann/refs/a b.png', 'thumb', '/thumb/%2Fhome%2Fann%2Frefs%2Fa%20b.png'],
    ['/refs/#1 100%?.jpg', 'thumb', '/thumb/%2Frefs%2F%231%20100%25%3F.jpg'],
    ['/Bilder/Café/東京.webp', 'original', '/original/%2FBilder%2FCaf%C3%A9%2F%E6%9D%B1%E4%BA%AC.webp'],
  ])('%s as %s', (path, scheme, url) => {
    expect(convertFileSrc(path, scheme)).toBe(url);
    // One segment, decodable back to the exact path.
    const segment = url.slice(scheme.length + 2);
    expect(segment).not.toMatch(/[/#?]/);
    expect(decodeURIComponent(segment)).toBe(path);
  });

  it('uses the thumb scheme by default', () => {
    expect(convertFileSrc('/a b')).toBe('/thumb/%2Fa%20b');
  });
});
