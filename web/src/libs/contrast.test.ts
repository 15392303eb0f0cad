import { describe, expect, it } from 'vitest';
import { contrastRatio, readableText } from './contrast';

describe('readable chip text', () => {
  it.each([
    // The default tag colours read at 3.9:1: the text turns black.
    ['#808080', '#ffffff', '#000000'],
    ['#1e3a8a', '#ffffff', '#ffffff'],
    ['#fde047', '#fff', '#000000'],
    ['#222', '#333', '#ffffff'],
    ['not a colour', '#ffffff', '#ffffff'],
  ])('on %s, %s is drawn as %s', (bg, text, shown) => {
    expect(readableText(bg, text)).toBe(shown);
  });

  it('measures as WCAG does', () => {
    expect(contrastRatio('#808080', '#ffffff')).toBeCloseTo(3.95, 2);
    expect(contrastRatio('#000', '#fff')).toBeCloseTo(21, 5);
  });
});
