// One line of text that, when too wide, keeps its start and end around "…".
import { useLayoutEffect, useRef, useState } from 'react';

export const ELLIPSIS = '…';
export const MIN_KEPT = 3;

/** The text with `kept` of its characters: the start gets the larger half. */
export function keepEnds(text: string, kept: number): string {
  const chars = Array.from(text);
  if (kept >= chars.length) return text;
  const head = Math.ceil(kept / 2);
  const tail = kept - head;
  return chars.slice(0, head).join('') + ELLIPSIS + (tail > 0 ? chars.slice(chars.length - tail).join('') : '');
}

/**
 * The widest middle-cut form of `text` that fits `available` under `measure`.
 * The first guess is proportional to the width, then shrinks until it fits and
 * grows while it still fits; it never keeps fewer than three characters.
 */
export function middleTruncate(text: string, available: number, measure: (s: string) => number): string {
  const length = Array.from(text).length;
  const full = measure(text);
  if (full <= available || length <= MIN_KEPT) return text;
  let kept = Math.max(MIN_KEPT, Math.min(length - 1, Math.floor((length * available) / full)));
  while (kept > MIN_KEPT && measure(keepEnds(text, kept)) > available) kept -= 1;
  while (kept + 1 < length && measure(keepEnds(text, kept + 1)) <= available) kept += 1;
  return keepEnds(text, kept);
}

let canvas: HTMLCanvasElement | null = null;

function measurerFor(element: HTMLElement): ((s: string) => number) | null {
  canvas ??= document.createElement('canvas');
  let context: CanvasRenderingContext2D | null = null;
  try {
    context = canvas.getContext('2d');
  } catch {
    context = null;
  }
  if (!context) return null;
  const style = getComputedStyle(element);
  context.font = style.font || `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
  const ctx = context;
  return (s) => ctx.measureText(s).width;
}

export interface MiddleTruncatedTextProps {
  text: string;
  className?: string;
  /** Wait for the next frame before measuring (for boxes still laying out). */
  deferMeasure?: boolean;
}

export function MiddleTruncatedText({ text, className, deferMeasure = false }: MiddleTruncatedTextProps) {
  const ref = useRef<HTMLSpanElement>(null);
  const [shown, setShown] = useState(text);

  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    let frame = 0;
    const fit = () => {
      const measure = measurerFor(element);
      const width = element.clientWidth;
      // Without a canvas or a laid-out box there is nothing to fit against.
      setShown(measure && width > 0 ? middleTruncate(text, width, measure) : text);
    };
    const schedule = () => {
      if (!deferMeasure) return fit();
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(fit);
    };
    schedule();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(schedule);
    observer?.observe(element);
    return () => {
      observer?.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [text, deferMeasure]);

  return (
    <span ref={ref} className={className ? `middle-truncated ${className}` : 'middle-truncated'}>
      {shown}
    </span>
  );
}
