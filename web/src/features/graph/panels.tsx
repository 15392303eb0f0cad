// The control bar, the connection legend and the settings panel shared by
// the graph hosts. Each works by keyboard alone, without the graph.
import { useEffect, useState, useSyncExternalStore, type MutableRefObject, type ReactNode } from 'react';
import {
  GRAPH_EDGE_KINDS, GRAPH_NODE_KINDS, graphPreferencesStore, type GraphEdgeKind, type GraphNodeKind, type GraphSection,
} from '../../stores/graphPreferencesStore';
import { graphViewStore } from '../../stores/graphViewStore';
import { FSlider } from '../../ui/FSlider';
import { FSwitch } from '../../ui/FSwitch';
import { IconButton } from '../../ui/IconButton';
import { Tooltip } from '../../ui/controls';
import { Icon } from '../../ui/icons';
import { EDGE_KIND_LABELS, edgeColor, getPaletteVersion, LEGEND_EDGE_LABELS, NODE_KIND_LABELS, nodeColor, rgbToHex, subscribePalette, watchPalette } from './colors';
import type { GraphNode } from './prepare';
import type { GraphCameraControls } from './render/GraphCanvas';
import { shortenName } from './visible';

function usePalette(): number {
  useEffect(() => watchPalette(), []);
  return useSyncExternalStore(subscribePalette, getPaletteVersion);
}

export function GraphControlBar({ isVisible, nodesById, cameraControlsRef, onOpenSelected }: {
  isVisible: boolean;
  nodesById: Map<string, GraphNode>;
  cameraControlsRef: MutableRefObject<GraphCameraControls | null>;
  onOpenSelected: (id: string) => void;
}) {
  const mode = graphViewStore((s) => s.interactionMode);
  const selectedId = graphViewStore((s) => s.selectedId);
  const legendOpen = graphPreferencesStore((s) => s.legendOpen);
  const configOpen = graphPreferencesStore((s) => s.configPanelOpen);
  const selected = selectedId ? nodesById.get(selectedId) : undefined;
  const [focusInside, setFocusInside] = useState(false);
  const shown = isVisible || focusInside;
  return (
    <div className={`graph-control-bar${shown ? ' is-visible' : ''}`} onFocus={() => setFocusInside(true)} onBlur={(e) => { if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocusInside(false); }}>
      {selected && <div className="graph-selected-name" title={selected.name}>{shortenName(selected.name)}</div>}
      <div className="graph-control-row">
        <div role="radiogroup" aria-label="Graph interaction mode" className="graph-mode-group">
          {([['selection', 'Select', 'Selection mode — hover, click, drag', 'pointer'], ['explore', 'Explore', 'Explore mode — no hover halos, drag only', 'hand']] as const).map(([value, text, tip, icon]) => (
            <Tooltip key={value} content={tip} anchor="top">
              <button
                type="button" role="radio" aria-checked={mode === value} className={`graph-mode${mode === value ? ' is-active' : ''}`}
                tabIndex={mode === value ? 0 : -1}
                onClick={() => graphViewStore.getState().setInteractionMode(value)}
                onKeyDown={(e) => {
                  if (e.key === 'ArrowLeft' || e.key === 'ArrowRight' || e.key === 'ArrowUp' || e.key === 'ArrowDown') {
                    e.preventDefault();
                    const next = mode === 'selection' ? 'explore' : 'selection';
                    graphViewStore.getState().setInteractionMode(next);
                    (e.currentTarget.parentElement?.parentElement?.querySelector(`[data-mode="${next}"]`) as HTMLElement | null)?.focus();
                  }
                }}
                data-mode={value}
              >
                <Icon name={icon} size={14} /> {text}
              </button>
            </Tooltip>
          ))}
        </div>
        <span className="graph-bar-divider" aria-hidden="true" />
        <IconButton icon="list" tooltip={legendOpen ? 'Hide legend' : 'Show legend'} tooltipAnchor="top" ariaLabel="Toggle connection types legend" pressed={legendOpen}
          className={legendOpen ? 'is-active' : undefined} onClick={() => graphPreferencesStore.getState().toggleLegendOpen()} />
        <IconButton icon="gear" tooltip="Graph settings" tooltipAnchor="top" ariaLabel="Graph settings" pressed={configOpen}
          className={configOpen ? 'is-active' : undefined} onClick={() => graphPreferencesStore.getState().toggleConfigPanelOpen()} />
        {selected && (
          <>
            <span className="graph-bar-divider" aria-hidden="true" />
            <IconButton icon="zoomIn" tooltip="Re-center item" tooltipAnchor="top" onClick={() => {
              cameraControlsRef.current?.recenter({ x: selected.x, y: selected.y });
              graphViewStore.getState().setCameraFollowsFocal(true);
            }} />
            <button type="button" className="graph-open" onClick={() => onOpenSelected(selected.id)}>Open</button>
          </>
        )}
      </div>
    </div>
  );
}

export function ConnectionLegend() {
  const open = graphPreferencesStore((s) => s.legendOpen);
  const visibleNodes = graphPreferencesStore((s) => s.visibleNodeKinds);
  usePalette();
  graphPreferencesStore((s) => s.edgeColors);
  if (!open) return null;
  return (
    <section className="graph-legend" aria-label="Connection types legend">
      <h2 className="graph-legend-title">Connections</h2>
      <ul>
        {GRAPH_EDGE_KINDS.map((k) => (
          <li key={k}><span className="graph-legend-bar" style={{ background: rgbToHex(edgeColor(k)) }} />{LEGEND_EDGE_LABELS[k]}</li>
        ))}
      </ul>
      <h2 className="graph-legend-title">Items</h2>
      <ul>
        {GRAPH_NODE_KINDS.filter((k) => visibleNodes.includes(k)).map((k) => (
          <li key={k}><span className={`graph-legend-dot graph-legend-${k}`} style={{ background: rgbToHex(nodeColor(k)) }} />{NODE_KIND_LABELS[k]}</li>
        ))}
      </ul>
    </section>
  );
}

function Field({ label, value, children }: { label: string; value?: string; children: ReactNode }) {
  return (
    <div className="graph-field">
      <div className="graph-field-head"><span>{label}</span>{value !== undefined && <span className="graph-field-value">{value}</span>}</div>
      {children}
    </div>
  );
}

const pct = (v: number) => `${Math.round(v * 100)}%`;

function Slider({ label, value, min, max, step, format, onChange }: { label: string; value: number; min: number; max: number; step: number; format: (v: number) => string; onChange: (v: number) => void }) {
  return (
    <Field label={label} value={format(value)}>
      <FSlider value={value} min={min} max={max} step={step} ariaLabel={label} onValueChange={onChange} />
    </Field>
  );
}

function Section({ id, title, description, children }: { id: GraphSection; title: string; description: string; children: ReactNode }) {
  const open = graphPreferencesStore((s) => s.sectionsOpen[id]);
  return (
    <section className="graph-section">
      <h3>
        <button type="button" className="graph-section-toggle" aria-expanded={open} onClick={() => graphPreferencesStore.getState().setSectionOpen(id, !open)}>
          <Icon name={open ? 'chevronDown' : 'chevronRight'} size={14} /> {title}
        </button>
      </h3>
      {open && (
        <div className="graph-section-body">
          <p className="graph-section-desc">{description}</p>
          {children}
        </div>
      )}
    </section>
  );
}

function Choices<K extends string>({ label, all, chosen, labels, onChange }: { label: string; all: readonly K[]; chosen: readonly K[]; labels: Record<K, string>; onChange: (next: K[]) => void }) {
  return (
    <fieldset className="graph-choices">
      <legend>{label} <span className="graph-field-value">{chosen.length}/{all.length}</span></legend>
      {all.map((k) => (
        <label key={k} className="graph-choice">
          <input type="checkbox" checked={chosen.includes(k)} onChange={(e) => onChange(e.target.checked ? [...chosen, k] : chosen.filter((c) => c !== k))} />
          {labels[k]}
        </label>
      ))}
    </fieldset>
  );
}

function ColorRow({ label, effective, custom, onSet, onClear }: { label: string; effective: string; custom: string | undefined; onSet: (c: string) => void; onClear: () => void }) {
  return (
    <div className="graph-color-row">
      <span>{label}</span>
      <Tooltip content={custom ? `Custom: ${custom}` : `Default: ${effective}`}>
        <input type="color" aria-label={`${label} color`} value={effective} onChange={(e) => onSet(e.target.value)} />
      </Tooltip>
      <IconButton icon="undo" size="xs" tooltip={custom ? 'Reset to default' : 'No custom color set'} ariaLabel={`Reset ${label} color`} disabled={!custom} onClick={onClear} />
    </div>
  );
}

export function GraphSettingsPanel() {
  const p = graphPreferencesStore();
  const degrees = graphViewStore((s) => s.degrees);
  usePalette();
  if (!p.configPanelOpen) return null;
  const set = graphPreferencesStore.getState();
  return (
    <aside className="graph-settings" aria-label="Graph Settings">
      <div className="graph-settings-head">
        <h2>Graph Settings</h2>
        <IconButton icon="close" tooltip="Close" ariaLabel="Close graph settings" onClick={() => set.setConfigPanelOpen(false)} />
      </div>
      <div className="graph-settings-body">
        <Section id="show" title="Show" description="What gets drawn in the graph.">
          <Choices label="Node types" all={GRAPH_NODE_KINDS} chosen={p.visibleNodeKinds} labels={NODE_KIND_LABELS} onChange={(k) => set.setVisibleNodeKinds(k as GraphNodeKind[])} />
          <Choices label="Connection types" all={GRAPH_EDGE_KINDS} chosen={p.visibleEdgeKinds} labels={EDGE_KIND_LABELS} onChange={(k) => set.setVisibleEdgeKinds(k as GraphEdgeKind[])} />
          <Slider label="View depth" value={degrees} min={1} max={6} step={1} format={(v) => `${v} ${v === 1 ? 'hop' : 'hops'}`}
            onChange={(v) => { graphViewStore.getState().setDegrees(v); set.setDefaultKDegrees(v); }} />
        </Section>
        <Section id="appearance" title="Appearance" description="Node sizing, connection styling, hover & selection halos.">
          <Slider label="Node size" value={p.nodeBaseSize} min={1} max={15} step={0.25} format={(v) => v.toFixed(2)} onChange={set.setNodeBaseSize} />
          <Slider label="Hub emphasis" value={p.nodeDegreeSizeFactor} min={0} max={3} step={0.05} format={(v) => v.toFixed(2)} onChange={set.setNodeDegreeSizeFactor} />
          <Slider label="Min node size" value={p.nodeMinSize} min={0.5} max={15} step={0.5} format={(v) => v.toFixed(1)} onChange={set.setNodeMinSize} />
          <Slider label="Max node size" value={p.nodeMaxSize} min={4} max={60} step={1} format={(v) => v.toFixed(0)} onChange={set.setNodeMaxSize} />
          <Field label="Curved connections">
            <div className="graph-switch-row">
              <FSwitch checked={p.edgeBundlingEnabled} onCheckedChange={set.setEdgeBundlingEnabled} ariaLabel="Curved connections" size="sm" />
              <span className="graph-section-desc">{p.edgeBundlingEnabled ? 'Edges bundle through cluster centroids.' : 'Edges render as straight lines.'}</span>
            </div>
          </Field>
          {p.edgeBundlingEnabled && <Slider label="Bundle strength" value={p.edgeBundleStrength} min={0} max={1} step={0.05} format={pct} onChange={set.setEdgeBundleStrength} />}
          <Slider label="Resting edge opacity" value={p.edgeRestingAlpha} min={0} max={1} step={0.05} format={pct} onChange={set.setEdgeRestingAlpha} />
          <Slider label="Hover halo" value={p.hoverHaloOpacity} min={0} max={1} step={0.05} format={pct} onChange={set.setHoverHaloOpacity} />
          <Slider label="Selected halo" value={p.selectedHaloOpacity} min={0} max={1} step={0.05} format={pct} onChange={set.setSelectedHaloOpacity} />
        </Section>
        <Section id="colors" title="Colors" description="Customize per-type node and connection colors. Resets to theme defaults.">
          <h4 className="graph-sub">Nodes</h4>
          {(['directory', 'canvas', 'group'] as const).map((k) => (
            <ColorRow key={k} label={NODE_KIND_LABELS[k]} effective={rgbToHex(nodeColor(k))} custom={p.nodeColors[k]} onSet={(c) => set.setNodeColor(k, c)} onClear={() => set.clearNodeColor(k)} />
          ))}
          <h4 className="graph-sub">Connections</h4>
          {GRAPH_EDGE_KINDS.map((k) => (
            <ColorRow key={k} label={EDGE_KIND_LABELS[k]} effective={rgbToHex(edgeColor(k))} custom={p.edgeColors[k]} onSet={(c) => set.setEdgeColor(k, c)} onClear={() => set.clearEdgeColor(k)} />
          ))}
          <button type="button" className="graph-text-button" onClick={set.resetColors}>Reset all colors to defaults</button>
        </Section>
        <Section id="physics" title="Physics" description="Live forces driving the layout. Drag an unrelated node to feel damping changes.">
          <Slider label="Settle speed" value={Math.round((1 - p.physicsDamping) * 1000) / 1000} min={0.01} max={0.5} step={0.005} format={pct} onChange={(v) => set.setPhysicsDamping(1 - v)} />
          <Slider label="Node repulsion" value={p.physicsRepulsionStrength} min={0} max={150} step={1} format={(v) => v.toFixed(0)} onChange={set.setPhysicsRepulsionStrength} />
          <Slider label="Cluster spread" value={p.physicsClusterSpread} min={0} max={25000} step={250} format={(v) => v.toFixed(0)} onChange={set.setPhysicsClusterSpread} />
          <Slider label="Center gravity" value={p.physicsGravity} min={0} max={0.2} step={0.001} format={(v) => v.toFixed(3)} onChange={set.setPhysicsGravity} />
          <Slider label="Drag elasticity" value={p.dragElasticity} min={1} max={15} step={0.25} format={(v) => `${v.toFixed(2)}×`} onChange={set.setDragElasticity} />
        </Section>
        <Section id="behavior" title="Behavior" description="How the graph responds to hover + selection.">
          <Field label="Spotlight on hover">
            <div className="graph-switch-row">
              <FSwitch checked={p.dimUnrelatedOnHover} onCheckedChange={set.setDimUnrelatedOnHover} ariaLabel="Spotlight on hover" size="sm" />
              <span className="graph-section-desc">{p.dimUnrelatedOnHover ? 'Unrelated nodes dim when hovering.' : 'All nodes stay at full brightness.'}</span>
            </div>
          </Field>
          {p.dimUnrelatedOnHover && <Slider label="Spotlight strength" value={Math.round((1 - p.dimOpacity) * 100) / 100} min={0} max={1} step={0.05} format={pct} onChange={(v) => set.setDimOpacity(1 - v)} />}
        </Section>
        <button type="button" className="graph-text-button" onClick={() => { set.reset(); graphViewStore.getState().setDegrees(2); }}>Reset graph settings to defaults</button>
      </div>
    </aside>
  );
}
