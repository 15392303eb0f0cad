// The crop overlay: the picture fitted beside a 280 px side panel, a frame
// with eight handles, aspect presets, pixel fields, zoom and pan, and the
// two ways to save.
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useAppNavigation } from '../../../app/useAppNavigation';
import { joinPath } from '../../../libs/db/paths';
import { logger } from '../../../libs/logger';
import { originalFileUrl } from '../../../libs/roots';
import type { Entity } from '../../../libs/schema';
import { normalizeWheel, wheelFactor } from '../../../libs/wheel';
import { selectionStore } from '../../../stores/selectionStore';
import { userStore } from '../../../stores/userStore';
import { workspaceStore } from '../../../stores/workspaceStore';
import { FButton, SegmentedControl, Tooltip } from '../../../ui/controls';
import { FSlider } from '../../../ui/FSlider';
import { FSwitch } from '../../../ui/FSwitch';
import { IconButton } from '../../../ui/IconButton';
import { toast } from '../../../ui/toast';
import { useFocusTrap } from '../dialogs';
import { closeCropOverlay } from './cropLayer';
import {
  applyNumeric, applyPreset, aspectReadout, clampZoom, coversWholeImage, estimatedSize, INITIAL_RECT, MAX_ZOOM, MIN_ZOOM, moveRect,
  normalize, panLimit, PRESETS, presetActive, resizeRect, type AspectLock, type CropRect, type Handle,
} from './cropModel';
import { entityRootPath, offerReplaceUndo, replaceWithCrop, saveCropAsNew } from './cropSave';
import { isTypingTarget } from '../../../ui/typingTarget';
import './crop.css';

const SIDE_PANEL = 280;
const HANDLES: Array<{ h: Handle; cursor: string }> = [
  { h: 'tl', cursor: 'nwse-resize' }, { h: 'tr', cursor: 'nesw-resize' }, { h: 'bl', cursor: 'nesw-resize' }, { h: 'br', cursor: 'nwse-resize' },
  { h: 't', cursor: 'ns-resize' }, { h: 'b', cursor: 'ns-resize' }, { h: 'l', cursor: 'ew-resize' }, { h: 'r', cursor: 'ew-resize' },
];

function useArea() {
  const [size, setSize] = useState({ w: window.innerWidth * 0.95 - SIDE_PANEL, h: window.innerHeight * 0.95 });
  useEffect(() => {
    const on = () => setSize({ w: window.innerWidth * 0.95 - SIDE_PANEL, h: window.innerHeight * 0.95 });
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return size;
}

function NumberField({ label, value, max, onCommit }: { label: string; value: number; max: number; onCommit: (v: number) => void }) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const commit = () => {
    const n = Number(text);
    if (!Number.isFinite(n) || text.trim() === '') { setText(String(value)); return; }
    onCommit(Math.min(max, Math.max(0, n)));
  };
  const scrub = useRef<{ x: number; v: number; started: boolean } | null>(null);
  return (
    <label className="crop-field">
      <span className="crop-field__label"
        onPointerDown={(e) => { scrub.current = { x: e.clientX, v: value, started: false }; (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId); }}
        onPointerMove={(e) => {
          const s = scrub.current;
          if (!s) return;
          const dx = e.clientX - s.x;
          if (!s.started && Math.abs(dx) < 3) return;
          s.started = true;
          const stepSize = e.shiftKey ? 10 : e.altKey ? 0.1 : 1;
          onCommit(Math.min(max, Math.max(0, Math.round(s.v + dx * stepSize))));
        }}
        onPointerUp={() => { scrub.current = null; }}>{label}</span>
      <input className="crop-field__input" inputMode="numeric" aria-label={label} value={text} onFocus={(e) => e.currentTarget.select()}
        onChange={(e) => setText(e.target.value)} onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') { e.preventDefault(); commit(); e.currentTarget.blur(); }
          if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
            e.preventDefault();
            const d = (e.key === 'ArrowUp' ? 1 : -1) * (e.shiftKey ? 10 : 1);
            onCommit(Math.min(max, Math.max(0, value + d)));
          }
        }} />
    </label>
  );
}

export default function CropOverlay({ file }: { file: Entity }) {
  const workspace = workspaceStore((s) => s.workspace)!;
  const pipelineActive = workspaceStore((s) => s.pipelineActive);
  const nav = useAppNavigation();
  const root = entityRootPath(workspace, file);
  const url = originalFileUrl(root, String(file.path ?? '/'), String(file.name ?? ''), file.updatedAt as string | undefined);
  const [state, setState] = useState<'loading' | 'ready' | 'error'>('loading');
  const [natural, setNatural] = useState({ w: 0, h: 0 });
  const srcW = (typeof file.width === 'number' && file.width > 0 ? file.width : natural.w) || 1;
  const srcH = (typeof file.height === 'number' && file.height > 0 ? file.height : natural.h) || 1;
  const [rect, setRect] = useState<CropRect>(INITIAL_RECT);
  const [lock, setLock] = useState<AspectLock>('free');
  const [zoom, setZoomState] = useState(1);
  const [pan, setPan] = useState({ x: 0, y: 0 });
  const [mode, setMode] = useState<'new' | 'replace'>('new');
  const [keepMeta, setKeepMeta] = useState(true);
  const [saving, setSaving] = useState(false);
  const [spaceDown, setSpaceDown] = useState(false);
  const area = useArea();
  const fit = Math.min(area.w / srcW, area.h / srcH);
  const fw = srcW * fit;
  const fh = srcH * fit;
  const panel = useRef<HTMLDivElement>(null);
  useFocusTrap(panel);

  const clampPan = (p: { x: number; y: number }, z: number) => {
    const lx = panLimit(fw, z, area.w);
    const ly = panLimit(fh, z, area.h);
    return { x: Math.max(-lx, Math.min(lx, p.x)), y: Math.max(-ly, Math.min(ly, p.y)) };
  };
  const setZoom = (z: number) => {
    const next = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));
    setZoomState(next);
    setPan((p) => (next === 1 ? { x: 0, y: 0 } : clampPan(p, next)));
  };

  const close = () => { if (!saving) closeCropOverlay(); };

  const blocked = state === 'error' ? 'Source unavailable' : state === 'loading' ? 'Image is still loading'
    : pipelineActive ? 'Workspace is processing — try again in a moment' : coversWholeImage(rect) ? 'Drag to set a crop region' : null;

  // The overlay sits above the overlay stack, so its one confirmation is drawn inside it.
  const [confirming, setConfirming] = useState(false);
  const save = async (confirmed = false) => {
    if (blocked || saving) return;
    if (mode === 'replace' && !keepMeta && !confirmed) { setConfirming(true); return; }
    setConfirming(false);
    setSaving(true);
    try {
      if (mode === 'new') {
        const out = await saveCropAsNew({ source: file, workspace, rect, transferMetadata: keepMeta });
        toast.success(`Cropped saved as "${out.newName}"`);
        selectionStore.getState().clear();
        closeCropOverlay();
        nav.navigateToFile(String(file.path ?? '/'), out.newName, out.newId, 'file', { rootId: file.rootId ?? null });
      } else {
        const { undoBackupPath } = await replaceWithCrop({ source: file, workspace, rect, keepMetadata: keepMeta });
        offerReplaceUndo(file, workspace, undoBackupPath);
        closeCropOverlay();
      }
    } catch (error) {
      logger.error(mode === 'new' ? '[CROP] save-as-new failed' : '[CROP] replace failed', error);
      toast.error(error instanceof Error && error.message ? error.message : typeof error === 'string' && error ? error : 'Crop failed — please retry');
      setSaving(false);
    }
  };
  const saveRef = useRef(save);
  saveRef.current = save;

  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      if (confirming) {
        if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); setConfirming(false); }
        return;
      }
      if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); close(); return; }
      if (isTypingTarget(e.target)) return;
      if (e.code === 'Space') { e.preventDefault(); if (!e.repeat) setSpaceDown(true); return; }
      if (e.key === 'Enter' && !(e.target instanceof HTMLButtonElement)) { e.preventDefault(); void saveRef.current(); }
    };
    const up = (e: KeyboardEvent) => { if (e.code === 'Space') setSpaceDown(false); };
    const leave = () => setSpaceDown(false);
    window.addEventListener('keydown', down, true);
    window.addEventListener('keyup', up, true);
    window.addEventListener('blur', leave);
    return () => { window.removeEventListener('keydown', down, true); window.removeEventListener('keyup', up, true); window.removeEventListener('blur', leave); };
  });

  // ---- pointer work on the frame and the background
  const gesture = useRef<{ kind: 'move' | 'resize' | 'pan'; handle?: Handle; x: number; y: number; start: CropRect; pan: { x: number; y: number } } | null>(null);
  const begin = (e: ReactPointerEvent, kind: 'move' | 'resize' | 'pan', handle?: Handle) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    if (kind !== 'pan' && spaceDown && zoom > 1) kind = 'pan';
    if (kind === 'pan' && zoom <= 1) return;
    gesture.current = { kind, ...(handle ? { handle } : {}), x: e.clientX, y: e.clientY, start: rect, pan };
    (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
  };
  const move = (e: ReactPointerEvent) => {
    const g = gesture.current;
    if (!g) return;
    const sx = e.clientX - g.x;
    const sy = e.clientY - g.y;
    if (g.kind === 'pan') { setPan(clampPan({ x: g.pan.x + sx, y: g.pan.y + sy }, zoom)); return; }
    const dx = sx / (fw * zoom);
    const dy = sy / (fh * zoom);
    setRect(g.kind === 'move' ? moveRect(g.start, dx, dy) : resizeRect(g.start, g.handle!, dx, dy, lock, srcW, srcH, sx, sy));
  };
  const end = () => { gesture.current = null; };

  const onWheel = (e: React.WheelEvent) => {
    if (!(e.ctrlKey || e.metaKey)) return;
    const dy = normalizeWheel(e, wheelFactor(userStore.getState().user?.preferences)).y;
    setZoom(zoom * Math.exp(-0.0015 * dy));
  };

  const px = useMemo(() => ({ W: Math.round(rect.wPct * srcW), H: Math.round(rect.hPct * srcH), X: Math.round(rect.xPct * srcW), Y: Math.round(rect.yPct * srcH) }), [rect, srcW, srcH]);
  const numeric = (field: 'W' | 'H' | 'X' | 'Y', v: number) => setRect(applyNumeric(rect, field, v, lock, srcW, srcH));
  const preset = (label: string) => {
    const p = PRESETS.find((x) => x.label === label)!;
    const ratio = p.ratio(srcW, srcH);
    setLock(ratio);
    if (ratio !== 'free') setRect((r) => applyPreset(r, ratio, srcW, srcH));
  };

  return (
    <div className="crop-overlay" data-testid="crop-overlay" role="dialog" aria-modal="true" aria-label={`Crop ${String(file.name ?? '')}`}>
      <div className="crop-work" style={{ width: area.w, height: area.h }} onPointerDown={(e) => begin(e, 'pan')} onPointerMove={move} onPointerUp={end} onPointerCancel={end} onWheel={onWheel}>
        {state === 'loading' && <div className="crop-status" role="status"><span className="spinner" style={{ width: 24, height: 24 }} /></div>}
        {state === 'error' && <div className="crop-status" role="alert">Source file is unavailable. Try resyncing.</div>}
        <div className="crop-stage" style={{ width: fw, height: fh, transform: `translate(${pan.x}px, ${pan.y}px) scale(${zoom})`, visibility: state === 'ready' ? 'visible' : 'hidden' }}>
          <img className="crop-img" src={url} alt="" draggable={false}
            onLoad={(e) => { setNatural({ w: e.currentTarget.naturalWidth, h: e.currentTarget.naturalHeight }); setState('ready'); }}
            onError={() => setState('error')} />
          <div className="crop-shade" style={{ clipPath: `polygon(0 0, 100% 0, 100% 100%, 0 100%, 0 0, ${rect.xPct * 100}% ${rect.yPct * 100}%, ${rect.xPct * 100}% ${(rect.yPct + rect.hPct) * 100}%, ${(rect.xPct + rect.wPct) * 100}% ${(rect.yPct + rect.hPct) * 100}%, ${(rect.xPct + rect.wPct) * 100}% ${rect.yPct * 100}%, ${rect.xPct * 100}% ${rect.yPct * 100}%)` }} />
          <div className="crop-frame" data-testid="crop-frame"
            style={{ left: `${rect.xPct * 100}%`, top: `${rect.yPct * 100}%`, width: `${rect.wPct * 100}%`, height: `${rect.hPct * 100}%` }}
            onPointerDown={(e) => begin(e, 'move')}>
            <span className="crop-thirds" aria-hidden />
            {HANDLES.map(({ h, cursor }) => {
              const disabled = lock !== 'free' && h.length === 1;
              return <span key={h} className={`crop-handle crop-handle--${h}${disabled ? ' is-disabled' : ''}`} data-handle={h}
                style={{ cursor: disabled ? 'not-allowed' : cursor }} onPointerDown={(e) => { if (!disabled) begin(e, 'resize', h); else e.stopPropagation(); }} />;
            })}
          </div>
        </div>
      </div>
      <div ref={panel} className="crop-panel">
        <div className="crop-panel__head">
          <h2 className="crop-title ellipsis" title={String(file.name ?? '')}>Crop</h2>
          <IconButton icon="close" ariaLabel="Close" tooltip="Close" onClick={close} disabled={saving} />
        </div>
        <div className="crop-presets" role="group" aria-label="Aspect ratio">
          {PRESETS.map((p) => (
            <button key={p.label} type="button" className={`crop-chip${presetActive(p.label, lock, srcW, srcH) ? ' is-on' : ''}`}
              aria-pressed={presetActive(p.label, lock, srcW, srcH)} onClick={() => preset(p.label)}>{p.label}</button>
          ))}
        </div>
        <div className="crop-fields">
          <NumberField label="W" value={px.W} max={srcW} onCommit={(v) => numeric('W', v)} />
          <NumberField label="H" value={px.H} max={srcH} onCommit={(v) => numeric('H', v)} />
          <NumberField label="X" value={px.X} max={srcW} onCommit={(v) => numeric('X', v)} />
          <NumberField label="Y" value={px.Y} max={srcH} onCommit={(v) => numeric('Y', v)} />
        </div>
        <p className="crop-readout">Aspect {aspectReadout(rect, lock, srcW, srcH)}</p>
        <p className="crop-readout">Estimated size {estimatedSize(typeof file.sizeInBytes === 'number' ? file.sizeInBytes : null, rect)}</p>
        <div className="crop-zoom">
          <IconButton icon="zoomOut" ariaLabel="Zoom out" tooltip="Zoom out" onClick={() => setZoom(zoom / 1.5)} />
          <FSlider value={zoom} min={MIN_ZOOM} max={MAX_ZOOM} step={0.1} ariaLabel="Zoom" onValueChange={(v) => setZoom(clampZoom(v))} />
          <IconButton icon="zoomIn" ariaLabel="Zoom in" tooltip="Zoom in" onClick={() => setZoom(zoom * 1.5)} />
          <FButton size="sm" variant="outline" text="1×" aria-label="Reset zoom" onClick={() => { setZoomState(1); setPan({ x: 0, y: 0 }); }} />
          <span className="crop-readout">{zoom.toFixed(1)}×</span>
          <IconButton icon="info" ariaLabel="Hold Space to pan · Hold Ctrl + scroll to zoom" tooltip="Hold Space to pan · Hold Ctrl + scroll to zoom" />
        </div>
        <FButton size="sm" variant="outline" text="Reset crop region" onClick={() => { setRect(normalize(INITIAL_RECT, srcW, srcH)); setZoomState(1); setPan({ x: 0, y: 0 }); }} />
        <SegmentedControl<'new' | 'replace'> value={mode} onValueChange={setMode} ariaLabel="Output"
          options={[{ value: 'new', label: 'Save as new' }, { value: 'replace', label: 'Replace' }]} />
        <div className="crop-switch">
          <span>{mode === 'new' ? 'Copy metadata to new image' : 'Keep existing metadata'}</span>
          <FSwitch checked={keepMeta} onCheckedChange={setKeepMeta} ariaLabel={mode === 'new' ? 'Copy metadata to new image' : 'Keep existing metadata'} />
        </div>
        <div className="crop-actions">
          <FButton variant="outline" text="Cancel" onClick={close} disabled={saving} />
          <Tooltip content={blocked ?? undefined}>
            <span><FButton variant="primary" text={saving ? 'Saving...' : 'Save'} disabled={Boolean(blocked) || saving} onClick={() => void save()} data-testid="crop-save" /></span>
          </Tooltip>
        </div>
        <p className="crop-readout muted">{joinPath(String(file.path ?? '/'), String(file.name ?? ''))}</p>
      </div>
      {confirming && <ReplaceConfirm onConfirm={() => void save(true)} onCancel={() => setConfirming(false)} />}
    </div>
  );
}

function ReplaceConfirm({ onConfirm, onCancel }: { onConfirm: () => void; onCancel: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useFocusTrap(ref);
  useEffect(() => { ref.current?.querySelector<HTMLElement>('[data-autofocus]')?.focus(); }, []);
  return (
    <div className="crop-confirm" onPointerDown={(e) => { if (e.target === e.currentTarget) onCancel(); }}>
      <div ref={ref} className="item-dialog__panel" role="alertdialog" aria-modal="true" aria-labelledby="crop-confirm-title" aria-describedby="crop-confirm-text" data-testid="crop-replace-confirm">
        <h2 id="crop-confirm-title" className="item-dialog__title">Replace original?</h2>
        <p id="crop-confirm-text" className="item-dialog__text">This overwrites the underlying image. The metadata for this image will be reset. You can undo within 10 seconds.</p>
        <div className="item-dialog__buttons">
          <FButton variant="outline" text="Cancel" onClick={onCancel} data-autofocus="" />
          <FButton variant="danger" text="Replace" onClick={onConfirm} />
        </div>
      </div>
    </div>
  );
}
