// The in-page preview: a layer over the grid that shows one image (or a
// group's members) fitted into the page, steps through the page's images and
// swallows the keys that would scroll the grid behind it.
import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useAppNavigation } from '../../frame/useAppNavigation';
import { getDbNative } from '../../libs/db/facade';
import { queryKeys } from '../../libs/db/queryKeys';
import type { Entity } from '../../libs/schema';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { overlayStack } from '../../stores/overlayStack';
import { previewStore } from '../../stores/previewStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { IconButton } from '../../ui/IconButton';
import { useKeyLayer } from '../../ui/keyLayer';
import { isTypingTarget } from '../../ui/typingTarget';
import { copyEntityToClipboard, openInNewWindow } from '../../shared/items/itemCommands';
import { promoteToFront } from '../../shared/items/groupSelection';
import { openImageMenu, popoutContext, toggleInLinkBasketOnContextMenu } from '../../shared/items/menus';
import { shellSlots } from '../../frame/slots';
import { adjustmentFilter, adjustmentTransform, parseAdjustments } from './adjustments';
import { contentListStore, stepFrom } from './contentList';
import { imageUrls, useFullResImage } from './ImagePage';

const SWALLOWED = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End', ' ']);

function useFile(id: string | null) {
  return useQuery({
    queryKey: queryKeys.fileById(id ?? ''),
    enabled: Boolean(id),
    queryFn: async () => (await (await getDbNative()).get.any(id!)) as Entity | null,
  });
}

/** Fits an image of w × h into the area, rounded and capped. */
export function fitInto(w: number, h: number, areaW: number, areaH: number): { width: number; height: number } {
  if (w <= 0 || h <= 0) return { width: areaW, height: areaH };
  const s = Math.min(areaW / w, areaH / h);
  return { width: Math.min(areaW, Math.round(w * s)), height: Math.min(areaH, Math.round(h * s)) };
}

export function PreviewOverlay({ directoryContext }: { directoryContext?: { id: string; name: string } | null }) {
  const previewId = previewStore((s) => s.previewId);
  const carousel = previewStore((s) => s.carousel);
  const workspace = workspaceStore((s) => s.workspace);
  const shownId = carousel ? carousel.ids[carousel.index] ?? null : previewId;
  const file = useFile(shownId);
  const entity = file.data ?? null;
  const nav = useAppNavigation();
  const area = useRef<HTMLDivElement>(null);
  const [box, setBox] = useState({ w: 800, h: 600 });
  useEffect(() => {
    const el = area.current;
    if (!el || typeof ResizeObserver === 'undefined') return undefined;
    const ro = new ResizeObserver(() => setBox({ w: el.clientWidth, h: el.clientHeight }));
    ro.observe(el);
    setBox({ w: el.clientWidth, h: el.clientHeight });
    return () => ro.disconnect();
  }, [shownId]);

  const urls = useMemo(() => (entity && workspace ? imageUrls(entity, workspace) : null), [entity, workspace]);
  const image = useFullResImage(urls?.thumb ?? null, urls?.full ?? '', 'Preview');
  const adjustments = parseAdjustments(entity?.imageAdjustments);
  const list = contentListStore((s) => s.entry?.contentIds);
  const canStep = carousel ? carousel.ids.length > 1 : Boolean(shownId && stepFrom(list, shownId, 1));

  const close = useCallback(() => {
    if (previewStore.getState().carousel) previewStore.getState().closeCarousel();
    else previewStore.getState().close();
  }, []);

  const step = useCallback((delta: 1 | -1) => {
    const s = previewStore.getState();
    if (s.carousel) { if (delta > 0) s.next(); else s.prev(); return; }
    if (!shownId) return;
    const next = stepFrom(contentListStore.getState().entry?.contentIds, shownId, delta);
    if (!next) return;
    void getDbNative().then((db) => db.get.any(next)).then((e) => {
      // An entry that no longer resolves to a file is skipped silently.
      if (!e || e.kind !== 'file') return;
      const p = previewStore.getState();
      p.close();
      p.open(e.id, String(e.path ?? '/'), String(e.name ?? ''), String(e.fileType ?? 'image'));
    }, () => undefined);
  }, [shownId]);

  const active = Boolean(shownId && workspace);
  const innermost = useKeyLayer(active);
  useEffect(() => {
    if (!active) return undefined;
    const onKey = (e: KeyboardEvent) => {
      const overlays = overlayStack.getState().overlays.length > 0;
      // Keys typed in the side panel's fields are the field's, Escape aside.
      if (e.key !== 'Escape' && isTypingTarget(e.target)) return;
      if (e.key === 'Escape') {
        // A layer opened over the preview (a field's suggestion list) closes first.
        if (overlays || contextMenuStore.getState().isOpen || !innermost()) return;
        e.preventDefault(); e.stopPropagation(); close();
      } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        if (overlays) return;
        e.preventDefault(); e.stopPropagation(); step(e.key === 'ArrowRight' ? 1 : -1);
      } else if (SWALLOWED.has(e.key)) {
        e.preventDefault(); e.stopPropagation();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [active, close, step, innermost]);

  // A new route query closes a single preview.
  const route = nav.route;
  const opened = useRef(route);
  useEffect(() => {
    if (opened.current !== route && !previewStore.getState().carousel) previewStore.getState().close();
    opened.current = route;
  }, [route]);

  if (!active) return null;
  const size = fitInto(Number(entity?.width ?? 0), Number(entity?.height ?? 0), box.w, box.h);
  const name = String(entity?.name ?? '');
  const openFull = () => {
    if (!entity) return;
    const c = previewStore.getState().carousel;
    if (c) {
      if (c.sourceContainerId) contentListStore.getState().setContentList(`group:${c.sourceContainerId}`, c.ids);
      previewStore.getState().closeCarousel();
    } else previewStore.getState().close();
    nav.navigateToFile(String(entity.path ?? '/'), name, entity.id, String(entity.fileType ?? 'image') === 'image' ? 'file' : String(entity.fileType), { rootId: entity.rootId ?? null });
  };
  return (
    <div className="preview-overlay" data-testid="preview-overlay" role="dialog" aria-modal="true" aria-label={name || 'Preview'}
      onDoubleClick={() => window.getSelection()?.removeAllRanges()}>
      <div className="preview-overlay__backdrop" onClick={close} aria-hidden />
      <div ref={area} className="preview-overlay__area" onClick={(e) => { if (e.target === e.currentTarget) close(); }}>
        {!image.ready && <div className="preview-overlay__cover" style={{ width: size.width, height: size.height }} aria-hidden />}
        {entity && (
          <img className="preview-overlay__img" src={image.src} alt={name} data-full={image.fullReady ? 'true' : 'false'} onLoad={image.onLoad} onError={image.onError}
            style={{ width: size.width, height: size.height, filter: adjustmentFilter(adjustments), transform: adjustmentTransform(adjustments) || undefined, visibility: image.ready ? 'visible' : 'hidden' }}
            onContextMenu={(e) => {
              e.preventDefault();
              if (toggleInLinkBasketOnContextMenu(e, entity.id, { thumbUrl: urls?.thumb ?? '', name, kind: 'image' })) return;
              openImageMenu(e, { entity, directoryContext: directoryContext ?? null, thumbUrl: urls?.thumb ?? '' });
            }} />
        )}
        {image.failed && <p className="preview-overlay__error" role="alert">Could not load {name}</p>}
      </div>
      {carousel && carousel.ids.length > 1 && <span className="preview-overlay__badge">{carousel.index + 1} / {carousel.ids.length}</span>}
      <div className="preview-overlay__toolbar" role="toolbar" aria-label="Preview tools">
        {canStep && <IconButton icon="chevronLeft" ariaLabel="Previous (left arrow)" tooltip="Previous (left arrow)" onClick={() => step(-1)} />}
        {canStep && <IconButton icon="chevronRight" ariaLabel="Next (right arrow)" tooltip="Next (right arrow)" onClick={() => step(1)} />}
        {carousel?.sourceContainerId && (
          <IconButton icon="bringFront" ariaLabel="Make front of group" tooltip={carousel.index === 0 ? 'Already front of group' : 'Make front of group'} disabled={carousel.index === 0}
            onClick={() => entity && void promoteToFront(carousel.sourceContainerId!, entity.id).catch(() => undefined)} />
        )}
        {!popoutContext.current && <IconButton icon="similar" ariaLabel="Find similar" tooltip="Find similar"
          onClick={() => { if (!entity) return; close(); shellSlots.getState().openSimilarImages?.(entity.id); }} />}
        <IconButton icon="clipboard" ariaLabel="Copy to clipboard" tooltip="Copy to clipboard" onClick={() => entity && void copyEntityToClipboard(entity.id)} />
        {!popoutContext.current && <IconButton icon="popout" ariaLabel="Open in new window" tooltip="Open in new window"
          onClick={() => entity && void openInNewWindow({ id: entity.id, kind: 'image', path: `${String(entity.path ?? '')}/${name}`, name })} />}
        {!popoutContext.current && <IconButton icon="expand" ariaLabel="Open full page" tooltip="Open full page" onClick={openFull} />}
        <IconButton icon="close" ariaLabel="Close (Esc)" tooltip="Close (Esc)" onClick={close} />
      </div>
    </div>
  );
}
