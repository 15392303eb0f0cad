// The crop frame laid over an image on the canvas: drag inside to move it,
// drag a handle to resize it; a press outside it commits.
import { useRef } from 'react';
import { resizeRect, moveRect, type CropRect, type Handle } from '../../../shared/items/crop/cropModel';
import type { CropAspect, CropFrame } from '../interaction/crop';

const HANDLES: Handle[] = ['tl', 't', 'tr', 'r', 'br', 'b', 'bl', 'l'];

/** The ratio a preset locks (width ÷ height in image pixels), or "free". */
export function aspectRatio(a: CropAspect, width: number, height: number): number | 'free' {
  switch (a) {
    case 'Free': return 'free';
    case 'Original': return height > 0 ? width / height : 'free';
    default: { const [w, h] = a.split(':').map(Number); return w! / h!; }
  }
}

/** The largest frame of a ratio centred in the whole image (fractions of each side). */
export function frameForAspect(a: CropAspect, width: number, height: number): CropFrame {
  const r = aspectRatio(a, width, height);
  if (r === 'free' || width <= 0 || height <= 0) return { x: 0.1, y: 0.1, width: 0.8, height: 0.8 };
  let w = 0.9;
  let h = (w * width) / (r * height);
  if (h > 0.9) { h = 0.9; w = (h * r * height) / width; }
  return { x: (1 - w) / 2, y: (1 - h) / 2, width: w, height: h };
}

const toRect = (f: CropFrame): CropRect => ({ xPct: f.x, yPct: f.y, wPct: f.width, hPct: f.height });
const toFrame = (r: CropRect): CropFrame => ({ x: r.xPct, y: r.yPct, width: r.wPct, height: r.hPct });

export interface CropFrameOverlayProps {
  /** The image's rectangle on the surface, in CSS pixels. */
  box: { left: number; top: number; width: number; height: number };
  frame: CropFrame;
  aspect: CropAspect;
  imageSize: { width: number; height: number };
  onFrame: (f: CropFrame) => void;
  onCommit: () => void;
}

export function CropFrameOverlay({ box, frame, aspect, imageSize, onFrame, onCommit }: CropFrameOverlayProps) {
  const drag = useRef<{ id: number; kind: 'move' | Handle; x: number; y: number; start: CropRect } | null>(null);
  const begin = (kind: 'move' | Handle) => (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    drag.current = { id: e.pointerId, kind, x: e.clientX, y: e.clientY, start: toRect(frame) };
    try { (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId); } catch { /* kept without capture */ }
  };
  const move = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d || d.id !== e.pointerId || box.width <= 0 || box.height <= 0) return;
    const sx = e.clientX - d.x;
    const sy = e.clientY - d.y;
    const dx = sx / box.width;
    const dy = sy / box.height;
    const next = d.kind === 'move' ? moveRect(d.start, dx, dy) : resizeRect(d.start, d.kind, dx, dy, aspectRatio(aspect, imageSize.width, imageSize.height), imageSize.width, imageSize.height, sx, sy);
    onFrame(toFrame(next));
  };
  const end = (e: React.PointerEvent) => { if (drag.current?.id === e.pointerId) drag.current = null; };
  const f = { left: box.left + frame.x * box.width, top: box.top + frame.y * box.height, width: frame.width * box.width, height: frame.height * box.height };
  return (
    <div className="canvas-crop-layer" data-testid="canvas-crop" onPointerDown={(e) => { if (e.button === 0) { e.stopPropagation(); onCommit(); } }}>
      <div className="canvas-crop-image" style={box} />
      <div className="canvas-crop-frame" style={f} onPointerDown={begin('move')} onPointerMove={move} onPointerUp={end} onPointerCancel={end}
        role="group" aria-label="Crop region" data-frame={`${frame.x.toFixed(3)},${frame.y.toFixed(3)},${frame.width.toFixed(3)},${frame.height.toFixed(3)}`}>
        <span className="canvas-crop-third canvas-crop-v1" /><span className="canvas-crop-third canvas-crop-v2" />
        <span className="canvas-crop-third canvas-crop-h1" /><span className="canvas-crop-third canvas-crop-h2" />
        {HANDLES.map((h) => <span key={h} className={`canvas-crop-handle canvas-crop-${h}`} data-handle={h} onPointerDown={begin(h)} onPointerMove={move} onPointerUp={end} onPointerCancel={end} />)}
      </div>
    </div>
  );
}
