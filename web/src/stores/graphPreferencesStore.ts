// Graph view settings kept across sessions ("lumora-graph-preferences", version 1).
import { create } from 'zustand';
import { persist } from 'zustand/middleware';
import { persistOptions } from './persisted';

export const GRAPH_NODE_KINDS = ['image', 'directory', 'canvas', 'group', 'tag'] as const;
export const GRAPH_EDGE_KINDS = ['containment', 'member-of', 'derived-from', 'placed-in-canvas', 'cross-ref', 'tagged-with'] as const;
export const GRAPH_SECTIONS = ['show', 'appearance', 'colors', 'physics', 'behavior'] as const;

export type GraphNodeKind = (typeof GRAPH_NODE_KINDS)[number];
export type GraphEdgeKind = (typeof GRAPH_EDGE_KINDS)[number];
export type GraphSection = (typeof GRAPH_SECTIONS)[number];

export interface GraphPreferences {
  configPanelOpen: boolean;
  legendOpen: boolean;
  sectionsOpen: Record<GraphSection, boolean>;
  visibleNodeKinds: GraphNodeKind[];
  visibleEdgeKinds: GraphEdgeKind[];
  defaultKDegrees: number;
  nodeBaseSize: number;
  nodeDegreeSizeFactor: number;
  nodeMinSize: number;
  nodeMaxSize: number;
  edgeBundlingEnabled: boolean;
  edgeBundleStrength: number;
  edgeRestingAlpha: number;
  physicsDamping: number;
  physicsGravity: number;
  physicsRepulsionStrength: number;
  physicsClusterSpread: number;
  dragElasticity: number;
  hoverHaloOpacity: number;
  selectedHaloOpacity: number;
  dimUnrelatedOnHover: boolean;
  dimOpacity: number;
  nodeColors: Partial<Record<GraphNodeKind, string>>;
  edgeColors: Partial<Record<GraphEdgeKind, string>>;
}

export function defaultGraphPreferences(): GraphPreferences {
  return {
    configPanelOpen: false,
    legendOpen: false,
    sectionsOpen: { show: true, appearance: true, colors: false, physics: false, behavior: false },
    visibleNodeKinds: [...GRAPH_NODE_KINDS],
    visibleEdgeKinds: [...GRAPH_EDGE_KINDS],
    defaultKDegrees: 2,
    nodeBaseSize: 3,
    nodeDegreeSizeFactor: 0.5,
    nodeMinSize: 3,
    nodeMaxSize: 12,
    edgeBundlingEnabled: true,
    edgeBundleStrength: 0.6,
    edgeRestingAlpha: 0.05,
    // The physics defaults are the layout simulation's own defaults.
    physicsDamping: 0.98,
    physicsGravity: 0.0005,
    physicsRepulsionStrength: 12,
    physicsClusterSpread: 4000,
    dragElasticity: 5,
    hoverHaloOpacity: 0.4,
    selectedHaloOpacity: 0.6,
    dimUnrelatedOnHover: true,
    dimOpacity: 0.25,
    nodeColors: {},
    edgeColors: {},
  };
}

/** "#" and six lowercase hex digits from 3 or 6 digits (with or without "#"); null otherwise. */
export function normalizeGraphColor(input: unknown): string | null {
  if (typeof input !== 'string') return null;
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(input.trim());
  if (!m) return null;
  const digits = m[1]!.toLowerCase();
  return '#' + (digits.length === 3 ? [...digits].map((c) => c + c).join('') : digits);
}

const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

type NumericField =
  | 'defaultKDegrees' | 'nodeBaseSize' | 'nodeDegreeSizeFactor' | 'edgeBundleStrength' | 'edgeRestingAlpha'
  | 'physicsDamping' | 'physicsGravity' | 'physicsRepulsionStrength' | 'physicsClusterSpread' | 'dragElasticity'
  | 'hoverHaloOpacity' | 'selectedHaloOpacity' | 'dimOpacity';

export const GRAPH_RANGES: Record<NumericField, [number, number]> = {
  defaultKDegrees: [1, 6],
  nodeBaseSize: [1, 15],
  nodeDegreeSizeFactor: [0, 3],
  edgeBundleStrength: [0, 1],
  edgeRestingAlpha: [0, 1],
  physicsDamping: [0.5, 0.99],
  physicsGravity: [0, 0.2],
  physicsRepulsionStrength: [0, 150],
  physicsClusterSpread: [0, 25000],
  dragElasticity: [1, 15],
  hoverHaloOpacity: [0, 1],
  selectedHaloOpacity: [0, 1],
  dimOpacity: [0, 1],
};
const NODE_SIZE_FLOOR = 0.5;
const NODE_SIZE_CEILING = 60;

const inOrder = <K extends string>(all: readonly K[], chosen: readonly unknown[]): K[] => all.filter((k) => chosen.includes(k));

function colorMap<K extends string>(all: readonly K[], value: unknown): Partial<Record<K, string>> {
  const out: Partial<Record<K, string>> = {};
  if (!value || typeof value !== 'object') return out;
  for (const [k, v] of Object.entries(value)) {
    const c = normalizeGraphColor(v);
    if (c && (all as readonly string[]).includes(k)) out[k as K] = c;
  }
  return out;
}

/** Stored preferences made safe: unknown kinds and bad colours dropped, numbers clamped. */
export function sanitizeGraphPreferences(stored: unknown): GraphPreferences {
  const base = defaultGraphPreferences();
  if (!stored || typeof stored !== 'object') return base;
  const s = stored as Record<string, unknown>;
  const out: GraphPreferences = { ...base };
  for (const key of ['configPanelOpen', 'legendOpen', 'edgeBundlingEnabled', 'dimUnrelatedOnHover'] as const) {
    if (typeof s[key] === 'boolean') out[key] = s[key];
  }
  for (const [key, [lo, hi]] of Object.entries(GRAPH_RANGES) as [NumericField, [number, number]][]) {
    const v = s[key];
    if (typeof v === 'number' && Number.isFinite(v)) out[key] = clamp(v, lo, hi);
  }
  const max = typeof s.nodeMaxSize === 'number' && Number.isFinite(s.nodeMaxSize) ? clamp(s.nodeMaxSize, NODE_SIZE_FLOOR, NODE_SIZE_CEILING) : base.nodeMaxSize;
  const min = typeof s.nodeMinSize === 'number' && Number.isFinite(s.nodeMinSize) ? clamp(s.nodeMinSize, NODE_SIZE_FLOOR, NODE_SIZE_CEILING) : base.nodeMinSize;
  out.nodeMaxSize = max;
  out.nodeMinSize = Math.min(min, max);
  if (s.sectionsOpen && typeof s.sectionsOpen === 'object') {
    const open = s.sectionsOpen as Record<string, unknown>;
    out.sectionsOpen = { ...base.sectionsOpen };
    for (const id of GRAPH_SECTIONS) if (typeof open[id] === 'boolean') out.sectionsOpen[id] = open[id];
  }
  if (Array.isArray(s.visibleNodeKinds)) {
    const kinds = inOrder(GRAPH_NODE_KINDS, s.visibleNodeKinds);
    out.visibleNodeKinds = kinds.length > 0 ? kinds : [...GRAPH_NODE_KINDS];
  }
  if (Array.isArray(s.visibleEdgeKinds)) {
    const kinds = inOrder(GRAPH_EDGE_KINDS, s.visibleEdgeKinds);
    out.visibleEdgeKinds = kinds.length > 0 ? kinds : [...GRAPH_EDGE_KINDS];
  }
  out.nodeColors = colorMap(GRAPH_NODE_KINDS, s.nodeColors);
  out.edgeColors = colorMap(GRAPH_EDGE_KINDS, s.edgeColors);
  return out;
}

type Setter<K extends keyof GraphPreferences> = (value: GraphPreferences[K]) => void;

interface GraphPreferencesActions {
  setConfigPanelOpen: Setter<'configPanelOpen'>;
  toggleConfigPanelOpen: () => void;
  setLegendOpen: Setter<'legendOpen'>;
  toggleLegendOpen: () => void;
  setSectionOpen: (id: GraphSection, open: boolean) => void;
  setVisibleNodeKinds: (kinds: readonly GraphNodeKind[]) => void;
  setVisibleEdgeKinds: (kinds: readonly GraphEdgeKind[]) => void;
  setDefaultKDegrees: Setter<'defaultKDegrees'>;
  setNodeBaseSize: Setter<'nodeBaseSize'>;
  setNodeDegreeSizeFactor: Setter<'nodeDegreeSizeFactor'>;
  setNodeMinSize: Setter<'nodeMinSize'>;
  setNodeMaxSize: Setter<'nodeMaxSize'>;
  setEdgeBundlingEnabled: Setter<'edgeBundlingEnabled'>;
  setEdgeBundleStrength: Setter<'edgeBundleStrength'>;
  setEdgeRestingAlpha: Setter<'edgeRestingAlpha'>;
  setPhysicsDamping: Setter<'physicsDamping'>;
  setPhysicsGravity: Setter<'physicsGravity'>;
  setPhysicsRepulsionStrength: Setter<'physicsRepulsionStrength'>;
  setPhysicsClusterSpread: Setter<'physicsClusterSpread'>;
  setDragElasticity: Setter<'dragElasticity'>;
  setHoverHaloOpacity: Setter<'hoverHaloOpacity'>;
  setSelectedHaloOpacity: Setter<'selectedHaloOpacity'>;
  setDimUnrelatedOnHover: Setter<'dimUnrelatedOnHover'>;
  setDimOpacity: Setter<'dimOpacity'>;
  setNodeColor: (kind: GraphNodeKind, color: string) => void;
  clearNodeColor: (kind: GraphNodeKind) => void;
  setEdgeColor: (kind: GraphEdgeKind, color: string) => void;
  clearEdgeColor: (kind: GraphEdgeKind) => void;
  resetColors: () => void;
  reset: () => void;
}

export type GraphPreferencesStore = GraphPreferences & GraphPreferencesActions;

const PREFERENCE_KEYS = Object.keys(defaultGraphPreferences()) as (keyof GraphPreferences)[];

function pickPreferences(s: GraphPreferences): GraphPreferences {
  return Object.fromEntries(PREFERENCE_KEYS.map((k) => [k, s[k]])) as unknown as GraphPreferences;
}

export const graphPreferencesStore = create<GraphPreferencesStore>()(
  persist(
    (set) => {
      const numeric = (key: NumericField) => (value: number) => {
        if (!Number.isFinite(value)) return;
        const [lo, hi] = GRAPH_RANGES[key];
        set({ [key]: clamp(value, lo, hi) } as Partial<GraphPreferences>);
      };
      const dropKey = <K extends string>(map: Partial<Record<K, string>>, kind: K) => {
        const copy = { ...map };
        delete copy[kind];
        return copy;
      };
      return {
        ...defaultGraphPreferences(),
        setConfigPanelOpen: (configPanelOpen) => set({ configPanelOpen }),
        toggleConfigPanelOpen: () => set((s) => ({ configPanelOpen: !s.configPanelOpen })),
        setLegendOpen: (legendOpen) => set({ legendOpen }),
        toggleLegendOpen: () => set((s) => ({ legendOpen: !s.legendOpen })),
        setSectionOpen: (id, open) => {
          if (GRAPH_SECTIONS.includes(id)) set((s) => ({ sectionsOpen: { ...s.sectionsOpen, [id]: open } }));
        },
        setVisibleNodeKinds: (kinds) => {
          const list = inOrder(GRAPH_NODE_KINDS, kinds);
          if (list.length > 0) set({ visibleNodeKinds: list });
        },
        setVisibleEdgeKinds: (kinds) => set({ visibleEdgeKinds: inOrder(GRAPH_EDGE_KINDS, kinds) }),
        setDefaultKDegrees: numeric('defaultKDegrees'),
        setNodeBaseSize: numeric('nodeBaseSize'),
        setNodeDegreeSizeFactor: numeric('nodeDegreeSizeFactor'),
        setNodeMinSize: (v) => {
          if (Number.isFinite(v)) set((s) => ({ nodeMinSize: clamp(v, NODE_SIZE_FLOOR, s.nodeMaxSize) }));
        },
        setNodeMaxSize: (v) => {
          if (Number.isFinite(v)) set((s) => ({ nodeMaxSize: clamp(v, s.nodeMinSize, NODE_SIZE_CEILING) }));
        },
        setEdgeBundlingEnabled: (edgeBundlingEnabled) => set({ edgeBundlingEnabled }),
        setEdgeBundleStrength: numeric('edgeBundleStrength'),
        setEdgeRestingAlpha: numeric('edgeRestingAlpha'),
        setPhysicsDamping: numeric('physicsDamping'),
        setPhysicsGravity: numeric('physicsGravity'),
        setPhysicsRepulsionStrength: numeric('physicsRepulsionStrength'),
        setPhysicsClusterSpread: numeric('physicsClusterSpread'),
        setDragElasticity: numeric('dragElasticity'),
        setHoverHaloOpacity: numeric('hoverHaloOpacity'),
        setSelectedHaloOpacity: numeric('selectedHaloOpacity'),
        setDimUnrelatedOnHover: (dimUnrelatedOnHover) => set({ dimUnrelatedOnHover }),
        setDimOpacity: numeric('dimOpacity'),
        setNodeColor: (kind, color) => {
          const c = normalizeGraphColor(color);
          if (c && GRAPH_NODE_KINDS.includes(kind)) set((s) => ({ nodeColors: { ...s.nodeColors, [kind]: c } }));
        },
        clearNodeColor: (kind) => set((s) => ({ nodeColors: dropKey(s.nodeColors, kind) })),
        setEdgeColor: (kind, color) => {
          const c = normalizeGraphColor(color);
          if (c && GRAPH_EDGE_KINDS.includes(kind)) set((s) => ({ edgeColors: { ...s.edgeColors, [kind]: c } }));
        },
        clearEdgeColor: (kind) => set((s) => ({ edgeColors: dropKey(s.edgeColors, kind) })),
        resetColors: () => set({ nodeColors: {}, edgeColors: {} }),
        reset: () => set(defaultGraphPreferences()),
      };
    },
    persistOptions<GraphPreferencesStore, GraphPreferences>('lumora-graph-preferences', 1, {
      partialize: pickPreferences,
      merge: (persisted, current) => ({ ...current, ...sanitizeGraphPreferences(persisted) }),
    }),
  ),
);

// Read-only copy for the renderer and the colour functions, which run outside React.
let snapshot: Readonly<GraphPreferences> = Object.freeze(pickPreferences(graphPreferencesStore.getState()));
graphPreferencesStore.subscribe((s) => {
  snapshot = Object.freeze(pickPreferences(s));
});

export const graphPreferencesSnapshot = (): Readonly<GraphPreferences> => snapshot;
