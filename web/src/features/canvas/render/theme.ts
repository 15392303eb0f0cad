// Theme colours from the page's CSS variables ("R G B" triplets).
export interface ThemeColors { foreground: string | null; background: string | null; surface: string | null }

function read(name: string): string | null {
  if (typeof document === 'undefined') return null;
  const raw = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  const m = /^(\d+)[ ,]+(\d+)[ ,]+(\d+)$/.exec(raw);
  if (!m) return null;
  return '#' + [m[1], m[2], m[3]].map((v) => Number(v).toString(16).padStart(2, '0')).join('');
}

export function themeColors(): ThemeColors {
  return { foreground: read('--color-on-background'), background: read('--color-background'), surface: read('--color-surface') };
}

export function luma(hex: string): number {
  const n = parseInt(hex.slice(1, 7), 16);
  return (0.299 * ((n >> 16) & 255) + 0.587 * ((n >> 8) & 255) + 0.114 * (n & 255)) / 255;
}
