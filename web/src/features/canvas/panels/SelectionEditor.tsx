// The selection editor on the right: the chosen group, position, size,
// appearance and the sections of the selected kinds of element.
import { useEffect, useState, type ReactNode } from 'react';
import { appNavigate } from '../../../frame/appNavigate';
import { logger } from '../../../libs/logger';
import { toast } from '../../../ui/toast';
import { FSlider } from '../../../ui/FSlider';
import { FSwitch } from '../../../ui/FSwitch';
import { IconButton } from '../../../ui/IconButton';
import type { Entity } from '../../../libs/schema';
import * as cmd from '../editor/commands';
import { effectiveLocked, layerSubtree } from '../editor/geometry';
import { readImageEntities } from '../editor/images';
import { NAMED_COLORS, canvasEditorStore, canvasSelectionStore, recentColorsStore, type CanvasImageInfo } from '../../../stores/canvasEditor';
import { ROOT_LAYER_ID, type CanvasDrawingElement, type CanvasElement, type CanvasLayer, type CanvasShapeElement, type CanvasShapeStyle, type CanvasShadow, type CanvasSwatchElement, type CanvasTextElement } from '../../../libs/canvasFormat';
import { cropRefusal } from '../interaction/crop';
import { drawingPoints, strokeOutline } from '../interaction/stroke';
import { confirmDelete } from './OutlinePanel';
import { GroupBackgroundPopover } from './GroupBackgroundPopover';
import { inputColor, parseHex } from './colors';
import './panels.css';

export interface SelectionEditorProps {
  elements: CanvasElement[];
  layers: CanvasLayer[];
  imageMap: Map<string, CanvasImageInfo>;
  commit: (f: (d: cmd.Doc) => cmd.Doc) => void;
  cropping: boolean;
  onCrop: (id: string) => void;
  onClose: () => void;
  /** The text editor popover is open and holds the text controls. */
  textEditing?: boolean;
}

const snap = () => canvasEditorStore.getState().pushSnapshot?.();
/** Changes without a new undo step: the step was recorded when the field gained focus or the drag began. */
const live = (f: (els: CanvasElement[]) => CanvasElement[]) => canvasEditorStore.getState().updateElements?.(f);

function Section({ title, children }: { title: string; children: ReactNode }) {
  return <section className="canvas-se-section" aria-label={title}><h3>{title}</h3>{children}</section>;
}

/** A number field: one undo step when it gains focus, applied on Enter or leaving it. */
export function NumField({ label, value, onChange, min, max, step = 1, suffix, record = snap }: { label: string; value: number | null; onChange: (v: number) => void; min?: number; max?: number; step?: number; suffix?: string; record?: () => void }) {
  const shown = value === null ? '' : String(Math.round(value * 10) / 10);
  const [text, setText] = useState(shown);
  const [editing, setEditing] = useState(false);
  useEffect(() => { if (!editing) setText(shown); }, [shown, editing]);
  const apply = () => {
    const n = Number(text);
    if (text.trim() === '' || !Number.isFinite(n)) { setText(shown); return; }
    onChange(Math.min(max ?? Infinity, Math.max(min ?? -Infinity, n)));
  };
  return (
    <label className="canvas-se-num">
      <span>{label}</span>
      <input type="number" aria-label={label} value={editing ? text : shown} placeholder={value === null ? 'Mixed' : undefined} step={step} min={min} max={max}
        onFocus={() => { setEditing(true); setText(shown); record(); }}
        onBlur={() => { apply(); setEditing(false); }}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => { if (e.key === 'Enter') (e.target as HTMLInputElement).blur(); if (e.key === 'Escape') { setText(shown); e.stopPropagation(); } }} />
      {suffix && <span className="canvas-se-suffix">{suffix}</span>}
    </label>
  );
}

/** A slider: one undo step per drag or key gesture. */
function SlideField({ label, value, min, max, step = 1, onChange, format }: { label: string; value: number; min: number; max: number; step?: number; onChange: (v: number) => void; format?: (v: number) => string }) {
  return (
    <div className="canvas-se-slide" onPointerDownCapture={snap} onKeyDownCapture={(e) => { if (/^(Arrow|Home|End|Page)/.test(e.key)) snap(); }}>
      <div className="canvas-pop-head"><span>{label}</span><span className="canvas-pop-value">{format ? format(value) : value}</span></div>
      <FSlider value={value} min={min} max={max} step={step} ariaLabel={label} onValueChange={onChange} />
    </div>
  );
}

/** A colour swatch button with a hex field; transparent where allowed. */
export function ColorField({ label, value, onChange, transparent, fallback = '#000000', record = snap }: { label: string; value: string | null; onChange: (c: string) => void; transparent?: boolean; fallback?: string; record?: () => void }) {
  const [text, setText] = useState(value && value !== 'transparent' ? value.replace('#', '') : '');
  useEffect(() => { setText(value && value !== 'transparent' ? value.replace('#', '').slice(0, 6) : ''); }, [value]);
  const apply = () => {
    if (transparent && text.trim().toLowerCase() === 'transparent') { onChange('transparent'); return; }
    const hex = parseHex(text);
    if (hex) { onChange(hex); recentColorsStore.getState().addColor(hex); }
  };
  return (
    <div className="canvas-se-color">
      <input type="color" aria-label={label} value={inputColor(value, fallback)} onFocus={record} onChange={(e) => onChange(e.target.value)} onBlur={(e) => recentColorsStore.getState().addColor(e.target.value)}
        data-mixed={value === null || undefined} data-transparent={value === 'transparent' || undefined} />
      <span className="canvas-hex">
        <span aria-hidden="true">#</span>
        <input type="text" aria-label={`${label} hex`} placeholder={transparent ? 'transparent' : 'rrggbb'} value={text} maxLength={transparent ? 11 : 7} spellCheck={false}
          onFocus={record} onChange={(e) => setText(e.target.value.replace(/^#/, ''))} onBlur={apply} onKeyDown={(e) => { if (e.key === 'Enter') apply(); }} />
      </span>
      {transparent && <button type="button" className="canvas-chip" onClick={() => { record(); onChange('transparent'); }}>Transparent</button>}
    </div>
  );
}

const STROKE_ALIGN = [['inside', 'Inside'], ['center', 'Center'], ['outside', 'Outside']] as const;
const HEADS = [['none', 'None'], ['arrow', 'Arrow'], ['circle', 'Circle'], ['diamond', 'Diamond']] as const;
const LABEL_POSITIONS = [['below', 'Below'], ['above', 'Above'], ['inside', 'Inside'], ['none', 'None']] as const;
const DEFAULT_SHADOW: CanvasShadow = { x: 0, y: 4, blur: 8, color: '#00000040' };

/** A row of exclusive choices; `value` null when the selection is mixed. */
function Choice<T extends string>({ options, value, onPick }: { options: ReadonlyArray<readonly [T, string]>; value: T | null; onPick: (v: T) => void }) {
  return (
    <div className="canvas-pop-row">
      {options.map(([v, label]) => <button key={v} type="button" className="canvas-chip" aria-pressed={value === v} onClick={() => onPick(v)}>{label}</button>)}
    </div>
  );
}

/** The swatches' label text: applied on Enter or leaving the field; empty means the hex. */
function SwatchLabelText({ swatches, onChange }: { swatches: CanvasSwatchElement[]; onChange: (t: string) => void }) {
  const shared = same(swatches.map((e) => e.labelText ?? ''));
  const [text, setText] = useState(shared ?? '');
  useEffect(() => setText(shared ?? ''), [shared]);
  return (
    <label className="canvas-se-text"><span>Label text</span>
      <input type="text" aria-label="Label text" value={text} placeholder={shared === null ? 'Mixed' : 'auto (hex)'} onFocus={snap}
        onChange={(e) => setText(e.target.value)} onBlur={() => { if (text !== (shared ?? '')) onChange(text.trim()); }}
        onKeyDown={(e) => { if (e.key === 'Enter') (e.target as HTMLInputElement).blur(); if (e.key === 'Escape') { e.stopPropagation(); setText(shared ?? ''); } }} />
    </label>
  );
}

const same = <T,>(xs: T[]): T | null => (xs.length > 0 && xs.every((x) => x === xs[0]) ? xs[0]! : null);
const deg = (r: number) => (r * 180) / Math.PI;

export function SelectionEditor(p: SelectionEditorProps) {
  const ids = canvasSelectionStore((s) => s.selectedIds);
  const chosenGroupId = canvasEditorStore((s) => s.selectedGroupId);
  const chosen = p.elements.filter((e) => ids.has(e.id));
  const layerMap = new Map(p.layers.map((l) => [l.id, l]));
  const [entity, setEntity] = useState<Entity | null>(null);
  const oneImage = chosen.length === 1 && chosen[0]!.type === 'image' ? chosen[0]! : null;
  const imageEntityId = oneImage?.type === 'image' ? oneImage.imageEntityId : null;
  useEffect(() => {
    setEntity(null);
    if (!imageEntityId) return;
    let alive = true;
    readImageEntities([imageEntityId]).then((r) => { if (alive) setEntity(r[0] ?? null); }, (error) => logger.warn('[Canvas] Failed to read the image entity:', error));
    return () => { alive = false; };
  }, [imageEntityId]);

  // the group shown: the chosen one, or the one whose visible elements are exactly the selection
  const group = (() => {
    if (chosenGroupId && chosen.length === 0) return layerMap.get(chosenGroupId) ?? null;
    if (chosen.length === 0) return null;
    const first = chosen[0]!.layerId;
    if (first === ROOT_LAYER_ID) return null;
    // climb to the top-most group whose visible elements are all selected and nothing else is
    let found: CanvasLayer | null = null;
    let cur = layerMap.get(first);
    while (cur && cur.id !== ROOT_LAYER_ID) {
      const tree = layerSubtree(p.layers, cur.id);
      const inside = p.elements.filter((e) => tree.has(e.layerId) && e.visible !== false);
      if (inside.length === chosen.length && inside.every((e) => ids.has(e.id))) found = cur;
      cur = cur.parentId ? layerMap.get(cur.parentId) : undefined;
    }
    return found;
  })();

  const set = (field: cmd.FieldName, value: unknown) => live((els) => cmd.updateField(els, ids, field, value));
  const act = (f: (els: CanvasElement[], s: ReadonlySet<string>) => CanvasElement[]) => p.commit((d) => ({ ...d, elements: f(d.elements, ids) }));
  const patchEach = (f: (e: CanvasElement) => CanvasElement) => live((els) => els.map((e) => (ids.has(e.id) ? f(e) : e)));
  const allLocked = chosen.length > 0 && chosen.every((e) => e.locked);
  const someLocked = chosen.some((e) => e.locked);
  const shapes = chosen.length > 0 && chosen.every((e) => e.type === 'shape') ? (chosen as CanvasShapeElement[]) : null;
  const swatches = chosen.length > 0 && chosen.every((e) => e.type === 'colorSwatch') ? (chosen as CanvasSwatchElement[]) : null;
  const drawings = chosen.length > 0 && chosen.every((e) => e.type === 'drawing') ? (chosen as CanvasDrawingElement[]) : null;
  const images = chosen.filter((e) => e.type === 'image');
  const texts = chosen.filter((e) => e.type === 'text');
  const closedShapes = !!shapes && shapes.every((e) => e.shape !== 'line' && e.shape !== 'arrow');
  const patchSwatch = (patch: Partial<CanvasSwatchElement>) => patchEach((e) => (e.type === 'colorSwatch' ? { ...e, ...patch } : e));
  const setStyle = (patch: Partial<CanvasShapeStyle>) => patchEach((e) => (e.type === 'shape' ? { ...e, style: { ...e.style, ...patch } } : e));
  const restroke = (patch: Partial<Pick<CanvasDrawingElement, 'thickness' | 'smoothing' | 'dashStyle'>>) => patchEach((e) => {
    if (e.type !== 'drawing') return e;
    const next = { ...e, ...patch };
    return { ...next, outline: strokeOutline(drawingPoints(next), { thickness: next.thickness, smoothing: next.smoothing, dashStyle: next.dashStyle }, !!next.pressure, true) };
  });

  const title = group && chosen.length === 0 ? 'Group' : 'Selection';
  return (
    <aside className="canvas-side canvas-side-right canvas-se" aria-label="Selection editor" data-testid="canvas-selection-editor">
      <header className="canvas-side-head">
        <h2>{title}</h2>
        <IconButton icon="close" tooltip="Close" tooltipAnchor="bottom" onClick={p.onClose} />
      </header>
      <div className="canvas-se-body">
        {group && <GroupSection key={group.id} layer={group} commit={p.commit} />}
        {chosen.length === 0 && !group && <p className="canvas-side-empty">Select elements on the canvas to edit them here.</p>}
        {chosen.length > 0 && (
          <>
            <p className="canvas-se-count">{chosen.length} {chosen.length === 1 ? 'element' : 'elements'} selected</p>
            <Section title="Position">
              <div className="canvas-se-grid3">
                <NumField label="X" value={same(chosen.map((e) => e.x))} onChange={(v) => set('x', v)} />
                <NumField label="Y" value={same(chosen.map((e) => e.y))} onChange={(v) => set('y', v)} />
                <NumField label="R" value={(() => { const r = same(chosen.map((e) => e.rotation)); return r === null ? null : Math.round(deg(r) * 10) / 10; })()} onChange={(v) => set('rotation', (v * Math.PI) / 180)} suffix="°" />
              </div>
              <div className="canvas-se-icons">
                {([['left', 'Align left', 'align'], ['centerH', 'Align center', 'align'], ['right', 'Align right', 'align'], ['top', 'Align top', 'align'], ['centerV', 'Align middle', 'align'], ['bottom', 'Align bottom', 'align']] as const).map(([how, label]) => (
                  <button key={how} type="button" className="canvas-chip canvas-se-mini" disabled={chosen.length < 2} onClick={() => act((els, s) => cmd.align(els, s, how))} aria-label={label} title={label}>{label.replace('Align ', '').replace(/^./, (c) => c.toUpperCase())}</button>
                ))}
              </div>
              <div className="canvas-se-icons">
                <button type="button" className="canvas-chip canvas-se-mini" disabled={chosen.length < 3} onClick={() => act((els, s) => cmd.distribute(els, s, 'x'))} aria-label="Distribute horizontally" title="Distribute horizontally">Spread ↔</button>
                <button type="button" className="canvas-chip canvas-se-mini" disabled={chosen.length < 3} onClick={() => act((els, s) => cmd.distribute(els, s, 'y'))} aria-label="Distribute vertically" title="Distribute vertically">Spread ↕</button>
                <button type="button" className="canvas-chip canvas-se-mini" disabled={chosen.length < 2} onClick={() => act(cmd.distributeGrid)} aria-label="Distribute in grid" title="Distribute in grid">Grid</button>
                <IconButton icon={allLocked ? 'lock' : 'unlock'} size="xs" ariaLabel={someLocked && !allLocked ? 'Mixed lock state' : allLocked ? 'Unlock' : 'Lock'} tooltip={someLocked && !allLocked ? 'Mixed lock state' : allLocked ? 'Unlock' : 'Lock'} pressed={allLocked} onClick={() => act(cmd.toggleLockSelection)} />
              </div>
            </Section>
            <Section title="Dimensions">
              <div className="canvas-se-grid3">
                <NumField label="W" min={20} value={same(chosen.map((e) => e.width))} onChange={(v) => set('width', v)} />
                <NumField label="H" min={20} value={same(chosen.map((e) => e.height))} onChange={(v) => set('height', v)} />
                {(() => { const locked = chosen.every((e) => e.aspectRatioLocked !== false); return <IconButton icon={locked ? 'link' : 'unlink'} size="xs" tooltip={locked ? 'Unlock aspect ratio' : 'Lock aspect ratio'} pressed={locked} onClick={() => act((els, s) => cmd.updateField(els, s, 'aspectRatioLocked', !locked))} />; })()}
              </div>
              {images.length > 0 && <button type="button" className="canvas-chip" onClick={() => act((els, s) => cmd.resetToOriginalSizes(els, s, new Map([...p.imageMap.values()].map((i) => [i.entityId, { width: i.width, height: i.height }]))))}>Reset to original size</button>}
            </Section>
            <Section title="Appearance">
              <SlideField label="OPACITY" value={Math.round((same(chosen.map((e) => e.opacity)) ?? chosen[0]!.opacity) * 100)} min={0} max={100} onChange={(v) => set('opacity', v / 100)} format={(v) => `${v}%`} />
              {images.length > 0 && (
                <>
                  <div className="canvas-pop-label">Flip</div>
                  <div className="canvas-pop-row">
                    <button type="button" className="canvas-chip" onClick={() => act((els, s) => cmd.flipImages(els, s, 'x'))}>Horizontal</button>
                    <button type="button" className="canvas-chip" onClick={() => act((els, s) => cmd.flipImages(els, s, 'y'))}>Vertical</button>
                  </div>
                  <div className="canvas-pop-label">Adjustments</div>
                  {(() => {
                    const img = images[0]!;
                    const a = { ...cmd.ADJUSTMENT_DEFAULTS, ...(img.type === 'image' ? img.adjustments : undefined) };
                    return (
                      <>
                        <SlideField label="HUE" value={a.hue} min={-180} max={180} onChange={(v) => set('hue', v)} format={(v) => `${v}°`} />
                        <SlideField label="SAT" value={a.saturation} min={0} max={200} onChange={(v) => set('saturation', v)} format={(v) => `${v}%`} />
                        <SlideField label="BRT" value={a.brightness} min={0} max={200} onChange={(v) => set('brightness', v)} format={(v) => `${v}%`} />
                        <SlideField label="CON" value={a.contrast} min={0} max={200} onChange={(v) => set('contrast', v)} format={(v) => `${v}%`} />
                        <button type="button" className="canvas-chip" onClick={() => act(cmd.resetImageAdjustments)}>Reset adjustments</button>
                      </>
                    );
                  })()}
                </>
              )}
            </Section>
            {/* the open text editor owns the text controls meanwhile: one editor at a time */}
            {texts.length > 0 && !p.textEditing && (
              <Section title="Text">
                <TextControls texts={texts as CanvasTextElement[]} record={snap} />
              </Section>
            )}
            {oneImage && (
              <Section title="Crop">
                {(() => {
                  const reason = p.cropping ? 'Currently cropping' : cropRefusal(oneImage, p.layers);
                  return (
                    <div className="canvas-pop-row">
                      <span title={reason ?? 'Crop on canvas'}><button type="button" className="canvas-chip" disabled={!!reason} onClick={() => p.onCrop(oneImage.id)}>Crop</button></span>
                      {oneImage.type === 'image' && oneImage.crop && <button type="button" className="canvas-chip" title="Remove crop and restore natural size" onClick={() => act((els, s) => cmd.resetCrop(els, s, new Map([...p.imageMap.values()].map((i) => [i.entityId, { width: i.width, height: i.height }]))))}>Reset</button>}
                      {reason && reason !== 'Currently cropping' && <span className="canvas-pop-hint">{reason}</span>}
                    </div>
                  );
                })()}
              </Section>
            )}
            {shapes && (
              <Section title="Shape">
                {shapes.every((e) => e.shape !== 'line' && e.shape !== 'arrow') && <><div className="canvas-pop-label">Fill</div><ColorField label="Pick fill color" value={same(shapes.map((e) => e.style.fillColor))} onChange={(c) => setStyle({ fillColor: c })} transparent /></>}
                <div className="canvas-pop-label">Stroke</div>
                <ColorField label="Pick stroke color" value={same(shapes.map((e) => e.style.strokeColor))} onChange={(c) => setStyle({ strokeColor: c })} transparent />
                <NumField label="STROKE W" min={0} max={128} step={0.5} value={same(shapes.map((e) => e.style.strokeWidth))} onChange={(v) => setStyle({ strokeWidth: v })} />
                {shapes.every((e) => e.shape === 'rectangle') && <NumField label="RADIUS" min={0} value={same(shapes.map((e) => e.style.cornerRadius ?? 0))} onChange={(v) => setStyle({ cornerRadius: v })} />}
                {shapes.every((e) => e.shape === 'polygon') && <NumField label="SIDES" min={3} max={12} value={same(shapes.map((e) => e.style.polygonSides ?? 6))} onChange={(v) => setStyle({ polygonSides: Math.round(v) })} />}
                {shapes.every((e) => e.shape === 'star') && <NumField label="POINTS" min={3} max={12} value={same(shapes.map((e) => e.style.starPoints ?? 5))} onChange={(v) => setStyle({ starPoints: Math.round(v) })} />}
                {shapes.every((e) => e.shape === 'star') && <NumField label="INNER" min={5} max={95} suffix="%" value={(() => { const r = same(shapes.map((e) => e.style.starInnerRatio ?? 0.5)); return r === null ? null : Math.round(r * 100); })()} onChange={(v) => setStyle({ starInnerRatio: v / 100 })} />}
                {closedShapes && (
                  <>
                    <div className="canvas-pop-label">Stroke Alignment</div>
                    <Choice options={STROKE_ALIGN} value={same(shapes.map((e) => e.style.strokeAlignment ?? 'center'))} onPick={(v) => { snap(); setStyle({ strokeAlignment: v }); }} />
                  </>
                )}
                {shapes.every((e) => e.shape === 'line' || e.shape === 'arrow') && (
                  <>
                    <div className="canvas-pop-label">Start head</div>
                    <Choice options={HEADS} value={same(shapes.map((e) => e.style.arrowStartHead ?? 'none'))} onPick={(v) => { snap(); setStyle({ arrowStartHead: v }); }} />
                    <div className="canvas-pop-label">End head</div>
                    <Choice options={HEADS} value={same(shapes.map((e) => e.style.arrowEndHead ?? 'none'))} onPick={(v) => { snap(); setStyle({ arrowEndHead: v }); }} />
                    <NumField label="HEAD SIZE" min={4} max={256} value={same(shapes.map((e) => e.style.arrowHeadSize ?? 16))} onChange={(v) => setStyle({ arrowHeadSize: v })} />
                  </>
                )}
                {closedShapes && (() => {
                  const on = shapes.every((e) => !!e.style.shadow);
                  const sh = (k: keyof CanvasShadow) => same(shapes.map((e) => e.style.shadow?.[k] ?? null));
                  const setShadow = (patch: Partial<CanvasShadow>) => patchEach((e) => (e.type === 'shape' && e.style.shadow ? { ...e, style: { ...e.style, shadow: { ...e.style.shadow, ...patch } } } : e));
                  return (
                    <>
                      <label className="canvas-pop-switch"><span>Shadow</span><FSwitch size="sm" checked={on} ariaLabel="Shadow" onCheckedChange={(v) => {
                        snap();
                        patchEach((e) => {
                          if (e.type !== 'shape') return e;
                          if (v) return { ...e, style: { ...e.style, shadow: e.style.shadow ?? { ...DEFAULT_SHADOW } } };
                          const { shadow: _s, ...style } = e.style;
                          return { ...e, style };
                        });
                      }} /></label>
                      {on && (
                        <>
                          <div className="canvas-se-grid3">
                            <NumField label="SH X" value={sh('x') as number | null} onChange={(v) => setShadow({ x: v })} />
                            <NumField label="SH Y" value={sh('y') as number | null} onChange={(v) => setShadow({ y: v })} />
                            <NumField label="BLUR" min={0} value={sh('blur') as number | null} onChange={(v) => setShadow({ blur: v })} />
                          </div>
                          <ColorField label="Shadow color" value={sh('color') as string | null} onChange={(c) => setShadow({ color: c })} />
                        </>
                      )}
                    </>
                  );
                })()}
              </Section>
            )}
            {swatches && (
              <Section title="Color swatch">
                <ColorField label="Pick swatch color" value={same(swatches.map((e) => e.color))} onChange={(c) => patchEach((e) => (e.type === 'colorSwatch' ? { ...e, color: c } : e))} />
                {swatches.length === 1 && <button type="button" className="canvas-chip" onClick={() => {
                  const hex = swatches[0]!.color;
                  navigator.clipboard.writeText(hex).then(() => toast.success(`Copied ${hex}`), () => toast.error('Failed to copy hex'));
                }}>Copy hex</button>}
                <NumField label="RADIUS" min={0} max={100} suffix="%" value={same(swatches.map((e) => e.cornerRadius ?? 0))} onChange={(v) => patchSwatch({ cornerRadius: v })} />
                <label className="canvas-pop-switch"><span>Show label</span><FSwitch size="sm" checked={swatches.every((e) => e.showLabel)} ariaLabel="Show label" onCheckedChange={(v) => { snap(); patchEach((e) => (e.type === 'colorSwatch' ? { ...e, showLabel: v } : e)); }} /></label>
                <div className="canvas-pop-label">Position</div>
                <Choice options={LABEL_POSITIONS} value={same(swatches.map((e) => e.labelPosition))} onPick={(v) => { snap(); patchSwatch({ labelPosition: v }); }} />
                <SwatchLabelText swatches={swatches} onChange={(t) => patchEach((e) => {
                  if (e.type !== 'colorSwatch') return e;
                  if (t) return { ...e, labelText: t };
                  const { labelText: _t, ...rest } = e;
                  return rest;
                })} />
                <NumField label="SIZE" min={8} max={512} value={same(swatches.map((e) => e.labelSize ?? 48))} onChange={(v) => patchSwatch({ labelSize: v })} />
                <div className="canvas-pop-label">Label color</div>
                <div className="canvas-pop-row">
                  <ColorField label="Pick label color" value={same(swatches.map((e) => e.labelColor ?? null))} onChange={(c) => patchSwatch({ labelColor: c })} />
                  <button type="button" className="canvas-chip" aria-pressed={swatches.every((e) => !e.labelColor)} title="Use the swatch colour" onClick={() => { snap(); patchEach((e) => { if (e.type !== 'colorSwatch') return e; const { labelColor: _c, ...rest } = e; return rest; }); }}>Same</button>
                </div>
              </Section>
            )}
            {drawings && (
              <Section title="Drawing">
                <ColorField label="Pick drawing color" value={same(drawings.map((e) => e.color))} onChange={(c) => patchEach((e) => (e.type === 'drawing' ? { ...e, color: c } : e))} />
                <SlideField label="Thickness" value={same(drawings.map((e) => e.thickness)) ?? drawings[0]!.thickness} min={2} max={100} onChange={(v) => restroke({ thickness: v })} />
                <SlideField label="Smoothing" value={same(drawings.map((e) => e.smoothing)) ?? drawings[0]!.smoothing} min={0} max={1} step={0.05} onChange={(v) => restroke({ smoothing: v })} format={(v) => (same(drawings.map((e) => e.smoothing)) === null ? '—' : v.toFixed(2))} />
                <div className="canvas-pop-label">Stroke style</div>
                <div className="canvas-pop-row">
                  {(['solid', 'dashed', 'dotted'] as const).map((d) => <button key={d} type="button" className="canvas-chip" aria-pressed={drawings.every((e) => e.dashStyle === d)} onClick={() => { snap(); restroke({ dashStyle: d }); }}>{d[0]!.toUpperCase() + d.slice(1)}</button>)}
                </div>
              </Section>
            )}
            {oneImage && oneImage.type === 'image' && (
              <Section title="Image">
                <dl className="canvas-se-facts">
                  <dt>File name</dt><dd title={entity ? String(entity.name) : undefined}>{entity ? String(entity.name) : p.imageMap.get(oneImage.imageEntityId)?.missing ? 'Image source is unavailable' : '…'}</dd>
                  <dt>Original size</dt><dd>{(() => { const i = p.imageMap.get(oneImage.imageEntityId); return i && i.width > 0 ? `${i.width} × ${i.height}` : '—'; })()}</dd>
                </dl>
                <button type="button" className="canvas-chip" disabled={!entity} onClick={() => {
                  if (!entity) return;
                  const q = new URLSearchParams({ path: `${String(entity.path ?? '/').replace(/\/$/, '')}/${String(entity.name)}`, id: entity.id, kind: 'image' });
                  appNavigate(`/?${q.toString()}`);
                }}>Go to image</button>
              </Section>
            )}
          </>
        )}
        {chosen.length > 0 && chosen.every((e) => effectiveLocked(e, layerMap)) && <p className="canvas-pop-hint">Locked elements are not moved on the canvas.</p>}
      </div>
    </aside>
  );
}

const TEXT_ALIGN = [['left', 'Align left'], ['center', 'Align center'], ['right', 'Align right']] as const;
const TEXT_VALIGN = [['top', 'Align top'], ['middle', 'Align middle'], ['bottom', 'Align bottom']] as const;

/**
 * The text controls of the selection editor and the text editor: changes go
 * live; `record` is called before each change (the editor records its step
 * once when it opens, so it passes a no-op).
 */
export function TextControls({ texts, record }: { texts: CanvasTextElement[]; record: () => void }) {
  const targets = new Set(texts.map((e) => e.id));
  const set = (field: cmd.FieldName, value: unknown) => live((els) => cmd.updateField(els, targets, field, value));
  const press = (field: cmd.FieldName, value: unknown) => () => { record(); set(field, value); };
  const color = same(texts.map((e) => e.color));
  const background = same(texts.map((e) => e.backgroundColor ?? null));
  return (
    <div className="canvas-text-controls">
      <NumField label="SIZE" min={8} max={2000} value={same(texts.map((e) => e.fontSize))} onChange={(v) => set('fontSize', v)} record={record} />
      <div className="canvas-pop-row" role="group" aria-label="Style">
        {(['bold', 'italic', 'underline'] as const).map((k) => {
          const on = texts.every((e) => e[k] === true);
          return <button key={k} type="button" className="canvas-chip" aria-pressed={on} onClick={press(k, !on)}>{k[0]!.toUpperCase() + k.slice(1)}</button>;
        })}
      </div>
      <div className="canvas-pop-row" role="group" aria-label="Text alignment">
        {TEXT_ALIGN.map(([k, label]) => <button key={k} type="button" className="canvas-chip" aria-label={label} title={label} aria-pressed={texts.every((e) => e.align === k)} onClick={press('align', k)}>{k[0]!.toUpperCase() + k.slice(1)}</button>)}
      </div>
      <div className="canvas-pop-row" role="group" aria-label="Vertical alignment">
        {TEXT_VALIGN.map(([k, label]) => <button key={k} type="button" className="canvas-chip" aria-label={label} title={label} aria-pressed={texts.every((e) => e.verticalAlign === k)} onClick={press('verticalAlign', k)}>{k[0]!.toUpperCase() + k.slice(1)}</button>)}
      </div>
      <div className="canvas-pop-label">Color</div>
      <div className="canvas-palette canvas-text-palette" role="group" aria-label="Text palette">
        {NAMED_COLORS.map(([name, c]) => <button key={name} type="button" className="canvas-color-chip" style={{ background: c }} aria-label={`Pick ${c}`} aria-pressed={color === c} title={name} onClick={press('color', c)} />)}
      </div>
      <ColorField label="Text color" value={color} fallback="#e0e0e0" record={record} onChange={(c) => set('color', c)} />
      <div className="canvas-pop-label">Background</div>
      <div className="canvas-pop-row">
        <ColorField label="Text background" value={background} fallback="#000000" record={record} onChange={(c) => set('backgroundColor', c)} />
        <button type="button" className="canvas-chip" disabled={texts.every((e) => !e.backgroundColor)} onClick={press('backgroundColor', null)}>None</button>
      </div>
    </div>
  );
}

function GroupSection({ layer, commit }: { layer: CanvasLayer; commit: (f: (d: cmd.Doc) => cmd.Doc) => void }) {
  const [name, setName] = useState(layer.name);
  useEffect(() => setName(layer.name), [layer.name]);
  const rename = () => { const t = name.trim(); if (t && t !== layer.name) commit((d) => cmd.renameLayer(d, layer.id, t)); else setName(layer.name); };
  const [bgAt, setBgAt] = useState<{ x: number; y: number } | null>(null);
  const hasContent = canvasEditorStore((st) => { const tree = layerSubtree(st.layers, layer.id); return st.elements.some((e) => tree.has(e.layerId) && e.visible !== false); });
  return (
    <Section title="Group">
      <label className="canvas-se-text"><span>Group name</span>
        <input type="text" aria-label="Group name" value={name} onChange={(e) => setName(e.target.value)} onBlur={rename}
          onKeyDown={(e) => { if (e.key === 'Enter') (e.target as HTMLInputElement).blur(); if (e.key === 'Escape') { e.stopPropagation(); setName(layer.name); } }} />
      </label>
      <div className="canvas-pop-row">
        <button type="button" className="canvas-chip" aria-pressed={!!layer.background?.enabled} aria-expanded={!!bgAt}
          onClick={(e) => { const r = e.currentTarget.getBoundingClientRect(); setBgAt((b) => (b ? null : { x: r.left, y: r.bottom + 4 })); }}>Background</button>
        <button type="button" className="canvas-chip" onClick={() => { commit((d) => cmd.ungroup(d, [layer.id])); canvasEditorStore.getState().set({ selectedGroupId: null }); }}>Ungroup</button>
        <button type="button" className="canvas-chip" onClick={() => confirmDelete(layer, commit)}>Delete group</button>
      </div>
      {bgAt && <GroupBackgroundPopover layer={layer} anchor={bgAt} hasContent={hasContent} onClose={() => setBgAt(null)} commit={commit} />}
    </Section>
  );
}
