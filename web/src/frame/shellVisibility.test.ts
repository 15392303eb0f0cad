import { describe, expect, it } from 'vitest';
import { fitSidebars, PAGE_MIN_WIDTH } from './shellVisibility';

describe('sidebars in a narrow window', () => {
  const widths = { left: 256, right: 288 };
  const both = { left: true, right: true };
  // The frame's row: the window less its 8-pixel margins.
  it.each([
    ['1280 wide: both fit', 1264, both, null, both],
    ['800 wide: the right gives way first', 784, both, null, { left: true, right: false }],
    ['800 wide, the right asked for: the left gives way', 784, both, 'right', { left: false, right: true }],
    ['640 wide: neither fits', 624, both, null, { left: false, right: false }],
    ['640 wide, the left asked for: it shows alone', 624, both, 'left', { left: true, right: false }],
    ['a hidden sidebar stays hidden', 1264, { left: false, right: true }, null, { left: false, right: true }],
  ] as const)('%s', (_n, room, want, keep, shown) => {
    expect(fitSidebars(room, want, widths, keep)).toEqual(shown);
  });

  it('the page keeps its least width wherever the sidebars give way', () => {
    for (let room = 400; room <= 1600; room += 16) {
      const s = fitSidebars(room, both, widths, null);
      const page = room - (s.left ? widths.left + 8 : 0) - (s.right ? widths.right + 8 : 0);
      expect(page >= PAGE_MIN_WIDTH || (!s.left && !s.right), `at ${room}`).toBe(true);
    }
  });
});
