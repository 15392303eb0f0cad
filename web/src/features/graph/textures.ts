// Icon tiles and tag pills, drawn once per kind, colour, label and size.
import * as THREE from 'three';
import type { Rgb } from './colors';
import { tagLabel } from './visible';

const iconCache = new Map<string, THREE.Texture>();
const pillCache = new Map<string, { texture: THREE.Texture; width: number }>();

function rounded(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

function canvasTexture(canvas: HTMLCanvasElement): THREE.Texture {
  const t = new THREE.CanvasTexture(canvas);
  t.colorSpace = THREE.SRGBColorSpace;
  t.minFilter = THREE.LinearFilter;
  t.magFilter = THREE.LinearFilter;
  t.generateMipmaps = false;
  return t;
}

function glyph(ctx: CanvasRenderingContext2D, kind: string, cx: number, cy: number, size: number): void {
  const s = size / 24;
  ctx.save();
  ctx.translate(cx - 12 * s, cy - 12 * s);
  ctx.scale(s, s);
  ctx.fillStyle = '#ffffff';
  ctx.strokeStyle = '#ffffff';
  ctx.lineWidth = 2;
  ctx.lineJoin = 'round';
  if (kind === 'directory') {
    ctx.beginPath();
    ctx.moveTo(2, 6); ctx.lineTo(9, 6); ctx.lineTo(11, 8); ctx.lineTo(22, 8); ctx.lineTo(22, 20); ctx.lineTo(2, 20); ctx.closePath();
    ctx.fill();
  } else if (kind === 'canvas') {
    rounded(ctx, 3, 3, 18, 18, 2); ctx.stroke();
    ctx.beginPath(); ctx.moveTo(3, 16); ctx.lineTo(9, 10); ctx.lineTo(14, 15); ctx.lineTo(17, 12); ctx.lineTo(21, 16); ctx.stroke();
    ctx.beginPath(); ctx.arc(16, 8, 1.8, 0, Math.PI * 2); ctx.fill();
  } else {
    for (const [y, a] of [[16, 0.55], [12, 0.8], [8, 1]] as const) {
      ctx.globalAlpha = a;
      ctx.beginPath(); ctx.moveTo(12, y - 5); ctx.lineTo(22, y); ctx.lineTo(12, y + 5); ctx.lineTo(2, y); ctx.closePath(); ctx.fill();
    }
  }
  ctx.restore();
}

export function iconTile(kind: string, color: Rgb, px = 128): THREE.Texture {
  const c = color.map((v) => Math.round(v * 255)) as Rgb;
  const key = `${kind}|${px}|${c.join(',')}`;
  const hit = iconCache.get(key);
  if (hit) return hit;
  const canvas = document.createElement('canvas');
  canvas.width = px; canvas.height = px;
  const ctx = canvas.getContext('2d');
  if (ctx) {
    ctx.fillStyle = `rgba(${c[0]},${c[1]},${c[2]},0.18)`;
    rounded(ctx, 0, 0, px, px, 0.216 * px); ctx.fill();
    const inset = 0.06 * px;
    const g = ctx.createLinearGradient(0, inset, 0, px - inset);
    g.addColorStop(0, `rgb(${c[0]},${c[1]},${c[2]})`);
    g.addColorStop(1, `rgb(${Math.max(0, c[0] - 40)},${Math.max(0, c[1] - 40)},${Math.max(0, c[2] - 40)})`);
    ctx.fillStyle = g;
    rounded(ctx, inset, inset, px - 2 * inset, px - 2 * inset, 0.18 * px); ctx.fill();
    glyph(ctx, kind, px / 2, px / 2, (px - 2 * inset) * 0.6);
  }
  const t = canvasTexture(canvas);
  iconCache.set(key, t);
  return t;
}

export function tagPill(name: string, background: string, text: string): { texture: THREE.Texture; width: number } {
  const label = tagLabel(name);
  const key = `${label}|${background}|${text}|128`;
  const hit = pillCache.get(key);
  if (hit) return hit;
  const family = (typeof document !== 'undefined' && getComputedStyle(document.documentElement).fontFamily) || 'Inter, system-ui, sans-serif';
  const measure = document.createElement('canvas').getContext('2d');
  const font = `600 64px ${family}`;
  let textWidth = label.length * 36;
  if (measure) { measure.font = font; textWidth = measure.measureText(label).width; }
  const width = Math.min(768, Math.max(128, Math.ceil(textWidth + 2 * 40.96)));
  const canvas = document.createElement('canvas');
  canvas.width = width; canvas.height = 128;
  const ctx = canvas.getContext('2d');
  if (ctx) {
    ctx.fillStyle = background;
    rounded(ctx, 0, 0, width, 128, 25.6); ctx.fill();
    ctx.font = font;
    ctx.fillStyle = text;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText(label, width / 2, 64 + 2.56, width - 40);
  }
  const out = { texture: canvasTexture(canvas), width };
  pillCache.set(key, out);
  return out;
}

/** Theme change or renderer gone: the drawn tiles and pills are released. */
export function releaseDrawnTextures(): void {
  for (const t of iconCache.values()) t.dispose();
  for (const p of pillCache.values()) p.texture.dispose();
  iconCache.clear();
  pillCache.clear();
}
