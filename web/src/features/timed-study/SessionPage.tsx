// The slideshow: one image at a time on black, its countdown along the bottom,
// and a toolbar that shows while the mouse moves.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { logger } from '../../libs/logger';
import type { Entity, Workspace } from '../../libs/schema';
import { normalizeWheel, wheelFactor } from '../../libs/wheel';
import { contextMenuStore } from '../../stores/contextMenuStore';
import { overlayStack } from '../../stores/overlayStack';
import { userStore } from '../../stores/userStore';
import { workspaceStore } from '../../stores/workspaceStore';
import { openConfirmDialog } from '../../ui/ConfirmDialog';
import { FButton } from '../../ui/controls';
import { FSlider } from '../../ui/FSlider';
import { IconButton } from '../../ui/IconButton';
import { MenuItem } from '../../frame/ContextMenuHost';
import { adjustmentFilter, adjustmentTransform, DEFAULT_ADJUSTMENTS, type ImageAdjustmentValues } from '../viewer';
import { ImageAdjustments } from '../viewer';
import { imageUrls, RETRY_LIMIT, retryDelay, withRetry } from '../viewer';
import { RESET_VIEW, setZoom, zoomAt, zoomBy, type View } from '../viewer';
import { startCountdown } from './countdown';
import { requestStop, skipChoice, timedStudyStore } from './store';
import { isTypingTarget } from '../../ui/typingTarget';

export const STUDY_MAX_ZOOM = 5;
export const TOOLBAR_HIDE_MS = 2500;
const MORE_MENU = 'timed-study-more';
const ADJUST_MENU = 'timed-study-adjustments';

export function confirmStop(): void {
  requestStop(timedStudyStore, (onConfirm, onCancel) => {
    openConfirmDialog({ title: 'End Session?', description: 'Your progress will be shown in the session summary.', confirmLabel: 'End Session', onConfirm, onCancel });
  });
}

export function SessionPage() {
  const workspace = workspaceStore((s) => s.workspace);
  const images = timedStudyStore((s) => s.sessionImages);
  const index = timedStudyStore((s) => s.currentIndex);
  const generation = timedStudyStore((s) => s.skipGeneration);
  const paused = timedStudyStore((s) => s.isPaused);
  const phase = timedStudyStore((s) => s.phase);
  const current = images[index] ?? null;
  const next = images[index + 1] ?? null;

  // The countdown runs while the slideshow runs.
  useEffect(() => (phase === 'session' && !paused ? startCountdown(timedStudyStore) : undefined), [phase, paused]);

  // An image that cannot be read is skipped, not left as a black screen.
  const onFailed = useCallback((name: string) => {
    logger.warn(`[TimedStudy] Skipping ${name}: it could not be loaded`);
    timedStudyStore.getState().skipCurrent();
  }, []);

  // The next image's file, and the one a skip would show, are fetched and decoded ahead.
  const pool = timedStudyStore((s) => s.allDirectoryImages);
  const seenIds = timedStudyStore((s) => s.seenIds);
  const skipRoll = timedStudyStore((s) => s.skipRoll);
  const skipTo = useMemo(() => skipChoice({ sessionImages: images, allDirectoryImages: pool, currentIndex: index, seenIds, skipRoll }).pick,
    [images, pool, index, seenIds, skipRoll]);
  useWarm(next, workspace);
  useWarm(skipTo, workspace);

  const [view, setView] = useState<View>(RESET_VIEW);
  useEffect(() => setView(RESET_VIEW), [index]);
  const [adjust, setAdjust] = useState<ImageAdjustmentValues>({ ...DEFAULT_ADJUSTMENTS });
  const [timerShown, setTimerShown] = useState(true);

  // The toolbar: shown on a move, hidden 2500 ms after the last one or when the mouse leaves.
  const [toolbar, setToolbar] = useState(false);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const menuOpen = contextMenuStore((s) => s.isOpen && typeof s.menuId === 'string' && s.menuId.startsWith('timed-study'));
  const poke = useCallback(() => {
    setToolbar(true);
    if (hideTimer.current) clearTimeout(hideTimer.current);
    hideTimer.current = setTimeout(() => setToolbar(false), TOOLBAR_HIDE_MS);
  }, []);
  const leave = useCallback(() => {
    if (hideTimer.current) clearTimeout(hideTimer.current);
    setToolbar(false);
  }, []);
  useEffect(() => () => { if (hideTimer.current) clearTimeout(hideTimer.current); }, []);

  const zoomIn = useCallback(() => setView((v) => zoomBy(v, 0.5, STUDY_MAX_ZOOM)), []);
  const zoomOut = useCallback(() => setView((v) => zoomBy(v, -0.5, STUDY_MAX_ZOOM)), []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
      const t = e.target as HTMLElement | null;
      if (isTypingTarget(t)) return;
      const os = overlayStack.getState();
      if (os.overlays.length > 0 || os.blockerCount > 0 || contextMenuStore.getState().isOpen) return;
      const onSlider = t?.getAttribute('role') === 'slider';
      switch (e.key) {
        case ' ':
          e.preventDefault();
          timedStudyStore.getState().togglePause();
          break;
        case 'ArrowRight':
          if (onSlider) return;
          e.preventDefault();
          timedStudyStore.getState().skipCurrent();
          break;
        case 'ArrowUp':
          if (onSlider) return;
          e.preventDefault();
          zoomIn();
          break;
        case 'ArrowDown':
          if (onSlider) return;
          e.preventDefault();
          zoomOut();
          break;
        case 'Escape':
          e.preventDefault();
          confirmStop();
          break;
        default:
      }
    };
    // Space is the pause key even on a focused button: the button must not take it too.
    const onKeyUp = (e: KeyboardEvent) => { if (e.key === ' ' && (e.target as HTMLElement | null)?.tagName === 'BUTTON' && overlayStack.getState().overlays.length === 0) e.preventDefault(); };
    window.addEventListener('keydown', onKey);
    window.addEventListener('keyup', onKeyUp);
    return () => { window.removeEventListener('keydown', onKey); window.removeEventListener('keyup', onKeyUp); };
  }, [zoomIn, zoomOut]);

  // The wheel zooms at the pointer.
  const stage = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = stage.current;
    if (!el) return undefined;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const r = el.getBoundingClientRect();
      const dy = normalizeWheel(e, wheelFactor(userStore.getState().user?.preferences)).y;
      setView((v) => zoomAt(v, -0.002 * dy, e.clientX - (r.left + r.width / 2), e.clientY - (r.top + r.height / 2), STUDY_MAX_ZOOM));
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);
  const drag = useRef<{ x: number; y: number; vx: number; vy: number } | null>(null);
  const onPointerDown = (e: ReactPointerEvent) => {
    if (e.button !== 0 || view.zoom <= 1 || (e.target as HTMLElement).closest('.timed-study__toolbar')) return;
    e.preventDefault();
    drag.current = { x: e.clientX, y: e.clientY, vx: view.x, vy: view.y };
    (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
  };
  const onPointerMove = (e: ReactPointerEvent) => {
    poke();
    const d = drag.current;
    if (d) setView((v) => ({ ...v, x: d.vx + e.clientX - d.x, y: d.vy + e.clientY - d.y }));
  };
  const endDrag = () => { drag.current = null; };

  const openMore = (ev: React.MouseEvent<HTMLButtonElement>) => {
    const cm = contextMenuStore.getState();
    if (cm.isOpen && cm.menuId === MORE_MENU) { cm.closeMenu(); return; }
    const r = ev.currentTarget.getBoundingClientRect();
    cm.openMenu(
      <div className="timed-study__menu" role="menu" aria-label="More options">
        <MenuItem text={timerShown ? 'Hide timer' : 'Show timer'} onSelect={() => setTimerShown((v) => !v)} />
        <MenuItem text="Adjust filters" onSelect={() => {
          // No file id: the filters last only until this study ends.
          contextMenuStore.getState().openMenu(<ImageAdjustments initial={adjust} onChange={setAdjust} />, r.left, r.top - 8, ADJUST_MENU);
        }} />
      </div>,
      r.left, r.top - 8, MORE_MENU,
    );
  };

  const count = images.length;
  const zoomPct = Math.round(view.zoom * 100);
  const transform = `translate(${view.x}px, ${view.y}px) scale(${view.zoom}) ${adjustmentTransform(adjust)}`.trim();
  const shown = toolbar || menuOpen;
  return (
    <div className="timed-study__session" data-testid="timed-study-session" onPointerMove={onPointerMove} onPointerLeave={leave}>
      <div ref={stage} className={`timed-study__stage${view.zoom > 1 ? ' is-pannable' : ''}`} data-testid="timed-study-stage"
        onPointerDown={onPointerDown} onPointerUp={endDrag} onPointerCancel={endDrag}>
        {current && workspace && (
          <StudyImage key={`${index}:${generation}`} entity={current} workspace={workspace} transform={transform} filter={adjustmentFilter(adjust)} onFailed={onFailed} />
        )}
      </div>
      {timerShown && <Progress />}
      <div className={`timed-study__toolbar${shown ? ' is-shown' : ''}`} role="toolbar" aria-label="Session controls" data-testid="timed-study-toolbar"
        onFocus={poke}>
        <span className="timed-study__position" data-testid="timed-study-position">{Math.min(index + 1, count)} / {count}</span>
        <IconButton icon={paused ? 'play' : 'pause'} ariaLabel={paused ? 'Resume (Space)' : 'Pause (Space)'} tooltip={paused ? 'Resume (Space)' : 'Pause (Space)'} tooltipAnchor="top"
          onClick={() => timedStudyStore.getState().togglePause()} />
        <IconButton icon="skipForward" ariaLabel="Skip (→)" tooltip="Skip (→)" tooltipAnchor="top" onClick={() => timedStudyStore.getState().skipCurrent()} />
        <span className="timed-study__divider" aria-hidden="true" />
        <IconButton icon="zoomOut" ariaLabel="Zoom out (↓)" tooltip="Zoom out (↓)" tooltipAnchor="top" onClick={zoomOut} />
        <div className="timed-study__zoom">
          <FSlider value={zoomPct} min={10} max={500} step={10} ariaLabel="Zoom" onValueChange={(v) => setView((cur) => setZoom(cur, v / 100, STUDY_MAX_ZOOM))} />
          <span className="timed-study__zoom-value" data-testid="timed-study-zoom">{zoomPct}%</span>
        </div>
        <IconButton icon="zoomIn" ariaLabel="Zoom in (↑)" tooltip="Zoom in (↑)" tooltipAnchor="top" onClick={zoomIn} />
        <IconButton icon="refresh" ariaLabel="Reset zoom" tooltip="Reset zoom" tooltipAnchor="top" onClick={() => setView(RESET_VIEW)} />
        <IconButton icon="moreHorizontal" ariaLabel="More options" tooltip="More options" tooltipAnchor="top" onClick={openMore} />
        <span className="timed-study__divider" aria-hidden="true" />
        <FButton size="sm" variant="outline" className="timed-study__stop" text="Stop" onClick={confirmStop} />
      </div>
    </div>
  );
}

// Files decoded ahead and still held: a slide of one starts on the file itself,
// shown, without a second decode and load of its own.
const decodedAhead = new Set<string>();

/** Keeps one image's file fetched and decoded while it is the one coming. */
function useWarm(entity: Entity | null, workspace: Workspace | null | undefined): void {
  const held = useRef<HTMLImageElement | null>(null);
  useEffect(() => {
    if (!entity || !workspace) return;
    const url = imageUrls(entity, workspace).full;
    let live = true;
    const img = new Image();
    img.decoding = 'async';
    img.src = url;
    img.decode().then(() => { if (live) decodedAhead.add(url); }, () => undefined);
    held.current = img;
    // Let go after the render that may start on it (cleanups run at commit, after render).
    return () => { live = false; decodedAhead.delete(url); };
  }, [entity, workspace]);
}


/** The thumbnail (when there is one) until the full file is fetched and decoded
 * off the element, then the file; five retries with growing waits. */
function useStudyImage(thumb: string | null, full: string) {
  const [ahead] = useState(() => decodedAhead.has(full));
  const [src, setSrc] = useState(ahead ? full : thumb ?? full);
  const [isFull, setFull] = useState(ahead);
  const [shown, setShown] = useState(ahead);
  const [failed, setFailed] = useState(false);
  // Started at commit, not after the next paint: a step should not wait a frame for its fetch.
  useLayoutEffect(() => {
    if (ahead) return undefined;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const load = (attempt: number) => {
      const img = new Image();
      img.decoding = 'async';
      img.src = withRetry(full, attempt);
      img.decode().then(() => {
        if (!live) return;
        setSrc(img.src);
        setFull(true);
      }, () => {
        if (!live) return;
        if (attempt >= RETRY_LIMIT) { logger.error(`[TimedStudy] Image load failed after ${RETRY_LIMIT} attempts`); setFailed(true); return; }
        timer = setTimeout(() => load(attempt + 1), retryDelay(attempt + 1));
      });
    };
    load(0);
    return () => { live = false; if (timer) clearTimeout(timer); };
  }, [full, ahead]);
  return {
    src, full: isFull, shown, failed,
    onLoad: () => setShown(true),
    // A missing thumbnail gives way to the file.
    onThumbError: () => setSrc((s) => (s === thumb && thumb !== null ? full : s)),
  };
}

/** One slide: a fresh loader per image, so a failure belongs to the image it is reported for. */
function StudyImage({ entity, workspace, transform, filter, onFailed }: {
  entity: Entity; workspace: Workspace; transform: string; filter: string; onFailed: (name: string) => void;
}) {
  const urls = useMemo(() => imageUrls(entity, workspace), [entity, workspace]);
  const image = useStudyImage(urls.thumb, urls.full);
  const name = String(entity.name ?? entity.id);
  const reported = useRef(false);
  useEffect(() => {
    if (!image.failed || reported.current) return;
    reported.current = true;
    onFailed(name);
  }, [image.failed, name, onFailed]);
  if (image.failed) return <p className="timed-study__failed">Could not load {name}</p>;
  return (
    <img className="timed-study__image" data-testid="timed-study-image" data-id={entity.id} data-full={image.full ? 'true' : 'false'}
      src={image.src} alt={String(entity.name ?? '')} draggable={false} decoding="sync" onLoad={image.onLoad} onError={image.onThumbError}
      style={{ transform, filter, visibility: image.shown ? 'visible' : 'hidden' }} />
  );
}

/** The remaining fraction of the image's time; only this re-renders every frame. */
function Progress() {
  const left = timedStudyStore((s) => s.timeRemaining);
  const total = timedStudyStore((s) => s.durationSeconds * 1000);
  const fraction = total > 0 ? Math.max(0, Math.min(1, left / total)) : 0;
  return <div className="timed-study__progress" data-testid="timed-study-progress" style={{ width: `${fraction * 100}%` }} />;
}
