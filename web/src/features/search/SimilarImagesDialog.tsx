// "Show similar": the images most like one image, by look or by meaning,
// in its folder or everywhere.
import { useEffect, useRef, useState } from 'react';
import { appNavigate } from '../../frame/appNavigate';
import { useAppStore } from '../../stores/appStore';
import { overlayStack } from '../../stores/overlayStack';
import { workspaceStore } from '../../stores/workspaceStore';
import { SegmentedControl, Tooltip } from '../../ui/controls';
import { IconButton } from '../../ui/IconButton';
import { ItemGrid } from '../grid';
import { useSemanticAvailability } from './semantic';
import { useSimilarImages, type SimilarMode } from './similar';
import './search.css';

export interface SimilarImagesDialogProps { imageId: string; workspaceId: string; workspacePath?: string; mode?: SimilarMode; onClose?: () => void }

export function SimilarImagesDialog({ imageId, workspaceId, mode: asked, onClose }: SimilarImagesDialogProps) {
  const close = onClose ?? (() => overlayStack.getState().pop());
  const remembered = useAppStore((s) => s.data.similarMode) === 'semantic' ? 'semantic' : 'visual';
  const scopeChoice = useAppStore((s) => s.data.similarScope) === 'folder' ? 'folder' : 'global';
  const setData = useAppStore((s) => s.setData);
  const [wanted, setWanted] = useState<SimilarMode>(asked === 'semantic' ? 'semantic' : asked ? 'visual' : remembered);
  const semantic = useSemanticAvailability(workspaceId);
  const mode: SimilarMode = semantic.available ? wanted : 'visual';
  const data = useSimilarImages({ imageId, workspaceId, mode, folderScoped: scopeChoice === 'folder' });
  const panel = useRef<HTMLDivElement>(null);
  const [scrollEl, setScrollEl] = useState<HTMLDivElement | null>(null);
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    panel.current?.querySelector<HTMLElement>('[role="radio"][aria-checked="true"], button')?.focus();
    const onKey = (e: KeyboardEvent) => { if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); close(); } };
    window.addEventListener('keydown', onKey, true);
    return () => { window.removeEventListener('keydown', onKey, true); if (before?.isConnected) before.focus(); };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const modeControl = (
    <SegmentedControl<SimilarMode> ariaLabel="Similar by" value={mode}
      onValueChange={(v) => { setWanted(v); setData('similarMode', v); }}
      options={[{ value: 'visual', label: 'Visual' }, { value: 'semantic', label: 'Meaning', disabled: !semantic.available }]} />
  );
  const empty = mode === 'semantic' ? 'No matches. Run the Auto Tagger to build the search index.' : 'No similar images found.';
  return (
    <div className="similar-wrap" data-testid="similar-dialog-wrap">
      <div className="search-overlay__backdrop" onPointerDown={close} aria-hidden="true" />
      <div ref={panel} className="similar-dialog" role="dialog" aria-modal="true" aria-label="Similar images" data-testid="similar-dialog">
        <div className="similar-dialog__head">
          <h2 className="similar-dialog__title">Similar images</h2>
          <IconButton icon="close" tooltip="Close" onClick={close} />
        </div>
        <div ref={setScrollEl} className="similar-dialog__body">
          {data.hasFeatures ? (
            <ItemGrid
              items={data.items}
              selectable={false}
              minColumnWidth={200}
              gap={4}
              buffer={200}
              cacheKey="similar-images"
              scrollElement={scrollEl}
              isLoading={data.isLoading}
              emptyMessage={empty}
              onItemClick={(_id, item) => {
                if (!item || item.type !== 'image') return;
                const e = item.data;
                const q = new URLSearchParams({ path: joinPath(String(e.path ?? '/'), String(e.name ?? '')), id: item.id, kind: 'file' });
                if (typeof e.rootId === 'string' && e.rootId) q.set('root', e.rootId);
                close();
                appNavigate('/?' + q.toString());
              }}
            />
          ) : (
            <div className="search-overlay__empty" data-testid="similar-no-features">Thumbnail not generated yet. Similar images will be available after indexing completes.</div>
          )}
        </div>
        <div className="similar-dialog__bar">
          {semantic.available ? modeControl : <Tooltip content="Run the Auto Tagger to index images first"><span tabIndex={0} className="similar-dialog__mode">{modeControl}</span></Tooltip>}
          <span className="search-overlay__divider" aria-hidden="true" />
          <SegmentedControl<'folder' | 'global'> ariaLabel="Scope" value={scopeChoice} onValueChange={(v) => setData('similarScope', v)}
            options={[{ value: 'folder', label: 'Folder' }, { value: 'global', label: 'All' }]} />
          <span className="search-overlay__divider" aria-hidden="true" />
          <span className="search-count" data-testid="similar-count">{data.isLoading ? '...' : `${data.count} ${data.count === 1 ? 'result' : 'results'}`}</span>
        </div>
      </div>
    </div>
  );
}

function joinPath(path: string, name: string): string {
  const base = path === '/' ? '' : path.replace(/\/+$/, '');
  return `${base}/${name}`;
}

/** Opens the dialog on the overlay stack. */
export function openSimilarImages(imageId: string, mode?: SimilarMode): void {
  const ws = workspaceStore.getState().workspace;
  if (!ws) return;
  overlayStack.getState().push(<SimilarImagesDialog imageId={imageId} workspaceId={ws.id} workspacePath={ws.rootPath} mode={mode} />);
}
