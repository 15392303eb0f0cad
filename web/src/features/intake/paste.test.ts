import { describe, expect, it } from 'vitest';
import { namePastedPictures } from './paste';

const file = (name: string, type = 'image/png') => new File([new Uint8Array([1, 2, 3])], name, { type });

describe('pasted pictures in a browser tab', () => {
  it('a picture the browser calls "image.png" gets a fresh id, as in the window; named files keep their names', () => {
    const ids = ['0f4b7c1e-2d3a-4b5c-8d9e-0a1b2c3d4e5f'];
    const out = namePastedPictures([file('image.png'), file('weird #1 [x] é.png'), file('image.png', 'image/jpeg')], ['Files'], () => ids.shift()!);
    expect(out.map((f) => f.name)).toEqual(['0f4b7c1e-2d3a-4b5c-8d9e-0a1b2c3d4e5f.png', 'weird #1 [x] é.png', 'image.png']);
    expect(out[0]!.type).toBe('image/png');
    expect(out[0]!.size).toBe(3);
  });

  it('files copied in a file manager come with their addresses and keep their names', () => {
    expect(namePastedPictures([file('image.png')], ['Files', 'text/uri-list']).map((f) => f.name)).toEqual(['image.png']);
  });
});
