// Cropping an image in place: who may crop, the frame's life and the commit.
import { effectiveLocked } from '../editor/geometry';
import type { CanvasCrop, CanvasElement, CanvasImageElement, CanvasLayer } from '../../../libs/canvasFormat';
import { MIN_SIDE } from './transform';

export interface CropFrame { x: number; y: number; width: number; height: number }
export type CropAspect = 'Free' | 'Original' | '1:1' | '4:3' | '3:2' | '16:9';
export const CROP_ASPECTS: readonly CropAspect[] = ['Free', 'Original', '1:1', '4:3', '3:2', '16:9'];
export const START_FRAME: CropFrame = { x: 0.1, y: 0.1, width: 0.8, height: 0.8 };
export const WHOLE: CropFrame = { x: 0, y: 0, width: 1, height: 1 };

/** Why an element cannot be cropped, or null when it can. */
export function cropRefusal(e: CanvasElement | undefined, layers: CanvasLayer[]): string | null {
  if (!e || e.type !== 'image') return 'Select one image to crop';
  if (effectiveLocked(e, new Map(layers.map((l) => [l.id, l])))) return 'Unlock to crop';
  if (e.rotation !== 0) return 'Reset rotation to crop';
  return null;
}

export const coversWhole = (f: CropFrame): boolean => f.width >= 0.999 && f.height >= 0.999 && f.x < 0.001 && f.y < 0.001;

export type CropState = { status: 'idle' } | { status: 'cropping'; elementId: string; frame: CropFrame; aspect: CropAspect };
export type CropEvent =
  | { type: 'start'; elementId: string }
  | { type: 'frame'; frame: CropFrame }
  | { type: 'aspect'; aspect: CropAspect }
  | { type: 'resetFrame' }
  | { type: 'end' };

export const CROP_IDLE: CropState = { status: 'idle' };

export function cropStep(s: CropState, ev: CropEvent): CropState {
  switch (ev.type) {
    case 'start': return { status: 'cropping', elementId: ev.elementId, frame: START_FRAME, aspect: 'Free' };
    case 'end': return CROP_IDLE;
    default:
      if (s.status !== 'cropping') return s;
      if (ev.type === 'frame') return { ...s, frame: ev.frame };
      if (ev.type === 'aspect') return { ...s, aspect: ev.aspect };
      return { ...s, frame: WHOLE, aspect: 'Free' };
  }
}

/** Cropping stops by itself once the element is gone, turned or locked. */
export function cropStillValid(s: CropState, elements: CanvasElement[], layers: CanvasLayer[]): boolean {
  if (s.status !== 'cropping') return true;
  return cropRefusal(elements.find((e) => e.id === s.elementId), layers) === null;
}

/** The element after committing a frame, or null when nothing changes. */
export function commitCrop(e: CanvasImageElement, f: CropFrame, heightFallback = 400): CanvasImageElement | null {
  if (coversWhole(f)) return null;
  const h = e.height === 0 ? heightFallback : e.height;
  const width = e.width * f.width;
  const height = h * f.height;
  if (width < MIN_SIDE || height < MIN_SIDE) return null;
  const c: CanvasCrop = e.crop ?? { x: 0, y: 0, width: 1, height: 1 };
  const fx = e.flipX ? 1 - f.x - f.width : f.x;
  const fy = e.flipY ? 1 - f.y - f.height : f.y;
  const crop = { x: c.x + fx * c.width, y: c.y + fy * c.height, width: f.width * c.width, height: f.height * c.height };
  // frame y runs down from the image's top edge
  const x = e.x - e.width / 2 + (f.x + f.width / 2) * e.width;
  const y = e.y + h / 2 - (f.y + f.height / 2) * h;
  return { ...e, crop, x, y, width, height };
}
