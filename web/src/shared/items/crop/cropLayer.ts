// Which image the crop overlay shows, if any.
import { create } from 'zustand';
import type { Entity } from '../../../libs/schema';
import { overlayStack } from '../../../stores/overlayStack';

export const cropLayerStore = create<{ file: Entity | null }>(() => ({ file: null }));

export function closeCropOverlay(): void {
  if (!cropLayerStore.getState().file) return;
  cropLayerStore.setState({ file: null });
  overlayStack.getState().decrementBlocker();
}
