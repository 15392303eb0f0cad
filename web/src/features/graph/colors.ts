// Effective node and edge colours: the user's override, else a default (edges)
// or the theme (nodes). Cached until the overrides or the theme change.
import { graphPreferencesStore, type GraphEdgeKind, type GraphNodeKind } from '../../stores/graphPreferencesStore';
import { parseHexColor } from './prepare';

export type Rgb = [number, number, number];

export const DEFAULT_EDGE_COLORS: Record<GraphEdgeKind, string> = {
  containment: '#bfa888',
  'member-of': '#ff7ba0',
  'derived-from': '#4ed9a0',
  'placed-in-canvas': '#9d7bff',
  'cross-ref': '#ff9544',
  'tagged-with': '#3fbed9',
};

export const NODE_KIND_LABELS: Record<GraphNodeKind, string> = { image: 'Images', directory: 'Folders', canvas: 'Canvases', group: 'Groups', tag: 'Tags' };
export const EDGE_KIND_LABELS: Record<GraphEdgeKind, string> = {
  containment: 'Folder', 'member-of': 'Group', 'derived-from': 'Cropped', 'placed-in-canvas': 'Placed in canvas', 'cross-ref': 'Linked', 'tagged-with': 'Tagged',
};
export const LEGEND_EDGE_LABELS: Record<GraphEdgeKind, string> = { ...EDGE_KIND_LABELS, 'derived-from': 'Cropped from' };

const THEME_VARS: Partial<Record<GraphNodeKind, string>> = { image: '--color-on-surface', directory: '--color-primary', tag: '--color-info' };
export const MID_GREY: Rgb = [0.5, 0.5, 0.5];

/** A theme variable of three 0..255 numbers as fractions; mid grey when missing. */
export function themeRgb(name: string): Rgb {
  if (typeof document === 'undefined') return MID_GREY;
  const raw = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  const m = /^(\d+(?:\.\d+)?)[ ,]+(\d+(?:\.\d+)?)[ ,]+(\d+(?:\.\d+)?)$/.exec(raw);
  if (!m) return MID_GREY;
  return [Number(m[1]) / 255, Number(m[2]) / 255, Number(m[3]) / 255];
}

let nodeCache = new Map<GraphNodeKind, Rgb>();
let edgeCache = new Map<GraphEdgeKind, Rgb>();
let paletteVersion = 0;
const listeners = new Set<() => void>();

export function getPaletteVersion(): number { return paletteVersion; }
export function subscribePalette(fn: () => void): () => void { listeners.add(fn); return () => { listeners.delete(fn); }; }

export function invalidatePalette(): void {
  nodeCache = new Map();
  edgeCache = new Map();
  paletteVersion += 1;
  for (const fn of listeners) fn();
}

export function edgeColor(kind: GraphEdgeKind): Rgb {
  const hit = edgeCache.get(kind);
  if (hit) return hit;
  const c = parseHexColor(graphPreferencesStore.getState().edgeColors[kind] ?? DEFAULT_EDGE_COLORS[kind]) ?? MID_GREY;
  edgeCache.set(kind, c);
  return c;
}

export function defaultEdgeColor(kind: GraphEdgeKind): Rgb { return parseHexColor(DEFAULT_EDGE_COLORS[kind]) ?? MID_GREY; }

export function nodeColor(kind: GraphNodeKind): Rgb {
  const hit = nodeCache.get(kind);
  if (hit) return hit;
  const override = parseHexColor(graphPreferencesStore.getState().nodeColors[kind]);
  const c = override ?? (kind === 'group' ? edgeColor('member-of') : kind === 'canvas' ? edgeColor('placed-in-canvas') : themeRgb(THEME_VARS[kind]!));
  nodeCache.set(kind, c);
  return c;
}

export function rgbToHex([r, g, b]: Rgb): string {
  return '#' + [r, g, b].map((v) => Math.min(255, Math.max(0, Math.round(v * 255))).toString(16).padStart(2, '0')).join('');
}

// Overrides and the theme empty the caches.
let watching = false;
export function watchPalette(): void {
  if (watching || typeof document === 'undefined') return;
  watching = true;
  graphPreferencesStore.subscribe((s, prev) => { if (s.nodeColors !== prev.nodeColors || s.edgeColors !== prev.edgeColors) invalidatePalette(); });
  new MutationObserver(invalidatePalette).observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
}
