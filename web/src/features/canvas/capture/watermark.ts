// The export's watermark: two right-aligned lines in the bottom-right corner.
export const WATERMARK_LINE = 'Made with';
// A deployment value.
export const WATERMARK_ADDRESS = 'lumoraapp.com';
export const WATERMARK_TEXT = `${WATERMARK_LINE} ${WATERMARK_ADDRESS}`;

export interface WatermarkLayout { size: number; right: number; addressBaseline: number; lineBaseline: number; shadowBlur: number; shadowOffset: number }

export function watermarkLayout(width: number, height: number): WatermarkLayout {
  const f = Math.min(72, Math.max(18, Math.round(0.03 * height)));
  const addressBaseline = height - 0.9 * f;
  return { size: f, right: width - 0.9 * f, addressBaseline, lineBaseline: addressBaseline - 1.12 * f, shadowBlur: 0.3 * f, shadowOffset: Math.max(1, Math.round(0.04 * f)) };
}

function rgba(hex: string | null, alpha: number): string | null {
  if (!hex || !/^#[0-9a-f]{6}$/i.test(hex)) return null;
  const n = parseInt(hex.slice(1), 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}

/** Draws the watermark onto `ctx` (a copy of the capture, never the capture). */
export function drawWatermark(ctx: CanvasRenderingContext2D, width: number, height: number, onBackground: string | null, background: string | null, font = 'Inter, sans-serif') {
  const l = watermarkLayout(width, height);
  ctx.save();
  ctx.globalAlpha = 0.5;
  ctx.font = `600 ${l.size}px ${font}`;
  ctx.textAlign = 'right';
  ctx.textBaseline = 'alphabetic';
  ctx.fillStyle = rgba(onBackground, 1) ?? '#ffffff';
  ctx.shadowColor = rgba(background, 0.7) ?? 'rgba(0, 0, 0, 0.35)';
  ctx.shadowBlur = l.shadowBlur;
  ctx.shadowOffsetY = l.shadowOffset;
  ctx.fillText(WATERMARK_LINE, l.right, l.lineBaseline);
  ctx.fillText(WATERMARK_ADDRESS, l.right, l.addressBaseline);
  ctx.restore();
}
