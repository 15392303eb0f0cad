// A layer that answers Escape while it is open (a suggestion list, the
// preview): it joins the overlay stack's key layers, and Escape is its to
// take only while no layer opened after it is still open.
import { useCallback, useLayoutEffect, useRef } from 'react';
import { isInnermostKeyLayer, overlayStack } from '../stores/overlayStack';

/** While `open`, a key layer; the function says whether it is the innermost. */
export function useKeyLayer(open: boolean): () => boolean {
  const id = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (!open) return undefined;
    const mine = overlayStack.getState().openKeyLayer();
    id.current = mine;
    return () => {
      overlayStack.getState().closeKeyLayer(mine);
      if (id.current === mine) id.current = null;
    };
  }, [open]);
  return useCallback(() => isInnermostKeyLayer(id.current), []);
}
