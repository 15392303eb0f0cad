// "Show in graph view" in the item menus opens the graph overlay, loaded on
// demand (the 3D engine is large).
import { lazy, Suspense } from 'react';
import { overlayStack } from '../../stores/overlayStack';
import { fillSlot } from '../../frame/slots';

const GraphViewOverlay = lazy(() => import('./GraphViewOverlay'));

fillSlot('openGraphOverlay', (focalId) => {
  overlayStack.getState().push(
    <Suspense fallback={<div className="graph-overlay-loading" role="status">Loading neighborhood...</div>}>
      <GraphViewOverlay focalId={focalId} />
    </Suspense>,
  );
});
