// A group's background: on or off, colour, opacity, padding, corners and its label.
import type { ReactNode } from 'react';
import { FSlider } from '../../../ui/FSlider';
import { FSwitch } from '../../../ui/FSwitch';
import type * as cmd from '../editor/commands';
import { NAMED_COLORS, canvasEditorStore } from '../../../stores/canvasEditor';
import { DEFAULT_LAYER_BACKGROUND, type CanvasLayer, type CanvasLayerBackground } from '../../../libs/canvasFormat';
import { inputColor } from './colors';
import { CanvasPopover, type PopoverAnchor } from './Popover';

export interface GroupBackgroundProps {
  layer: CanvasLayer;
  anchor: PopoverAnchor;
  hasContent: boolean;
  onClose: () => void;
  commit: (f: (d: cmd.Doc) => cmd.Doc) => void;
}

/** A slider records one undo step per gesture: at the press or key, not at each value. */
function Gesture({ children }: { children: ReactNode }) {
  const snap = () => canvasEditorStore.getState().pushSnapshot?.();
  return <div onPointerDownCapture={snap} onKeyDownCapture={(e) => { if (e.key.startsWith('Arrow') || e.key === 'Home' || e.key === 'End' || e.key.startsWith('Page')) snap(); }}>{children}</div>;
}

export function GroupBackgroundPopover({ layer, anchor, hasContent, onClose, commit }: GroupBackgroundProps) {
  const bg: CanvasLayerBackground = { ...DEFAULT_LAYER_BACKGROUND, ...layer.background };
  const patchLayer = (f: (b: CanvasLayerBackground) => CanvasLayerBackground) => (d: cmd.Doc): cmd.Doc => ({ ...d, layers: d.layers.map((l) => (l.id === layer.id ? { ...l, background: f({ ...DEFAULT_LAYER_BACKGROUND, ...l.background }) } : l)) });
  const set = (patch: Partial<CanvasLayerBackground>) => commit(patchLayer((b) => ({ ...b, ...patch })));
  const live = (patch: Partial<CanvasLayerBackground>) => canvasEditorStore.getState().updateLayers?.((ls) => patchLayer((b) => ({ ...b, ...patch }))({ elements: [], layers: ls }).layers);
  return (
    <CanvasPopover id={`group-bg-settings:${layer.id}`} anchor={anchor} label={`Background settings for ${layer.name}`} onClose={onClose} className="canvas-pop-bg">
      <div className="canvas-pop-head"><span className="canvas-pop-title" title={layer.name}>Background settings for {layer.name}</span></div>
      <label className="canvas-pop-switch"><span>Enabled</span><FSwitch size="sm" checked={bg.enabled} onCheckedChange={(v) => set({ enabled: v })} ariaLabel="Enable group background" /></label>
      {bg.enabled && !hasContent && <p className="canvas-pop-hint">Add content to see the background.</p>}
      <div className="canvas-pop-label">Color</div>
      <div className="canvas-palette">
        {NAMED_COLORS.map(([name, c]) => <button key={name} type="button" className="canvas-color-chip" style={{ background: c }} aria-label={`Pick ${c}`} aria-pressed={bg.color === c} title={name} onClick={() => set({ color: c })} />)}
      </div>
      <input type="color" aria-label="Pick custom background color" value={inputColor(bg.color, '#6b7280')} onFocus={() => canvasEditorStore.getState().pushSnapshot?.()} onChange={(e) => live({ color: e.target.value })} />
      <div className="canvas-pop-head"><span>Opacity</span><span className="canvas-pop-value">{bg.opacity.toFixed(2)}</span></div>
      <Gesture><FSlider value={bg.opacity} min={0} max={1} step={0.01} ariaLabel="Opacity" onValueChange={(v) => live({ opacity: v })} /></Gesture>
      <div className="canvas-pop-head"><span>Padding</span><span className="canvas-pop-value">{bg.padding}</span></div>
      <Gesture><FSlider value={bg.padding} min={0} max={200} step={1} ariaLabel="Padding" onValueChange={(v) => live({ padding: v })} /></Gesture>
      <div className="canvas-pop-head"><span>Corner radius</span><span className="canvas-pop-value">{bg.cornerRadius}</span></div>
      <Gesture><FSlider value={bg.cornerRadius} min={0} max={256} step={1} ariaLabel="Corner radius" onValueChange={(v) => live({ cornerRadius: v })} /></Gesture>
      <label className="canvas-pop-switch"><span>Show label</span><FSwitch size="sm" checked={bg.showLabel} onCheckedChange={(v) => set({ showLabel: v })} ariaLabel="Show group label above background" /></label>
      <div className="canvas-pop-head"><span>Label size</span><span className="canvas-pop-value">{bg.labelSize ?? 24}</span></div>
      <Gesture><FSlider value={bg.labelSize ?? 24} min={10} max={256} step={2} ariaLabel="Label size" onValueChange={(v) => live({ labelSize: v })} /></Gesture>
      <div className="canvas-pop-label">Label color</div>
      <div className="canvas-pop-row">
        <button type="button" className="canvas-chip" aria-pressed={!bg.labelColor} onClick={() => set({ labelColor: null })}>Default</button>
        <input type="color" aria-label="Pick custom label color" value={inputColor(bg.labelColor, '#6b7280')} onFocus={() => canvasEditorStore.getState().pushSnapshot?.()} onChange={(e) => live({ labelColor: e.target.value })} />
      </div>
      <div className="canvas-pop-actions"><button type="button" className="canvas-chip" onClick={() => set({ ...DEFAULT_LAYER_BACKGROUND, enabled: bg.enabled })}>Reset to defaults</button></div>
    </CanvasPopover>
  );
}
