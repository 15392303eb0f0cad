// Wheel deltas in pixels, clamped, then scaled by the user's sensitivity.
const LINE_PX = 16;
const PAGE_PX = 400;
const CLAMP = 120;

export interface WheelLike {
  deltaX: number;
  deltaY: number;
  deltaMode: number;
}

export function normalizeWheel(event: WheelLike, factor = 1): { x: number; y: number } {
  const scale = event.deltaMode === 1 ? LINE_PX : event.deltaMode === 2 ? PAGE_PX : 1;
  const clamp = (v: number) => Math.max(-CLAMP, Math.min(CLAMP, v * scale)) * factor;
  return { x: clamp(event.deltaX), y: clamp(event.deltaY) };
}

export function wheelFactor(preferences: { wheelSensitivity?: number } | undefined | null): number {
  return preferences?.wheelSensitivity ? preferences.wheelSensitivity / 100 : 1;
}
