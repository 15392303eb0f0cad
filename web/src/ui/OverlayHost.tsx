// Draws the overlay stack: a dimmed layer, a close button and each overlay in a card.
import { useEffect, useRef } from 'react';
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
          <OverlayCard id={o.id}>{o.component}</OverlayCard>
        </div>
      ))}
    </div>
  );
}

// The dialog is named by its first heading, whatever the overlay renders.
function OverlayCard({ id, children }: { id: number; children: React.ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const heading = ref.current?.querySelector('h1, h2, h3');
    if (!heading || !ref.current) return;
    if (!heading.id) heading.id = `overlay-title-${id}`;
    ref.current.setAttribute('aria-labelledby', heading.id);
  });
  return (
    <div ref={ref} className="overlay-card" role="dialog" aria-modal="true">
      {children}
    </div>
  );
}
