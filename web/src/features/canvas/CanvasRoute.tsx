// The canvas route: one editor per canvas id, loaded on demand (the 3D
// engine is large), with render errors kept inside it.
import { lazy, Suspense } from 'react';
import { useParams } from 'react-router';
import { ErrorBoundary } from '../../frame/ErrorBoundary';
import { canvasFallback } from '../../frame/fallbacks';

const CanvasEditorPage = lazy(() => import('./CanvasEditorPage'));

/** The editor of one canvas in its own crash boundary; another canvas resets a failed editor. */
export function CanvasEditor({ canvasId }: { canvasId: string }) {
  return (
    <ErrorBoundary label="canvas-editor" resetKey={canvasId} fallback={canvasFallback}>
      <Suspense fallback={<div className="canvas-loading" role="status">Loading canvas...</div>}>
        <CanvasEditorPage canvasId={canvasId} />
      </Suspense>
    </ErrorBoundary>
  );
}

export function CanvasRoute() {
  const { id = '' } = useParams();
  return <CanvasEditor canvasId={id} />;
}
