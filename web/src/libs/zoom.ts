// Window zoom: 0.5 to 3 in tenths, remembered across starts.
import { toast } from '../ui/toast';
import { STORAGE_KEYS, readKey, writeKey } from '../stores/persisted';
import { native } from './native';

export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 3;

function stored(): number {
  const value = Number(readKey(STORAGE_KEYS.zoom));
  // Text that is not a usable factor counts as absent.
  return Number.isFinite(value) && value >= ZOOM_MIN && value <= ZOOM_MAX ? value : 1;
}

let current = stored();

export function getZoom(): number {
  return current;
}

function setWebviewZoom(factor: number): void {
  void native().setZoom(factor).catch(() => undefined);
}

function apply(factor: number): void {
  current = factor;
  writeKey(STORAGE_KEYS.zoom, String(factor));
  setWebviewZoom(factor);
  window.dispatchEvent(new CustomEvent('zoom-changed', { detail: factor }));
  toast.neutral(`Zoom: ${Math.round(factor * 100)}%`, { id: 'zoom-toast', duration: 1500 });
}

export function setZoom(value: number): void {
  const rounded = Math.round(value * 10) / 10;
  apply(Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, rounded)));
}

export const zoomIn = (): void => setZoom(current + 0.1);
export const zoomOut = (): void => setZoom(current - 0.1);
export const zoomReset = (): void => apply(1);

export function initZoom(): void {
  current = stored();
  if (current !== 1) setWebviewZoom(current);
}
