// The canvas's floating bottom toolbar: the neutral bar, the selection bar,
// the armed tool's bar above it, and the crop bar while an image is cropped.
import { useLayoutEffect, useRef, useState } from 'react';
import { FloatingToolbar } from '../../../ui/FloatingToolbar';
import { FSlider } from '../../../ui/FSlider';
import { IconButton } from '../../../ui/IconButton';
import type { KeyAction } from '../editor/keys';
import { canvasToolStore, drawingSettingsStore, recentColorsStore, type CanvasTool } from '../../../stores/canvasEditor';
import type { ShapeKind } from '../../../libs/canvasFormat';
import { CROP_ASPECTS, type CropAspect } from '../interaction/crop';
import type { PopoverAnchor } from './Popover';
import { ShapeIcon, shapeMenuLabel } from './ShapeIcon';
import './panels.css';
import { ColorPopover, DEFAULT_PICK, DrawingSettingsPopover, GridPopover, ShapesMenu, ZoomPopover, mod } from './ToolbarPopovers';

export interface CropBar {
  aspect: CropAspect;
  whole: boolean;
  setAspect: (a: CropAspect) => void;
  resetFrame: () => void;
  resetSize: () => void;
  done: () => void;
  cancel: () => void;
}

export interface CanvasToolbarProps {
  mac: boolean;
  hovered: boolean;
  selectedCount: number;
  totalCount: number;
  oneTextSelected: boolean;
  canUngroup: boolean;
  zoom: number;
  onZoom: (z: number) => void;
  grid: { showGrid: boolean; snapToGrid: boolean; gridSize: number; setShowGrid: (v: boolean) => void; setSnap: (v: boolean) => void; setSize: (v: number) => void };
  run: (a: KeyAction) => void;
  onEditText: (anchor: HTMLElement) => void;
  assetOpen: boolean;
  toggleAsset: () => void;
  outlineOpen: boolean;
  toggleOutline: () => void;
  editorOpen: boolean;
  toggleEditor: () => void;
  /** Absent inside a pop-out window. */
  popout?: (() => void) | undefined;
  crop: CropBar | null;
}

type Open = { id: string; anchor: PopoverAnchor } | null;

/**
 * A bar of two groups that wraps between them when narrow (beside the selection editor at 800 px).
 * The divider between the groups would then end the first line alone, so it is hidden; it keeps its
 * room, so hiding it cannot undo the wrap.
 */
function SplitRow({ first, second }: { first: React.ReactNode; second: React.ReactNode }) {
  const row = useRef<HTMLDivElement>(null);
  const [wrapped, setWrapped] = useState(false);
  useLayoutEffect(() => {
    const el = row.current;
    if (!el) return;
    const check = () => { const [a, , b] = el.children as unknown as HTMLElement[]; setWrapped(!!a && !!b && b.offsetTop > a.offsetTop); };
    check();
    if (typeof ResizeObserver === 'undefined') return;
    const obs = new ResizeObserver(check);
    obs.observe(el);
    return () => obs.disconnect();
  }, []);
  return (
    <div ref={row} className="canvas-toolbar-row" data-wrapped={wrapped || undefined}>
      <span className="canvas-toolbar-group">{first}</span>
      <FloatingToolbar.Divider />
      <span className="canvas-toolbar-group">{second}</span>
    </div>
  );
}

/** "Drag to <verb> <thing>" for the armed placing tool. */
export function toolHint(t: CanvasTool): string | null {
  if (t.kind === 'shape') return `Drag to draw ${shapeMenuLabel(t.shape).toLowerCase()}`;
  if (t.kind === 'swatch') return 'Drag to place color swatch';
  if (t.kind === 'text') return 'Drag to place text';
  return null;
}

export function CanvasToolbar(p: CanvasToolbarProps) {
  const tool = canvasToolStore((s) => s.tool);
  const draw = drawingSettingsStore();
  const [open, setOpen] = useState<Open>(null);
  const [focused, setFocused] = useState(false);
  const m = mod(p.mac);
  const toggle = (id: string) => (e: React.MouseEvent<HTMLButtonElement>) => {
    const el = e.currentTarget;
    setOpen((o) => (o?.id === id ? null : { id, anchor: { element: el } }));
  };
  const close = () => setOpen(null);
  const arm = (t: CanvasTool) => {
    const cur = canvasToolStore.getState();
    if (cur.tool?.kind === t.kind && (t.kind !== 'shape' || (cur.tool.kind === 'shape' && cur.tool.shape === t.shape))) cur.disarm();
    else cur.arm(t);
  };
  const shapeArmed = tool?.kind === 'shape' || tool?.kind === 'swatch';
  const visible = p.hovered || p.selectedCount > 0 || tool !== null || open !== null || p.crop !== null || focused;
  const zoomLabel = `${Math.round(p.zoom * 100)}%`;

  const common = (
    <>
      <IconButton icon="grid" tooltip={`Grid (${m}+')`} tooltipAnchor="top" pressed={open?.id === 'canvas-grid-menu'} onClick={toggle('canvas-grid-menu')} />
      <IconButton icon="layers" tooltip="Outline" tooltipAnchor="top" pressed={p.outlineOpen} onClick={() => { if (!p.outlineOpen) canvasToolStore.getState().disarm(); p.toggleOutline(); }} />
    </>
  );
  const tail = (
    <>
      <FloatingToolbar.Divider />
      <button type="button" className="canvas-zoom-readout" aria-label={`Zoom ${zoomLabel}`} title="Zoom" aria-expanded={open?.id === 'canvas-zoom'} onClick={toggle('canvas-zoom')}>{zoomLabel}</button>
      {p.popout && <IconButton icon="popout" tooltip="Open in new window" tooltipAnchor="top" onClick={p.popout} />}
    </>
  );

  let toolBar: React.ReactNode = null;
  if (p.crop) {
    const c = p.crop;
    toolBar = (
      <div className="canvas-toolbar-row" role="group" aria-label="Cropping">
        <span className="canvas-bar-title">Cropping</span>
        <span className="canvas-aspects" role="group" aria-label="Aspect ratio">
          {CROP_ASPECTS.map((a) => <button key={a} type="button" className="canvas-chip" aria-pressed={c.aspect === a} onClick={() => c.setAspect(a)}>{a}</button>)}
        </span>
        <FloatingToolbar.Divider />
        <IconButton icon="refresh" tooltip="Reset crop region" tooltipAnchor="top" onClick={c.resetFrame} />
        <IconButton icon="restore" tooltip="Reset to original size" tooltipAnchor="top" onClick={c.resetSize} />
        <IconButton icon="close" tooltip="Cancel" tooltipAnchor="top" onClick={c.cancel} />
        <span title={c.whole ? 'Drag to set a crop region' : undefined}>
          <button type="button" className="canvas-chip canvas-primary" disabled={c.whole} onClick={c.done}>Done</button>
        </span>
      </div>
    );
  } else if (tool?.kind === 'draw') {
    toolBar = (
      <div className="canvas-toolbar-row" role="group" aria-label="Drawing">
        <span className="canvas-bar-title">Drawing</span>
        <button type="button" className="canvas-color-button" style={{ background: draw.color }} aria-label={`Pen color: ${draw.color}. Click to change`} title="Pen color" onClick={toggle('draw-color-picker')} />
        <span className="canvas-bar-slider"><FSlider value={draw.thickness} min={2} max={100} step={1} ariaLabel="Pen thickness" onValueChange={draw.setThickness} /></span>
        <span className="canvas-bar-value" aria-hidden="true">{draw.thickness}</span>
        <IconButton icon="gear" tooltip="Drawing settings" tooltipAnchor="top" pressed={open?.id === 'draw-popover'} onClick={toggle('draw-popover')} />
        <IconButton icon="close" tooltip="Cancel" tooltipAnchor="top" onClick={() => canvasToolStore.getState().disarm()} />
      </div>
    );
  } else if (tool?.kind === 'erase') {
    toolBar = (
      <div className="canvas-toolbar-row" role="group" aria-label="Erasing strokes">
        <span className="canvas-bar-title">Erasing strokes</span>
        <span className="canvas-bar-slider"><FSlider value={draw.eraserHitRadius} min={2} max={60} step={1} ariaLabel="Eraser size" onValueChange={draw.setEraserHitRadius} /></span>
        <span className="canvas-bar-value" aria-hidden="true">{draw.eraserHitRadius}</span>
        <IconButton icon="close" tooltip="Cancel" tooltipAnchor="top" onClick={() => canvasToolStore.getState().disarm()} />
      </div>
    );
  } else if (tool) {
    const hint = toolHint(tool);
    toolBar = (
      <div className="canvas-toolbar-row" role="group" aria-label={hint ?? 'Tool'}>
        <span className="canvas-bar-hint">{hint}</span>
        <IconButton icon="close" tooltip="Cancel" tooltipAnchor="top" onClick={() => canvasToolStore.getState().disarm()} />
      </div>
    );
  }

  const main = p.crop ? null : p.selectedCount > 0 ? (
    <SplitRow first={<>
      <span className="canvas-bar-count" aria-live="polite">{p.selectedCount} selected</span>
      {p.oneTextSelected && <IconButton icon="text" tooltip="Edit text" tooltipAnchor="top" onClick={(e) => p.onEditText(e.currentTarget)} />}
      <IconButton icon="checkCircle" tooltip={`Select all (${m}+A)`} tooltipAnchor="top" disabled={p.selectedCount >= p.totalCount} onClick={() => p.run('selectAll')} />
      <IconButton icon="xCircle" tooltip={`Deselect all (${m}+D)`} tooltipAnchor="top" onClick={() => p.run('deselect')} />
      <IconButton icon="group" tooltip={`Group (${m}+G)`} tooltipAnchor="top" onClick={() => p.run('group')} />
      <IconButton icon="ungroup" tooltip={`Ungroup (${m}+Shift+G)`} tooltipAnchor="top" disabled={!p.canUngroup} onClick={() => p.run('ungroup')} />
    </>} second={<>
      {common}
      <IconButton icon="panelRight" tooltip="Selection editor" tooltipAnchor="top" pressed={p.editorOpen} onClick={p.toggleEditor} />
      <IconButton icon="trash" tooltip="Delete (del)" tooltipAnchor="top" danger onClick={() => p.run('delete')} />
      {tail}
    </>} />
  ) : (
    <SplitRow first={<>
      <IconButton icon="images" tooltip="Add to canvas" tooltipAnchor="top" pressed={p.assetOpen} onClick={() => { if (!p.assetOpen) canvasToolStore.getState().disarm(); p.toggleAsset(); }} />
      <IconButton icon="text" tooltip="Text" tooltipAnchor="top" pressed={tool?.kind === 'text'} onClick={() => arm({ kind: 'text' })} />
      <IconButton icon="pen" tooltip="Pen (P)" tooltipAnchor="top" pressed={tool?.kind === 'draw'} onClick={() => arm({ kind: 'draw' })} />
      <IconButton icon="eraser" tooltip="Eraser (E)" tooltipAnchor="top" pressed={tool?.kind === 'erase'} onClick={() => arm({ kind: 'erase' })} />
      <IconButton
        icon={tool?.kind === 'shape' ? <ShapeIcon shape={tool.shape} size={16} /> : tool?.kind === 'swatch' ? <span className="canvas-swatch-icon" style={{ background: tool.color }} /> : 'shapes'}
        tooltip="Shapes & color swatches" tooltipAnchor="top" pressed={shapeArmed || open?.id === 'canvas-shapes-menu'}
        onClick={(e) => { if (shapeArmed) canvasToolStore.getState().disarm(); else toggle('canvas-shapes-menu')(e); }}
      />
    </>} second={<>
      <IconButton icon="checkCircle" tooltip={`Select all (${m}+A)`} tooltipAnchor="top" disabled={p.totalCount === 0} onClick={() => p.run('selectAll')} />
      {common}
      {tail}
    </>} />
  );

  return (
    <div className="canvas-bottom" onFocus={() => setFocused(true)} onBlur={(e) => { if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocused(false); }}>
      <FloatingToolbar visible={visible} ariaLabel="Canvas tools" className="canvas-ftoolbar">
        <div className="canvas-toolbar-stack">
          {toolBar}
          {main}
        </div>
      </FloatingToolbar>
      {open?.id === 'canvas-zoom' && <ZoomPopover anchor={open.anchor} onClose={close} zoom={p.zoom} onZoom={p.onZoom} mac={p.mac} />}
      {open?.id === 'canvas-shapes-menu' && (
        <ShapesMenu anchor={open.anchor} onClose={close}
          onShape={(shape: ShapeKind) => { canvasToolStore.getState().arm({ kind: 'shape', shape }); close(); }}
          onSwatch={() => { canvasToolStore.getState().arm({ kind: 'swatch', color: recentColorsStore.getState().lastColor ?? DEFAULT_PICK }); close(); }} />
      )}
      {open?.id === 'draw-popover' && <DrawingSettingsPopover anchor={open.anchor} onClose={close} />}
      {open?.id === 'draw-color-picker' && <ColorPopover anchor={open.anchor} onClose={close} initial={draw.color} label="Pen color" onApply={draw.setColor} />}
      {open?.id === 'canvas-grid-menu' && <GridPopover anchor={open.anchor} onClose={close} {...p.grid} />}
    </div>
  );
}
