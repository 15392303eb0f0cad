// React face of the document controller.
import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { logger } from '../../../libs/logger';
import { CanvasDocumentController } from './documentController';
import { registerCanvasFlush } from './writes';

export function useCanvasDocument(path: string | null, canvasId: string | null, workspaceId: string | null, watchFolder: string | null = null) {
  const controller = useMemo(() => (path ? new CanvasDocumentController({ path, canvasId, workspaceId, watchFolder }) : null), [path, canvasId, workspaceId, watchFolder]);
  const state = useSyncExternalStore(
    (f) => controller?.subscribe(f) ?? (() => undefined),
    () => controller?.snapshot ?? null,
  );
  useEffect(() => {
    if (!controller) return;
    void controller.load();
    const unregister = registerCanvasFlush(controller.flush);
    const flush = () => void controller.flush();
    const onVisibility = () => flush();
    window.addEventListener('blur', flush);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      unregister();
      window.removeEventListener('blur', flush);
      document.removeEventListener('visibilitychange', onVisibility);
      void controller.dispose().catch((error) => logger.error('[CANVAS] write on unmount failed', error));
    };
  }, [controller]);
  return { controller, state };
}
