import { describe, expect, it } from 'vitest';
import { THEME_TOKENS } from './theme';

// WCAG 2 contrast of two "r g b" tokens.
function luminance(token: string): number {
  const [r, g, b] = token.split(' ').map((v) => {
    const c = Number(v) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
}
function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi! + 0.05) / (lo! + 0.05);
}

describe('theme tokens that carry text', () => {
  it('read at 4.5:1 or better in both themes', () => {
    const rows: string[] = [];
    for (const [theme, t] of Object.entries(THEME_TOKENS)) {
      const pairs: Array<[string, string, string]> = [
        ['on-primary on primary', t.colorOnPrimary, t.colorPrimary],
        ['on-secondary on secondary', t.colorOnSecondary, t.colorSecondary],
        ['on-accent on accent', t.colorOnAccent, t.colorAccent],
        ['on-neutral on neutral', t.colorOnNeutral, t.colorNeutral],
        ['on-danger on danger', t.colorOnDanger, t.colorDanger],
        ['danger on background', t.colorDanger, t.colorBackground],
        ['danger on elevated surface', t.colorDanger, t.colorSurfaceElevated],
        ['primary on background', t.colorPrimary, t.colorBackground],
        ['muted on background', t.colorMuted, t.colorBackground],
        ['muted on elevated surface', t.colorMuted, t.colorSurfaceElevated],
        ['text on background', t.colorOnBackground, t.colorBackground],
      ];
      for (const [name, fg, bg] of pairs) if (contrast(fg, bg) < 4.5) rows.push(`${theme} ${name}: ${contrast(fg, bg).toFixed(2)}`);
    }
    expect(rows).toEqual([]);
  });
});
