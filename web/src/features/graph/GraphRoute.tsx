// The graph page, loaded on demand (the 3D engine is large), with render
// errors kept inside it.
import { lazy, Suspense } from 'react';
import { ErrorBoundary } from '../../frame/ErrorBoundary';

const GraphViewPage = lazy(() => import('./GraphViewPage'));

const graphFallback = (_error: Error, reset: () => void) => (
  <div className="graph-center graph-message" role="alert">
    <p>The graph view crashed.</p>
    <button type="button" className="graph-text-button is-primary" onClick={reset}>Try again</button>
  </div>
);

export function GraphRoute() {
  return (
    <ErrorBoundary label="graph-view" fallback={graphFallback}>
      <Suspense fallback={<div className="graph-route-loading" role="status">Loading workspace graph...</div>}>
        <GraphViewPage />
      </Suspense>
    </ErrorBoundary>
  );
}
