// Draws the overlay stack: a dimmed layer, a close button and each overlay in a card.
import { useEffect } from 'react';
import { contextMenuStore } from '../stores/contextMenuStore';
import { overlayStack } from '../stores/overlayStack';

export function OverlayHost() {
  const overlays = overlayStack((s) => s.overlays);
  const pop = overlayStack((s) => s.pop);

  useEffect(() => {
    if (overlays.length === 0) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || contextMenuStore.getState().isOpen || e.defaultPrevented) return;
      pop();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [overlays.length, pop]);

  if (overlays.length === 0) return null;
  return (
    <div className="overlay-layer">
      <button type="button" className="overlay-close" aria-label="Close overlay" onClick={() => pop()}>
        ×
      </button>
      {overlays.map((o, i) => (
        <div key={o.id}>
          <div className="overlay-backdrop" onClick={i === overlays.length - 1 ? () => pop() : undefined} />
          <div className="overlay-card" role="dialog" aria-modal="true">
            {o.component}
          </div>
        </div>
      ))}
    </div>
  );
}
