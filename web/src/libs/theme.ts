// Colour tokens of the two themes, written onto the root element.
import { emit } from '../platform/events';
import { logger } from './logger';
import { STORAGE_KEYS, readKey, writeKey } from '../stores/persisted';
import type { Theme } from './schema';

const ON_WHITE = '255 255 255';
const ON_DARK = '17 24 39';
export const THEME_TOKENS = {
  light: {
    colorPrimary: '16 100 240', colorSecondary: '16 185 129', colorAccent: '245 158 11', colorNeutral: '107 114 128',
    colorInfo: '14 165 233', colorSuccess: '34 197 94', colorWarning: '234 179 8', colorDanger: '220 20 20',
    colorBackground: '244 244 244', colorSurface: '250 250 250', colorSurfaceElevated: '255 255 255',
    colorSurfaceRaised: '255 255 255', colorBorder: '255 255 255', colorShadow: '0 0 0',
    // Text on the secondary and accent fills: white reads at 2.5:1 and 2.1:1, dark text at 7.0:1 and 8.3:1.
    colorOnPrimary: ON_WHITE, colorOnSecondary: ON_DARK, colorOnAccent: ON_DARK, colorOnNeutral: ON_WHITE,
    // Text on the danger fill: white reads at 5.1:1 here, dark text at 3.5:1.
    colorOnBackground: '17 24 39', colorMuted: '97 97 97', colorOnSurface: '17 24 39', colorOnDanger: ON_WHITE,
  },
  dark: {
    colorPrimary: '96 165 250', colorSecondary: '52 211 153', colorAccent: '251 191 36', colorNeutral: '156 163 175',
    colorInfo: '56 189 248', colorSuccess: '74 222 128', colorWarning: '250 204 21', colorDanger: '248 113 113',
    colorBackground: '18 18 18', colorSurface: '28 28 28', colorSurfaceElevated: '36 36 36',
    colorSurfaceRaised: '64 64 64', colorBorder: '42 42 42', colorShadow: '0 0 0',
    // White on these light fills reads at 1.7 to 2.5:1; dark text at 7.0 to 10.6:1.
    colorOnPrimary: ON_DARK, colorOnSecondary: ON_DARK, colorOnAccent: ON_DARK, colorOnNeutral: ON_DARK,
    // On this light red white reads at 2.8:1; dark text at 6.4:1.
    colorOnBackground: '229 229 229', colorMuted: '163 163 163', colorOnSurface: '229 229 229', colorOnDanger: '17 24 39',
  },
} as const;

export function tokenProperty(name: string): string {
  return '--' + name.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase());
}

const DARK_QUERY = '(prefers-color-scheme: dark)';
let stopFollowing: (() => void) | null = null;

function darkQuery(): MediaQueryList | null {
  return typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
}

export function resolveTheme(theme: Theme): 'light' | 'dark' {
  if (theme !== 'system') return theme;
  return darkQuery()?.matches ? 'dark' : 'light';
}

function write(resolved: 'light' | 'dark'): void {
  const root = document.documentElement;
  const style = Object.entries(THEME_TOKENS[resolved])
    .map(([name, value]) => `${tokenProperty(name)}: ${value}`)
    .concat(`color-scheme: ${resolved}`)
    .join('; ');
  // One assignment replaces every token at once.
  root.style.cssText = style;
  root.setAttribute('data-theme', resolved);
}

/**
 * Shows `theme`; `remember` false shows it without storing it (what start-up
 * falls back to, or a choice only being tried, is no choice of the user's).
 */
export function applyTheme(theme: Theme, { remember = true }: { remember?: boolean } = {}): void {
  stopFollowing?.();
  stopFollowing = null;
  write(resolveTheme(theme));
  if (theme === 'system') {
    const query = darkQuery();
    if (query) {
      const onChange = () => write(query.matches ? 'dark' : 'light');
      query.addEventListener('change', onChange);
      stopFollowing = () => query.removeEventListener('change', onChange);
    }
  }
  if (remember) writeKey(STORAGE_KEYS.theme, theme);
}

export function isTheme(value: unknown): value is Theme {
  return value === 'light' || value === 'dark' || value === 'system';
}

declare global {
  interface Window {
    /** The theme the back end read from the profile at start (start-theme.js). */
    __lumoraStartTheme?: unknown;
  }
}

/**
 * The stored theme: this origin's own choice, else the profile's theme the
 * back end handed over at start (local storage does not outlive a run, whose
 * port changes), else light.
 */
export function storedTheme(): Theme {
  const value = readKey(STORAGE_KEYS.theme);
  if (isTheme(value)) return value;
  const start = typeof window === 'undefined' ? undefined : window.__lumoraStartTheme;
  return isTheme(start) ? start : 'light';
}

export async function broadcastTheme(theme: Theme): Promise<void> {
  try {
    await emit('theme-changed', { theme });
  } catch {
    logger.warn('[popout] theme broadcast failed');
  }
}

export function setWindowOpacity(value: number): void {
  document.body.style.opacity = String(Math.max(0.1, value));
}
