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
