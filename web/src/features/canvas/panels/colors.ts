// Colour text as typed into the canvas's colour fields.

/** "#rrggbb" from "rrggbb", "#rgb" or "rgb" (any case), else null. */
export function parseHex(input: string): string | null {
  const t = input.trim().replace(/^#/, '').toLowerCase();
  if (/^[0-9a-f]{6}$/.test(t)) return `#${t}`;
  if (/^[0-9a-f]{3}$/.test(t)) return `#${t[0]}${t[0]}${t[1]}${t[1]}${t[2]}${t[2]}`;
  return null;
}

/** A colour value a system colour input can show ("#rrggbb"); others fall back. */
export const inputColor = (c: string | null | undefined, fallback = '#000000'): string => (c && /^#[0-9a-f]{6}$/i.test(c) ? c.toLowerCase() : c && /^#[0-9a-f]{8}$/i.test(c) ? c.slice(0, 7).toLowerCase() : fallback);
