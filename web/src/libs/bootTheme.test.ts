import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { THEME_TOKENS, storedTheme } from './theme';

// The script index.html runs before the first paint, as the page runs it.
const source = readFileSync(join(process.cwd(), 'public', 'boot-theme.js'), 'utf8');
const runBoot = () => new Function(source)();

afterEach(() => {
  localStorage.clear();
  delete window.__lumoraStartTheme;
  document.documentElement.removeAttribute('style');
  document.documentElement.removeAttribute('data-theme');
});

describe('theme before the first paint', () => {
  it.each([
    // stored, handed over by the back end, painted
    ['dark', 'light', 'dark'],
    [null, 'dark', 'dark'],
    [null, undefined, 'light'],
    ['bogus', 'dark', 'dark'],
    ['light', 'dark', 'light'],
  ] as const)('stored %s, profile %s: paints %s with the theme tokens', (stored, start, painted) => {
    if (stored) localStorage.setItem('lumora-theme', stored);
    if (start) window.__lumoraStartTheme = start;
    runBoot();
    const root = document.documentElement;
    expect(root.getAttribute('data-theme')).toBe(painted);
    const tokens = THEME_TOKENS[painted];
    expect(root.style.getPropertyValue('--color-background')).toBe(tokens.colorBackground);
    expect(root.style.getPropertyValue('--color-on-background')).toBe(tokens.colorOnBackground);
    expect(root.style.getPropertyValue('--color-muted')).toBe(tokens.colorMuted);
    // The application's module load then applies the same theme.
    expect(storedTheme()).toBe(stored === 'dark' || stored === 'light' ? stored : (start ?? 'light'));
  });
});
