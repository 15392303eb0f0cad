// Opens the crop overlay for an image (loaded on demand).
import { lazy, Suspense } from 'react';
import type { Entity } from '../../../libs/schema';
import { overlayStack } from '../../../stores/overlayStack';
import { cropLayerStore } from './cropLayer';

const CropOverlay = lazy(() => import('./CropOverlay'));

export function openCropOverlay(file: Entity): void {
  // Focus leaves whatever was focused behind the overlay.
  (document.activeElement as HTMLElement | null)?.blur?.();
  cropLayerStore.setState({ file });
  overlayStack.getState().incrementBlocker();
}

export function CropLayer() {
  const file = cropLayerStore((s) => s.file);
  if (!file) return null;
  return <Suspense fallback={null}><CropOverlay file={file} /></Suspense>;
}
