// What the file-browser route shows for a file: the canvas editor or the
// image page, each inside its own crash boundary, or a notice while the item
// is open in its own window.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState, type ReactNode } from 'react';
import { ErrorBoundary } from '../frame/ErrorBoundary';
import { imageFallback } from '../frame/fallbacks';
import { getWindowByLabel, viewerLabel } from '../platform/window';
import { FButton } from '../ui/controls';
import { closePopoutToEditHere } from '../shared/popout/registry';
import { CanvasEditor } from '../features/canvas';
import { workspaceStore } from '../stores/workspaceStore';
import { ImagePage, imageRecordKey } from '../features/viewer';

function usePopoutOpen(id: string | null) {
  return useQuery({
    queryKey: ['popout-open', id],
    enabled: Boolean(id),
    staleTime: 0,
    queryFn: async () => {
      try { return Boolean(await getWindowByLabel(viewerLabel(id!))); } catch { return false; }
    },
  });
}

function SeparateWindowNotice({ id, kind, onEditHere }: { id: string; kind: 'canvas' | 'image'; onEditHere: () => void }) {
  const [closing, setClosing] = useState(false);
  return (
    <div className="stack page-pad" data-testid="separate-window-notice">
      <h2>Open in a separate window</h2>
      <p className="muted">This {kind} is being viewed in its own window. Editing here is paused so you don't change it in two places at once.</p>
      <div className="form-buttons">
        <FButton variant="outline" text={closing ? 'Closing the window...' : 'Edit here'} disabled={closing} onClick={async () => {
          setClosing(true);
          await closePopoutToEditHere(id);
          setClosing(false);
          onEditHere();
        }} />
        <FButton variant="primary" text="Focus window" onClick={async () => { await (await getWindowByLabel(viewerLabel(id)))?.setFocus(); }} />
      </div>
    </div>
  );
}

export function FileRoute({ id, kind, path, rootId, notFound }: { id: string | null; kind: string | null; path: string; rootId: string | null; notFound?: ReactNode }) {
  const popout = usePopoutOpen(id);
  const qc = useQueryClient();
  const workspaceId = workspaceStore((s) => s.workspace?.id);
  const isCanvas = kind === 'canvas';
  if (id && popout.data) return <SeparateWindowNotice id={id} kind={isCanvas ? 'canvas' : 'image'} onEditHere={() => void popout.refetch()} />;
  if (isCanvas && id) return <CanvasEditor canvasId={id} />;
  return (
    <ErrorBoundary label="image-page" resetKey={id ?? path}
      fallback={imageFallback(() => qc.removeQueries({ queryKey: imageRecordKey(id, path, rootId, workspaceId), exact: true }))}>
      <ImagePage id={id} path={path} rootId={rootId} notFound={notFound} />
    </ErrorBoundary>
  );
}
