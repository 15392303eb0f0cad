// A text's stored box follows its wrapped text: the renderer wraps by words
// to the width and draws at least the wrapped height, so the stored height
// grows to it (keeping the top edge) and the frame, hits and saved size agree.
import type { CanvasElement, CanvasTextElement } from '../../../libs/canvasFormat';
import { wrapText } from '../render/paint';

/** Width of a string in a CSS font. */
export type MeasureText = (text: string, font: string) => number;

export const textFont = (e: Pick<CanvasTextElement, 'italic' | 'bold' | 'fontSize' | 'fontFamily'>): string =>
  `${e.italic ? 'italic' : 'normal'} ${e.bold ? 'bold' : 'normal'} ${e.fontSize}px ${e.fontFamily}`;

export function wrappedTextHeight(e: CanvasTextElement, measure: MeasureText): number {
  const font = textFont(e);
  return Math.ceil(wrapText(e.text, e.width, (t) => measure(t, font)).length * 1.2 * e.fontSize);
}

/** `next` with every text that is new or changed since `prev` grown to its wrapped height. */
export function fitTextHeights(prev: readonly CanvasElement[], next: CanvasElement[], measure: MeasureText): CanvasElement[] {
  const before = new Map(prev.map((e) => [e.id, e]));
  let changed = false;
  const out = next.map((e) => {
    if (e.type !== 'text' || before.get(e.id) === e) return e;
    const h = wrappedTextHeight(e, measure);
    if (h <= e.height) return e;
    changed = true;
    return { ...e, height: h, y: e.y + e.height / 2 - h / 2 };
  });
  return changed ? out : next;
}

let ctx: CanvasRenderingContext2D | null | undefined;
/** The browser's measure; null where there is no 2D canvas. */
export function canvasMeasure(): MeasureText | null {
  if (ctx === undefined) {
    try { ctx = typeof document === 'undefined' ? null : document.createElement('canvas').getContext('2d'); } catch { ctx = null; }
  }
  const c = ctx;
  if (!c) return null;
  return (text, font) => { c.font = font; return c.measureText(text).width; };
}
