// Small formatting helpers and the colour-label palette.

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB', 'EB', 'ZB', 'YB'];

export function formatBytes(bytes: number, decimals = 2): string {
  if (!bytes || !Number.isFinite(bytes) || bytes <= 0) return '0 B';
  const i = Math.min(BYTE_UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024)));
  const value = bytes / 1024 ** i;
  return `${Number(value.toFixed(Math.max(0, decimals)))} ${BYTE_UNITS[i]}`;
}

export function formatFileSize(bytes: number): string {
  if (!bytes || !Number.isFinite(bytes) || bytes <= 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  const i = Math.min(units.length - 1, Math.floor(Math.log(bytes) / Math.log(1024)));
  if (i === 0) return `${Math.round(bytes)} B`;
  return `${(bytes / 1024 ** i).toFixed(1)} ${units[i]}`;
}

export function hueFromName(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i += 1) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  return h % 360;
}

export const colorFromName = (text: string, lightness = 48): string => `hsl(${hueFromName(text)} 52% ${lightness}%)`;

export const COLOR_LABELS = {
  red: '#ef4444', orange: '#f97316', amber: '#f59e0b', yellow: '#eab308', lime: '#84cc16', green: '#22c55e',
  emerald: '#10b981', teal: '#14b8a6', cyan: '#06b6d4', blue: '#3b82f6', indigo: '#6366f1', purple: '#a855f7',
  fuchsia: '#d946ef', pink: '#ec4899', brown: '#92400e', gray: '#6b7280', white: '#ffffff', black: '#000000',
} as const;
export type ColorLabelName = keyof typeof COLOR_LABELS;

export const colorLabelHex = (name: unknown): string | undefined =>
  typeof name === 'string' && name in COLOR_LABELS ? COLOR_LABELS[name as ColorLabelName] : undefined;

// Counts in the user's locale. WebKitGTK builds without the locale data give
// "1456" where a browser gives "1,456": the digits are then grouped here, with
// the locale's separator (2026-12-31).
const GROUP_SEPARATORS: Record<string, string> = {
  de: '.', nl: '.', it: '.', es: '.', pt: '.', da: '.', id: '.', tr: '.', el: '.', ro: '.', hr: '.', sl: '.', sr: '.', vi: '.',
  fr: '\u202f', nb: '\u00a0', no: '\u00a0', sv: '\u00a0', fi: '\u00a0', pl: '\u00a0', cs: '\u00a0', sk: '\u00a0', ru: '\u00a0', uk: '\u00a0', hu: '\u00a0', bg: '\u00a0',
};
// Locales that group four-digit numbers only from 10,000 on.
const GROUP_FROM_FIVE = new Set(['es', 'pl', 'pt-PT']);

/** The user's locale: the page's first language, else English. */
export function userLocale(): string {
  const nav = typeof navigator === 'undefined' ? null : navigator;
  const tag = nav?.languages?.[0] || nav?.language || '';
  // "C" or "POSIX" (an unset LANG) names no language.
  try {
    return tag && !/^(c|posix)$/i.test(tag) ? Intl.getCanonicalLocales(tag.replace('_', '-'))[0] ?? 'en-US' : 'en-US';
  } catch {
    return 'en-US';
  }
}

/** Groups the digits of a whole number with the locale's separator. */
function groupDigits(n: number, locale: string): string {
  const language = locale.split('-')[0]!.toLowerCase();
  const digits = String(Math.abs(Math.round(n)));
  if (digits.length < 4 || (digits.length === 4 && (GROUP_FROM_FIVE.has(locale) || GROUP_FROM_FIVE.has(language)))) return (n < 0 ? '-' : '') + digits;
  const separator = GROUP_SEPARATORS[language] ?? ',';
  return (n < 0 ? '-' : '') + digits.replace(/\B(?=(\d{3})+(?!\d))/g, separator);
}

/** A whole count in the user's locale, grouped as the browser would group it. */
export function formatCount(n: number, locale = userLocale()): string {
  const value = Number.isFinite(n) ? Math.round(n) : 0;
  let text = '';
  try {
    text = new Intl.NumberFormat(locale, { maximumFractionDigits: 0 }).format(value);
  } catch {
    text = '';
  }
  // Plain digits for a number that should be grouped: the engine had no data for the locale.
  return /^-?\d+$/.test(text) || text === '' ? groupDigits(value, locale) : text;
}
