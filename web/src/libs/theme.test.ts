import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyTheme, storedTheme } from './theme';

// A desktop colour scheme the test can switch.
function desktop(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() { return dark; },
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  };
  vi.stubGlobal('matchMedia', () => query);
  return { set(next: boolean) { dark = next; for (const fn of listeners) fn(); } };
}

afterEach(() => {
  localStorage.clear();
  delete window.__lumoraStartTheme;
  applyTheme('light', { remember: false });
});

describe('theme before a profile exists', () => {
  it('follows the desktop when the start theme is "system", and stores nothing the user did not pick', () => {
    const scheme = desktop(true);
    window.__lumoraStartTheme = 'system';
    applyTheme(storedTheme(), { remember: false });
    expect(document.documentElement.dataset.theme).toBe('dark');
    scheme.set(false);
    expect(document.documentElement.dataset.theme).toBe('light');
    scheme.set(true);
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(localStorage.getItem('lumora-theme')).toBeNull();
  });

  it('stores a theme the user picks', () => {
    desktop(true);
    applyTheme('light');
    expect(localStorage.getItem('lumora-theme')).toBe('light');
    expect(storedTheme()).toBe('light');
  });
});
