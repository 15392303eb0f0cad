// The canvas route: one editor per canvas id, loaded on demand (the 3D
// engine is large), with render errors kept inside it.
import { lazy, Suspense } from 'react';
import { useParams } from 'react-router';
import { ErrorBoundary } from '../../app/ErrorBoundary';
import { canvasFallback } from '../../app/fallbacks';

const CanvasEditorPage = lazy(() => import('./CanvasEditorPage'));

export function CanvasRoute() {
  const { id = '' } = useParams();
  return (
    // opening another canvas resets a failed editor
    <ErrorBoundary label="canvas-editor" resetKey={id} fallback={canvasFallback}>
      <Suspense fallback={<div className="canvas-loading" role="status">Loading canvas...</div>}>
        <CanvasEditorPage canvasId={id} />
      </Suspense>
    </ErrorBoundary>
  );
}
