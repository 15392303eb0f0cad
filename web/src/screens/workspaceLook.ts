// How a workspace card looks: its background and icon from the workspace's
// dashboard settings, with a gradient of its own when none is set.
import { thumbnailUrl } from '../libs/roots';
import type { Workspace } from '../libs/schema';
import { dataRootOf } from '../stores/workspaceStore';

export const backgroundKey = (workspaceId: string): string => 'home-background-' + workspaceId;
export const iconKey = (workspaceId: string): string => 'workspace-icon-' + workspaceId;

export type CardBackground =
  | { kind: 'image'; url: string }
  | { kind: 'color'; color: string }
  | { kind: 'gradient'; from: string; to: string };

export type CardIcon =
  | { kind: 'image'; url: string }
  | { kind: 'emoji'; char: string }
  | { kind: 'letter'; letter: string; color: string };

type Config = Record<string, unknown> | null | undefined;
const HEX = /^#[0-9a-f]{3,8}$/i;
const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);
const extOf = (v: unknown): string => (typeof v === 'string' && /^[a-z0-9]{1,5}$/i.test(v) ? v : 'webp');

function hueOf(id: string): number {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (h * 31 + id.charCodeAt(i)) >>> 0;
  return h % 360;
}

/** sRGB channels 0..255 of an HSL colour (hue in degrees, s and l 0..1). */
function hslToRgb(h: number, s: number, l: number): [number, number, number] {
  const k = (n: number) => (n + h / 30) % 12;
  const a = s * Math.min(l, 1 - l);
  const f = (n: number) => l - a * Math.max(-1, Math.min(k(n) - 3, 9 - k(n), 1));
  return [Math.round(f(0) * 255), Math.round(f(8) * 255), Math.round(f(4) * 255)];
}

const hex2 = (n: number) => n.toString(16).padStart(2, '0');
const toHex = ([r, g, b]: [number, number, number]) => `#${hex2(r)}${hex2(g)}${hex2(b)}`;

/** Channels of "#rgb", "#rrggbb" or "#rrggbbaa" (alpha ignored); null for anything else. */
export function parseHex(color: string): [number, number, number] | null {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i.exec(color.trim());
  if (!m) return null;
  let h = m[1]!;
  if (h.length === 3) h = h.split('').map((c) => c + c).join('');
  return [parseInt(h.slice(0, 2), 16), parseInt(h.slice(2, 4), 16), parseInt(h.slice(4, 6), 16)];
}

/** Relative luminance (WCAG 2). */
export function luminance([r, g, b]: [number, number, number]): number {
  const lin = (c: number) => {
    const v = c / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrast(a: [number, number, number], b: [number, number, number]): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (hi + 0.05) / (lo + 0.05);
}

export const LIGHT_TEXT = '#ffffff';
// Black, not a near-black: on a mid grey only pure black still reaches 4.5:1.
export const DARK_TEXT = '#000000';
const LIGHT_RGB: [number, number, number] = [255, 255, 255];
const DARK_RGB: [number, number, number] = [0, 0, 0];
// A little above 4.5:1, so rounding in the browser never drops below it.
const MIN_CONTRAST = 4.6;

/** The text colour (light or dark) that reads best on every given background colour. */
export function textColorOn(backgrounds: string[]): string {
  const rgbs = backgrounds.map(parseHex).filter((c): c is [number, number, number] => c !== null);
  if (rgbs.length === 0) return DARK_TEXT;
  const worst = (text: [number, number, number]) => Math.min(...rgbs.map((c) => contrast(text, c)));
  return worst(LIGHT_RGB) >= worst(DARK_RGB) ? LIGHT_TEXT : DARK_TEXT;
}

// The darkest lightness at or below `l` at which light text still reads.
function readableUnderLight(h: number, s: number, l: number): [number, number, number] {
  let rgb = hslToRgb(h, s, l);
  while (l > 0.05 && contrast(LIGHT_RGB, rgb) < MIN_CONTRAST) {
    l -= 0.01;
    rgb = hslToRgb(h, s, l);
  }
  return rgb;
}

/**
 * Two colours that stay the same for a workspace id, both dark enough that
 * light text reads on them at 4.5:1 or better (yellows and greens come out
 * deeper than blues for it).
 */
export function idGradient(id: string): { from: string; to: string } {
  const h = hueOf(id);
  return { from: toHex(readableUnderLight(h, 0.62, 0.5)), to: toHex(readableUnderLight((h + 48) % 360, 0.68, 0.36)) };
}

/** The colours a card's text must read on; none for an image (it gets a scrim). */
export function backgroundColors(bg: CardBackground): string[] {
  if (bg.kind === 'gradient') return [bg.from, bg.to];
  if (bg.kind === 'color') return [bg.color];
  return [];
}

export function cardBackground(workspace: Workspace, config: Config): CardBackground {
  const mode = config?.mode;
  const imageId = text(config?.imageId);
  if (mode === 'image' && imageId) {
    return { kind: 'image', url: thumbnailUrl(dataRootOf(workspace), imageId, extOf(config?.thumbnailExt)) };
  }
  const color = text(config?.colorHex);
  if (mode === 'color' && color && HEX.test(color)) return { kind: 'color', color };
  return { kind: 'gradient', ...idGradient(workspace.id) };
}

export function cardIcon(workspace: Workspace, config: Config): CardIcon {
  const mode = config?.mode;
  const imageId = text(config?.imageId);
  if (mode === 'image' && imageId) {
    return { kind: 'image', url: thumbnailUrl(dataRootOf(workspace), imageId, extOf(config?.thumbnailExt)) };
  }
  const char = text(config?.char);
  if (mode === 'emoji' && char) return { kind: 'emoji', char };
  const color = text(config?.colorHex);
  const letter = ((workspace.name ?? '').trim()[0] ?? '?').toUpperCase();
  return { kind: 'letter', letter, color: mode === 'color' && color && HEX.test(color) ? color : idGradient(workspace.id).from };
}

/** CSS for a background; image URLs are quoted so no path can break out. */
export function backgroundCss(bg: CardBackground | CardIcon): string | undefined {
  if (bg.kind === 'image') return `url(${JSON.stringify(bg.url)})`;
  if (bg.kind === 'gradient') return `linear-gradient(135deg, ${bg.from}, ${bg.to})`;
  if (bg.kind === 'color' || bg.kind === 'letter') return bg.color;
  return undefined;
}
