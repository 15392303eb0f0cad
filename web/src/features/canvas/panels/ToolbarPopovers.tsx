// The popovers of the canvas toolbar: zoom, shapes, drawing settings, grid
// and the colour picker.
import { useEffect, useRef, useState } from 'react';
import { FSlider } from '../../../ui/FSlider';
import { FSwitch } from '../../../ui/FSwitch';
import { userStore } from '../../../stores/userStore';
import { NAMED_COLORS, drawingSettingsStore, recentColorsStore } from '../../../stores/canvasEditor';
import type { ShapeKind } from '../../../libs/canvasFormat';
import { inputColor, parseHex } from './colors';
import { CanvasPopover, type PopoverAnchor } from './Popover';
import { SHAPE_MENU, ShapeIcon } from './ShapeIcon';

export const ZOOM_PRESETS = [0.25, 0.5, 1, 2, 4] as const;
export const LN_ZOOM_MIN = Math.log(0.1);
export const LN_ZOOM_MAX = Math.log(5);
export const mod = (mac: boolean): string => (mac ? 'Cmd' : 'Ctrl');

/** What the wheel does to the zoom: the plain wheel while scroll-to-zoom is on (the default), else with the modifier. */
export const zoomHint = (mac: boolean, scrollToZoom: boolean): string => (scrollToZoom ? 'Scroll to zoom' : `${mod(mac)} + scroll to zoom`);

interface Base { anchor: PopoverAnchor; onClose: () => void }

export function ZoomPopover({ anchor, onClose, zoom, onZoom, mac }: Base & { zoom: number; onZoom: (z: number) => void; mac: boolean }) {
  const scrollToZoom = userStore((s) => s.user?.preferences?.canvasScrollToZoom !== false);
  const ln = Math.min(LN_ZOOM_MAX, Math.max(LN_ZOOM_MIN, Math.log(zoom)));
  return (
    <CanvasPopover id="canvas-zoom" anchor={anchor} label="Zoom" onClose={onClose} className="canvas-pop-zoom">
      <div className="canvas-pop-head"><span>Zoom</span><span className="canvas-pop-value">{Math.round(zoom * 100)}%</span></div>
      <FSlider value={Math.round(ln * 100) / 100} min={Math.round(LN_ZOOM_MIN * 100) / 100} max={Math.round(LN_ZOOM_MAX * 100) / 100} step={0.01} ariaLabel="Zoom level" onValueChange={(v) => onZoom(Math.exp(v))} />
      <div className="canvas-pop-row canvas-zoom-presets">
        {ZOOM_PRESETS.map((z) => (
          <button key={z} type="button" className="canvas-chip" aria-pressed={Math.abs(zoom - z) < 0.01} onClick={() => onZoom(z)}>{z * 100}%</button>
        ))}
      </div>
      <p className="canvas-pop-hint">{zoomHint(mac, scrollToZoom)}</p>
    </CanvasPopover>
  );
}

export function ShapesMenu({ anchor, onClose, onShape, onSwatch }: Base & { onShape: (s: ShapeKind) => void; onSwatch: () => void }) {
  return (
    <CanvasPopover id="canvas-shapes-menu" anchor={anchor} label="Shapes & color swatches" onClose={onClose} className="canvas-pop-shapes">
      <div className="canvas-shape-grid">
        {SHAPE_MENU.map(([shape, label]) => (
          <button key={shape} type="button" className="canvas-shape-button" aria-label={`Add ${label}`} onClick={() => onShape(shape)}>
            <ShapeIcon shape={shape} size={20} /><span>{label}</span>
          </button>
        ))}
        <button type="button" className="canvas-shape-button" aria-label="Add color swatch" onClick={onSwatch}>
          <span className="canvas-swatch-icon" aria-hidden="true" /><span>Swatch</span>
        </button>
      </div>
    </CanvasPopover>
  );
}

export function DrawingSettingsPopover({ anchor, onClose }: Base) {
  const s = drawingSettingsStore();
  return (
    <CanvasPopover id="draw-popover" anchor={anchor} label="Drawing settings" onClose={onClose} className="canvas-pop-settings">
      <div className="canvas-pop-head"><span>Smoothing</span><span className="canvas-pop-value">{s.smoothing.toFixed(2)}</span></div>
      <FSlider value={s.smoothing} min={0} max={1} step={0.05} ariaLabel="Smoothing" onValueChange={s.setSmoothing} />
      <div className="canvas-pop-label" id="canvas-stroke-style">Stroke style</div>
      <div className="canvas-pop-row" role="group" aria-labelledby="canvas-stroke-style">
        {(['solid', 'dashed', 'dotted'] as const).map((d) => (
          <button key={d} type="button" className="canvas-chip" aria-pressed={s.dashStyle === d} onClick={() => s.setDashStyle(d)}>{d[0]!.toUpperCase() + d.slice(1)}</button>
        ))}
      </div>
      <label className="canvas-pop-switch"><span>Pressure sensitivity</span><FSwitch size="sm" checked={s.pressureSensitivity} onCheckedChange={s.setPressureSensitivity} ariaLabel="Toggle pressure sensitivity" /></label>
    </CanvasPopover>
  );
}

export function GridPopover({ anchor, onClose, showGrid, snapToGrid, gridSize, setShowGrid, setSnap, setSize }: Base & {
  showGrid: boolean; snapToGrid: boolean; gridSize: number; setShowGrid: (v: boolean) => void; setSnap: (v: boolean) => void; setSize: (v: number) => void;
}) {
  return (
    <CanvasPopover id="canvas-grid-menu" anchor={anchor} label="Grid" onClose={onClose} className="canvas-pop-grid">
      <label className="canvas-pop-switch"><span>Show grid</span><FSwitch size="sm" checked={showGrid} onCheckedChange={setShowGrid} ariaLabel="Toggle grid" /></label>
      <label className="canvas-pop-switch"><span>Snap to grid</span><FSwitch size="sm" checked={snapToGrid} onCheckedChange={setSnap} ariaLabel="Toggle snap to grid" /></label>
      {snapToGrid && <p className="canvas-pop-hint">Hold Alt to temporarily disable</p>}
      <div className="canvas-pop-head"><span>Size</span><span className="canvas-pop-value">{gridSize}</span></div>
      <FSlider value={gridSize} min={20} max={500} step={10} ariaLabel="Grid size" onValueChange={setSize} />
    </CanvasPopover>
  );
}

export const DEFAULT_PICK = '#3a8fe0';
export const COLOR_SETTLE_MS = 400;

/** Recent colours and the named palette, shared by the colour popover and the colour fields. */
export function ColorChoices({ onPick }: { onPick: (hex: string) => void }) {
  const recent = recentColorsStore((s) => s.colors);
  return (
    <>
      {recent.length > 0 && (
        <>
          <div className="canvas-pop-label">Recent</div>
          <div className="canvas-palette">
            {recent.slice(0, 18).map((c) => <button key={c} type="button" className="canvas-color-chip" style={{ background: c }} aria-label={`Pick ${c}`} onClick={() => onPick(c)} />)}
          </div>
        </>
      )}
      <div className="canvas-pop-label">Palette</div>
      <div className="canvas-palette">
        {NAMED_COLORS.map(([name, c]) => <button key={name} type="button" className="canvas-color-chip" style={{ background: c }} aria-label={`Pick ${c}`} title={name} onClick={() => onPick(c)} />)}
      </div>
    </>
  );
}

/** Live drags of the system colour input: applied at once, remembered once they settle. */
export function useSettledColor(apply: (hex: string) => void) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const last = useRef<string | null>(null);
  const settle = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    if (last.current) recentColorsStore.getState().addColor(last.current);
    last.current = null;
  };
  useEffect(() => () => { if (timer.current) { clearTimeout(timer.current); settle(); } }, []); // eslint-disable-line react-hooks/exhaustive-deps
  return {
    onInput: (hex: string) => {
      apply(hex);
      last.current = hex;
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(settle, COLOR_SETTLE_MS);
    },
    onBlur: settle,
  };
}

export function ColorPopover({ id = 'draw-color-picker', anchor, onClose, initial, onApply, label = 'Color' }: Base & { id?: string; initial?: string | null; onApply: (hex: string) => void; label?: string }) {
  const start = inputColor(initial ?? DEFAULT_PICK, DEFAULT_PICK);
  const [text, setText] = useState(start.slice(1));
  const [system, setSystem] = useState(start);
  const valid = parseHex(text) !== null;
  const live = useSettledColor((hex) => { onApply(hex); setText(hex.slice(1)); });
  const pick = (hex: string) => { onApply(hex); recentColorsStore.getState().addColor(hex); onClose(); };
  const applyText = () => { const hex = parseHex(text); if (hex) pick(hex); };
  return (
    <CanvasPopover id={id} anchor={anchor} label={label} onClose={onClose} className="canvas-pop-color">
      <div className="canvas-pop-label">Color</div>
      <div className="canvas-pop-row">
        <input type="color" aria-label="System color" value={system} onChange={(e) => { setSystem(e.target.value); live.onInput(e.target.value); }} onBlur={live.onBlur} />
        <span className="canvas-hex">
          <span aria-hidden="true">#</span>
          <input type="text" aria-label="Hex color" aria-invalid={!valid} maxLength={7} value={text} spellCheck={false}
            onChange={(e) => setText(e.target.value.replace(/^#/, ''))} onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); applyText(); } }} />
        </span>
      </div>
      <ColorChoices onPick={pick} />
      <div className="canvas-pop-actions"><button type="button" className="canvas-chip canvas-primary" onClick={applyText} disabled={!valid}>Done</button></div>
    </CanvasPopover>
  );
}
