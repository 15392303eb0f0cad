// The graph renderer: one prepared graph in a flat orthographic scene, nodes
// in one instanced draw, detail quads for what matters at the current zoom,
// curved edges that give way to cluster lines far out, halos, a spotlight,
// the reveal animation, and the pointer rules for camera, hover, selection,
// focus and node drags. Everything per frame is imperative: no React render
// per frame.
import { Canvas, useFrame, useThree } from '@react-three/fiber';
import { useEffect, useMemo, useRef, type MutableRefObject, type RefObject } from 'react';
import * as THREE from 'three';
import { graphPreferencesStore, type GraphPreferences } from '../../../stores/graphPreferencesStore';
import { graphViewStore } from '../../../stores/graphViewStore';
import { userStore } from '../../../stores/userStore';
import { normalizeWheel, wheelFactor } from '../../../libs/wheel';
import { contentBaseFor, originalFileUrl, thumbnailUrl } from '../../../libs/roots';
import { hasWebGL2 } from '../../canvas';
import { loadAnimatedTexture, loadTexture } from '../../canvas';
import type { AnimatedTexture } from '../../canvas';
import { LoadQueue } from '../../canvas';
import { defaultEdgeColor, edgeColor, getPaletteVersion, invalidatePalette, MID_GREY, nodeColor, subscribePalette, themeRgb, watchPalette, type Rgb } from '../colors';
import type { GraphEdge, GraphNode } from '../prepare';
import { WorkerGraphSimulation, type HostSimulation } from '../physics/createSimulation';
import { SETTLE_KE, SETTLE_TICKS } from '../physics/simulation';
import { iconTile, releaseDrawnTextures, tagPill } from '../textures';
import { clampZoom, edgeAlpha, fractionZoom, frameAll, nodeAspect, nodeSize, revealBatchSize, revealOffset, revealOrder, visibleSet, zoomAbout, type VisibleSet } from '../visible';

export interface GraphCameraControls {
  arcTo: (target: { x: number; y: number }, lookAt?: { x: number; y: number }, durationMs?: number) => void;
  recenter: (point: { x: number; y: number }) => void;
  translateFocal: (offset: { x: number; y: number }) => void;
}

export interface GraphCanvasProps {
  nodes: GraphNode[];
  edges: GraphEdge[];
  simulation: HostSimulation;
  mode: 'global' | 'local';
  workspacePath: string;
  dataRoot: string;
  resolvePathName?: (id: string) => { path: string; name: string } | undefined;
  cameraControlsRef?: MutableRefObject<GraphCameraControls | null>;
  onSettled?: () => void;
  frameFillFraction?: number | null;
  showFocalHalo?: boolean;
  onNodeDoubleClick?: (id: string) => void;
  skipReveal?: boolean;
  ignoreKindFilters?: boolean;
  frameloop?: 'always' | 'demand';
  /** Accessible name of the drawing surface. */
  label?: string;
}

// Renderer constants.
const INITIAL_ZOOM = 0.5;
const WHEEL_RATE = 0.003;
const INERTIA_DECAY = 0.92;
const GLIDE_MS = 400;
const NODE_REST_OPACITY = 0.35;
const EASE = 0.15;
const DETAIL_FADE_MS = 350;
const NEW_DETAILS_PER_FRAME = 16;
export const THUMB_LOADS = 32;
const THUMB_ATTEMPTS = 6;
const THUMB_RETRY_MS = 300;
const HOVER_INTERVAL_MS = 33;
const CLICK_TOLERANCE_PX = 4;
const DOUBLE_CLICK_MS = 300;
const RELEASE_SPEED_LIMIT = 30;
const THUMB_MAX_SIDE = 512;
export const FULL_LOADS = 4;
/** Full-size pictures once three world units cover this many pixels. */
const FULL_MIN_PX = 500;
const DEMAND_QUIET_FRAMES = 120;

/** Full-size addresses that failed once are never tried again while the window lives. */
const failedFullAddresses = new Set<string>();

/** What the page's diagnostics (and its tests) can read of the live renderer. */
export interface GraphProbe {
  simulationKind: string;
  settled: boolean;
  visibleIds: () => string[];
  screenOf: (id: string) => { x: number; y: number } | null;
  zoom: () => number;
  camera: () => { x: number; y: number };
  frames: number;
  textures: { peakInFlight: number; loaded: number; failed: number; pixels: number; fullPeakInFlight: number; fullLoaded: number; fullFailed: number; animated: number };
  /** Which picture an image's quad shows. */
  tierOf: (id: string) => 'thumbnail' | 'full' | null;
  detailCount: () => number;
  firstFrameAt: number | null;
  settledAt: number | null;
  /** The layout has settled and the camera rests: picking by screen position is steady. */
  steady: () => boolean;
  /** The node a click at this window point would pick, by the pointer rules' own test. */
  nodeAt: (clientX: number, clientY: number) => string | null;
  /** The worker loop's most ticks and longest physics time in one frame (null in process). */
  workerCounters: () => Promise<{ frames: number; maxTicks: number; maxMs: number; maxLastStartMs: number } | null | undefined>;
}
declare global { interface Window { lumoraGraphProbe?: GraphProbe } }
const liveProbes: GraphProbe[] = [];

export function GraphCanvas(props: GraphCanvasProps) {
  const labelRef = useRef<HTMLDivElement>(null);
  const wrapRef = useRef<HTMLDivElement>(null);
  if (!hasWebGL2()) {
    return (
      <div className="graph-fallback" role="alert">
        <h2>Graph view is not available on this system</h2>
        <p>This view needs WebGL2, which your graphics setup cannot provide. Updating your graphics drivers or enabling hardware acceleration may help.</p>
      </div>
    );
  }
  return (
    <div className="graph-canvas" ref={wrapRef} data-testid="graph-canvas">
      <Canvas
        orthographic
        flat
        dpr={[1, 2]}
        frameloop={props.frameloop ?? 'always'}
        gl={{ antialias: true, alpha: false }}
        camera={{ position: [0, 0, 100], zoom: INITIAL_ZOOM, near: -1000, far: 1000 }}
        onCreated={({ gl }) => {
          gl.domElement.setAttribute('role', 'img');
          gl.domElement.setAttribute('aria-label', props.label ?? 'Workspace graph');
          gl.domElement.tabIndex = -1;
        }}
      >
        <GraphScene {...props} labelRef={labelRef} wrapRef={wrapRef} />
      </Canvas>
      <div className="graph-hover-label" ref={labelRef} aria-hidden="true" />
    </div>
  );
}

const NODE_VERT = /* glsl */ `
attribute vec3 iColor;
attribute float iOpacity;
varying vec3 vColor; varying float vOpacity; varying vec2 vUv;
void main() {
  vColor = iColor; vOpacity = iOpacity; vUv = uv;
  gl_Position = projectionMatrix * modelViewMatrix * instanceMatrix * vec4(position, 1.0);
}`;
const NODE_FRAG = /* glsl */ `
varying vec3 vColor; varying float vOpacity; varying vec2 vUv;
void main() {
  if (vOpacity <= 0.001) discard;
  vec2 q = abs(vUv - 0.5) * 2.0;
  vec2 d = max(q - 0.7, 0.0);
  if (length(d) > 0.3) discard;
  gl_FragColor = vec4(vColor, vOpacity);
}`;
const HALO_VERT = /* glsl */ `
varying vec2 vUv;
void main() { vUv = uv; gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0); }`;
const HALO_FRAG = /* glsl */ `
uniform vec2 inner; uniform float factor; uniform float radius; uniform float opacity; uniform vec3 color;
varying vec2 vUv;
float sdRoundBox(vec2 p, vec2 b, float r) { vec2 q = abs(p) - b + r; return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r; }
void main() {
  vec2 outer = inner * factor;
  vec2 p = (vUv - 0.5) * outer;
  float r = min(radius, min(inner.x * 0.5, inner.y * 0.5));
  float d = sdRoundBox(p, inner * 0.5, r);
  float g = max(0.0001, min((outer.x - inner.x) * 0.5, (outer.y - inner.y) * 0.5));
  float glow = d <= 0.0 ? 1.0 : exp(-3.5 * clamp(d / g, 0.0, 1.0));
  float a = opacity * glow;
  if (a < 0.002) discard;
  gl_FragColor = vec4(color, a);
}`;

interface Detail {
  id: string;
  mesh: THREE.Mesh<THREE.PlaneGeometry, THREE.MeshBasicMaterial>;
  created: number;
  aspect: [number, number];
  contentKey: string;
  hasTexture: boolean;
}

interface Hold { id: string; node: GraphNode; startX: number; startY: number; lastX: number; lastY: number; lastT: number; offX: number; offY: number; moved: boolean }
interface Pan { pointerId: number; lastX: number; lastY: number; lastT: number; startX: number; startY: number }

const QUAD = new THREE.PlaneGeometry(1, 1);

type SceneProps = GraphCanvasProps & { labelRef: RefObject<HTMLDivElement | null>; wrapRef: RefObject<HTMLDivElement | null> };

function GraphScene(p: SceneProps) {
  const { gl, camera, size, invalidate, scene } = useThree();
  const cam = camera as THREE.OrthographicCamera;
  const props = useRef(p);
  props.current = p;

  // ---- objects built once ----------------------------------------------------
  const objects = useMemo(() => {
    const root = new THREE.Group();
    const edgeGeom = new THREE.BufferGeometry();
    const edgeMat = new THREE.LineBasicMaterial({ vertexColors: true, transparent: true, depthWrite: false, depthTest: false });
    const edgeLines = new THREE.LineSegments(edgeGeom, edgeMat);
    edgeLines.frustumCulled = false;
    edgeLines.renderOrder = 1;
    const clusterGeom = new THREE.BufferGeometry();
    const clusterMat = new THREE.LineBasicMaterial({ vertexColors: true, transparent: true, depthWrite: false, depthTest: false });
    const clusterLines = new THREE.LineSegments(clusterGeom, clusterMat);
    clusterLines.frustumCulled = false;
    clusterLines.renderOrder = 1;
    const nodeMat = new THREE.ShaderMaterial({ vertexShader: NODE_VERT, fragmentShader: NODE_FRAG, transparent: true, depthWrite: false, depthTest: false });
    const halo = (): THREE.Mesh<THREE.PlaneGeometry, THREE.ShaderMaterial> => {
      const m = new THREE.Mesh(QUAD, new THREE.ShaderMaterial({
        vertexShader: HALO_VERT, fragmentShader: HALO_FRAG, transparent: true, depthWrite: false, depthTest: false,
        uniforms: { inner: { value: new THREE.Vector2(1, 1) }, factor: { value: 1.4 }, radius: { value: 0.12 }, opacity: { value: 0 }, color: { value: new THREE.Color() } },
      }));
      m.renderOrder = 0; m.frustumCulled = false; m.visible = false;
      return m;
    };
    const hoverHalo = halo();
    const selectHalo = halo();
    (selectHalo.material.uniforms.factor!).value = 1.55;
    const details = new THREE.Group();
    root.add(hoverHalo, selectHalo, edgeLines, clusterLines, details);
    return { root, edgeGeom, edgeMat, edgeLines, clusterGeom, clusterMat, clusterLines, nodeMat, hoverHalo, selectHalo, details };
  }, []);

  // Live state of the renderer, kept out of React.
  const st = useRef({
    inst: null as THREE.InstancedMesh | null,
    instCapacity: 0,
    iColor: null as THREE.InstancedBufferAttribute | null,
    iOpacity: null as THREE.InstancedBufferAttribute | null,
    opacities: new Float32Array(0),
    visible: null as VisibleSet | null,
    visibleKey: [] as unknown[],
    indexById: new Map<string, number>(),
    byId: new Map<string, GraphNode>(),
    /** The node list byId was built from. */
    byIdOf: null as GraphNode[] | null,
    /** The visible set the edge ends and the shown ids were taken from. */
    endsOf: null as VisibleSet | null,
    edgeEnds: [] as GraphNode[],
    shownIds: new Set<string>(),
    quadSize: new Map<string, [number, number]>(),
    details: new Map<string, Detail>(),
    edgeCapacity: 0,
    edgeSegments: 12,
    segRise: 0,
    clusterCapacity: 0,
    clusterWeight: 0,
    edgeStyleKey: [] as unknown[],
    edgeColors: new Float32Array(0),
    spotlight: null as Set<string> | null,
    spotKey: [] as unknown[],
    settledFrames: 0,
    settledCalled: false,
    quiet: 0,
    hold: 30,
    reveal: null as null | { order: Array<{ id: string; parent: string | null }>; next: number; key: unknown[] },
    revealKey: [] as unknown[],
    glide: null as null | { fromX: number; fromY: number; toX: number; toY: number; start: number; dur: number; fromZoom?: number; toZoom?: number },
    fitted: 0,
    userMoved: false,
    fitSize: '',
    inertia: { x: 0, y: 0 },
    framedFocal: null as string | null,
    framedSize: '',
    lastFocalPos: null as null | { id: string; x: number; y: number },
    held: null as Hold | null,
    pan: null as Pan | null,
    pressOnNode: false,
    lastClick: null as null | { id: string; t: number },
    lastHoverTest: 0,
    pointer: null as null | { x: number; y: number },
    hoverLabelId: null as string | null,
    bgTries: 0,
    bgResolved: false,
    textures: new Map<string, THREE.Texture>(),
    thumbFails: new Map<string, number>(),
    thumbRetryAt: new Map<string, number>(),
    thumbQueue: null as LoadQueue<THREE.Texture> | null,
    fullQueue: null as LoadQueue<THREE.Texture> | null,
    tier: new Map<string, 'thumbnail' | 'full'>(),
    animations: new Map<string, AnimatedTexture>(),
    animatedKeys: new Set<string>(),
    fullInflight: new Set<string>(),
    fullFailedIds: new Set<string>(),
    fullLoaded: 0,
    fullFailed: 0,
    inflight: new Set<string>(),
    requestSeq: 0,
    texturePixels: 0,
    textureLoaded: 0,
    textureFailed: 0,
    frames: 0,
    firstFrameAt: null as number | null,
    settledAt: null as number | null,
  });

  // ---- background and theme ----------------------------------------------------
  useEffect(() => {
    watchPalette();
    const apply = () => {
      const c = themeRgb('--color-surface');
      st.current.bgResolved = c !== MID_GREY;
      scene.background = new THREE.Color().setRGB(c[0], c[1], c[2], THREE.SRGBColorSpace);
    };
    apply();
    const obs = new MutationObserver(() => {
      invalidatePalette();
      releaseDrawnTextures();
      for (const d of st.current.details.values()) d.contentKey = '';
      st.current.bgTries = 0;
      apply();
      invalidate();
    });
    obs.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    const unsub = subscribePalette(() => { st.current.hold = Math.max(st.current.hold, 30); st.current.edgeStyleKey = []; invalidate(); });
    return () => { obs.disconnect(); unsub(); releaseDrawnTextures(); };
  }, [scene, invalidate]);

  useEffect(() => { graphViewStore.getState().setMode(p.mode); }, [p.mode]);

  // Physics and size preferences reach the simulation.
  useEffect(() => {
    const push = (s: GraphPreferences) => {
      void p.simulation.patchConfig({
        damping: s.physicsDamping, gravityStrength: s.physicsGravity, repulsionStrength: s.physicsRepulsionStrength,
        clusterRepulsionStrength: s.physicsClusterSpread, dragSpringStiffnessMultiplier: s.dragElasticity,
      });
      void p.simulation.wake();
    };
    push(graphPreferencesStore.getState());
    return graphPreferencesStore.subscribe((s, prev) => {
      if (s.physicsDamping !== prev.physicsDamping || s.physicsGravity !== prev.physicsGravity || s.physicsRepulsionStrength !== prev.physicsRepulsionStrength
        || s.physicsClusterSpread !== prev.physicsClusterSpread || s.dragElasticity !== prev.dragElasticity) push(s);
      if (s.nodeBaseSize !== prev.nodeBaseSize || s.nodeDegreeSizeFactor !== prev.nodeDegreeSizeFactor || s.nodeMinSize !== prev.nodeMinSize || s.nodeMaxSize !== prev.nodeMaxSize) {
        void p.simulation.wake();
        st.current.hold = Math.max(st.current.hold, 30);
      }
    });
  }, [p.simulation]);

  // Thumbnails: at most 32 at a time, six attempts 300 ms apart.
  useEffect(() => {
    const s = st.current;
    const queue = new LoadQueue<THREE.Texture>({
      limit: THUMB_LOADS, attempts: 1, retryDelayMs: 0,
      load: async (key, url) => {
        if (!s.animatedKeys.has(key)) return loadTexture(url, THUMB_MAX_SIDE, false);
        const a = await loadAnimatedTexture(url, THUMB_MAX_SIDE);
        if (a.animation) pendingAnimations.set(a.texture, a.animation);
        return a.texture;
      },
      onLoaded: (key, t) => {
        const id = key.slice(0, key.lastIndexOf('#'));
        s.inflight.delete(id);
        s.animatedKeys.delete(key);
        const anim = pendingAnimations.get(t);
        pendingAnimations.delete(t);
        const d = s.details.get(id);
        if (!d) { if (anim) anim.dispose(); else t.dispose(); return; }
        releaseTexture(s, id);
        s.textures.set(id, t);
        s.tier.set(id, 'thumbnail');
        if (anim) s.animations.set(id, anim);
        const img = t.image as { width?: number; height?: number } | undefined;
        s.texturePixels += (img?.width ?? 0) * (img?.height ?? 0);
        s.textureLoaded += 1;
        d.contentKey = '';
        invalidate();
      },
      onFailed: (key) => {
        const id = key.slice(0, key.lastIndexOf('#'));
        s.inflight.delete(id);
        s.animatedKeys.delete(key);
        const n = (s.thumbFails.get(id) ?? 0) + 1;
        s.thumbFails.set(id, n);
        s.textureFailed += 1;
        if (n < THUMB_ATTEMPTS) { s.thumbRetryAt.set(id, performance.now() + THUMB_RETRY_MS); s.hold = Math.max(s.hold, 30); }
      },
    });
    s.thumbQueue = queue;
    // Full-size pictures: at most 4 at a time, one attempt per address.
    const full = new LoadQueue<THREE.Texture>({
      limit: FULL_LOADS, attempts: 1, retryDelayMs: 0,
      load: (_k, url) => loadTexture(url),
      onLoaded: (key, t) => {
        const id = key.slice(0, key.indexOf('\u0000'));
        s.fullInflight.delete(id);
        const d = s.details.get(id);
        if (!d) { t.dispose(); return; }
        releaseTexture(s, id);
        s.textures.set(id, t);
        s.tier.set(id, 'full');
        const img = t.image as { width?: number; height?: number } | undefined;
        s.texturePixels += (img?.width ?? 0) * (img?.height ?? 0);
        s.fullLoaded += 1;
        d.contentKey = '';
        invalidate();
      },
      onFailed: (key) => {
        const cut = key.indexOf('\u0000');
        const id = key.slice(0, cut);
        s.fullInflight.delete(id);
        s.fullFailedIds.add(id);
        failedFullAddresses.add(key.slice(cut + 1));
        s.fullFailed += 1;
      },
    });
    s.fullQueue = full;
    return () => {
      queue.close();
      full.close();
      for (const id of [...s.textures.keys()]) releaseTexture(s, id);
      for (const a of pendingAnimations.values()) a.dispose();
      pendingAnimations.clear();
      for (const d of s.details.values()) { d.mesh.material.dispose(); objects.details.remove(d.mesh); }
      s.details.clear();
    };
  }, [invalidate, objects]);

  // ---- camera controls -----------------------------------------------------------
  const controls = useMemo<GraphCameraControls>(() => ({
    arcTo: (target, _lookAt, durationMs = GLIDE_MS) => {
      st.current.inertia = { x: 0, y: 0 };
      st.current.glide = { fromX: cam.position.x, fromY: cam.position.y, toX: target.x, toY: target.y, start: performance.now(), dur: Math.max(1, durationMs) };
      invalidate();
    },
    recenter: (pt) => { st.current.inertia = { x: 0, y: 0 }; st.current.glide = null; cam.position.x = pt.x; cam.position.y = pt.y; invalidate(); },
    translateFocal: (o) => {
      const g = st.current.glide;
      if (g) { g.toX += o.x; g.toY += o.y; } else { cam.position.x += o.x; cam.position.y += o.y; }
      invalidate();
    },
  }), [cam, invalidate]);
  useEffect(() => {
    const ref = p.cameraControlsRef;
    if (ref) ref.current = controls;
    return () => { if (ref && ref.current === controls) ref.current = null; };
  }, [controls, p.cameraControlsRef]);

  // ---- picking -------------------------------------------------------------------
  const toWorld = (clientX: number, clientY: number): { x: number; y: number; px: number; py: number } => {
    const r = gl.domElement.getBoundingClientRect();
    const px = clientX - r.left, py = clientY - r.top;
    return { x: cam.position.x + (px - r.width / 2) / cam.zoom, y: cam.position.y - (py - r.height / 2) / cam.zoom, px, py };
  };
  const pick = (wx: number, wy: number): GraphNode | null => {
    const s = st.current;
    const vis = s.visible;
    if (!vis) return null;
    // Detail quads sit on top: try them first, then every node quad, topmost first.
    const hit = (n: GraphNode) => {
      const q = s.quadSize.get(n.id);
      if (!q) return false;
      return Math.abs(wx - n.x) <= q[0] / 2 && Math.abs(wy - n.y) <= q[1] / 2;
    };
    for (const d of s.details.values()) {
      const n = s.byId.get(d.id);
      if (n && d.mesh.visible && hit(n)) return n;
    }
    for (let i = vis.nodes.length - 1; i >= 0; i--) if (hit(vis.nodes[i]!)) return vis.nodes[i]!;
    return null;
  };

  // ---- pointer rules -------------------------------------------------------------
  useEffect(() => {
    const el = gl.domElement;
    const view = graphViewStore;
    const s = st.current;
    const setCursor = (c: string) => { el.style.cursor = c; };

    const down = (e: PointerEvent) => {
      if (e.button !== 0 && e.button !== 1) return;
      if (s.held) return;
      const w = toWorld(e.clientX, e.clientY);
      s.pressOnNode = false;
      if (e.button === 0) {
        const n = pick(w.x, w.y);
        if (n) {
          s.pressOnNode = true;
          n.pinned = true; n.vx = 0; n.vy = 0; n.vz = 0;
          s.held = { id: n.id, node: n, startX: e.clientX, startY: e.clientY, lastX: n.x, lastY: n.y, lastT: performance.now(), offX: n.x - w.x, offY: n.y - w.y, moved: false };
          view.getState().setDraggingId(n.id);
          void props.current.simulation.wake();
          el.setPointerCapture?.(e.pointerId);
          invalidate();
          return;
        }
      }
      e.preventDefault();
      view.getState().setCameraFollowsFocal(false);
      s.glide = null; s.inertia = { x: 0, y: 0 };
      s.fitted = 2; s.userMoved = true;
      s.pan = { pointerId: e.pointerId, lastX: e.clientX, lastY: e.clientY, lastT: performance.now(), startX: e.clientX, startY: e.clientY };
      setCursor('grabbing');
      el.setPointerCapture?.(e.pointerId);
    };

    const move = (e: PointerEvent) => {
      s.pointer = { x: e.clientX, y: e.clientY };
      const now = performance.now();
      if (s.held) {
        const w = toWorld(e.clientX, e.clientY);
        const n = s.held.node;
        const nx = w.x + s.held.offX, ny = w.y + s.held.offY;
        const dt = Math.max(1, now - s.held.lastT) / 1000;
        n.x = nx; n.y = ny;
        n.vx = (nx - s.held.lastX) / dt; n.vy = (ny - s.held.lastY) / dt;
        s.held.lastX = nx; s.held.lastY = ny; s.held.lastT = now;
        if (Math.hypot(e.clientX - s.held.startX, e.clientY - s.held.startY) >= CLICK_TOLERANCE_PX) s.held.moved = true;
        invalidate();
        return;
      }
      if (s.pan && e.pointerId === s.pan.pointerId) {
        const dx = e.clientX - s.pan.lastX, dy = e.clientY - s.pan.lastY;
        const wx = dx / cam.zoom, wy = -dy / cam.zoom;
        cam.position.x -= wx; cam.position.y -= wy;
        const dt = Math.max(8, now - s.pan.lastT) / 1000;
        s.inertia = { x: -wx / dt, y: -wy / dt };
        s.pan.lastX = e.clientX; s.pan.lastY = e.clientY; s.pan.lastT = now;
        invalidate();
        return;
      }
      if (now - s.lastHoverTest < HOVER_INTERVAL_MS) return;
      s.lastHoverTest = now;
      hoverTest(e.clientX, e.clientY);
    };

    const hoverTest = (x: number, y: number) => {
      const w = toWorld(x, y);
      const n = pick(w.x, w.y);
      const state = view.getState();
      const id = state.interactionMode === 'explore' ? null : n?.id ?? null;
      if (id !== state.hoveredId) state.setHoveredId(id);
      setCursor(n ? 'grab' : 'default');
      invalidate();
    };

    const up = (e: PointerEvent) => {
      const state = view.getState();
      if (s.held) {
        const h = s.held;
        const n = h.node;
        s.held = null;
        el.releasePointerCapture?.(e.pointerId);
        const dist = Math.hypot(e.clientX - h.startX, e.clientY - h.startY);
        if (dist < CLICK_TOLERANCE_PX && !h.moved) {
          n.pinned = false; n.vx = 0; n.vy = 0; n.vz = 0;
          if (state.interactionMode !== 'explore') {
            const now = performance.now();
            const last = s.lastClick;
            if (last && last.id === n.id && now - last.t < DOUBLE_CLICK_MS) {
              s.lastClick = null;
              const cb = props.current.onNodeDoubleClick;
              state.setSelectedId(n.id);
              if (cb) cb(n.id);
              else {
                state.pushFocus(n.id);
                controls.arcTo({ x: n.x, y: n.y }, undefined, GLIDE_MS);
                setTimeout(() => { controls.recenter({ x: n.x, y: n.y }); void props.current.simulation.wake(); }, GLIDE_MS);
                s.framedFocal = n.id;
              }
            } else {
              state.setSelectedId(n.id);
              s.lastClick = { id: n.id, t: now };
            }
          }
        } else {
          n.vx = Math.max(-RELEASE_SPEED_LIMIT, Math.min(RELEASE_SPEED_LIMIT, n.vx));
          n.vy = Math.max(-RELEASE_SPEED_LIMIT, Math.min(RELEASE_SPEED_LIMIT, n.vy));
          n.pinned = false;
        }
        state.setDraggingId(null);
        void props.current.simulation.wake();
        invalidate();
        return;
      }
      if (s.pan && e.pointerId === s.pan.pointerId) {
        s.pan = null;
        setCursor('default');
        el.releasePointerCapture?.(e.pointerId);
      }
    };

    const cancel = (e: PointerEvent) => {
      if (s.held) {
        const n = s.held.node;
        n.pinned = false; n.vx = 0; n.vy = 0;
        s.held = null;
        view.getState().setDraggingId(null);
        void props.current.simulation.wake();
      }
      if (s.pan && e.pointerId === s.pan.pointerId) { s.pan = null; setCursor('default'); }
    };

    const click = (e: MouseEvent) => {
      if (s.pressOnNode) { s.pressOnNode = false; return; }
      const w = toWorld(e.clientX, e.clientY);
      if (pick(w.x, w.y)) return;
      const state = view.getState();
      state.setSelectedId(props.current.mode === 'local' ? state.focalId : null);
      state.setCameraFollowsFocal(false);
      invalidate();
    };

    const wheel = (e: WheelEvent) => {
      e.preventDefault();
      if (s.held) return;
      view.getState().setCameraFollowsFocal(false);
      s.fitted = 2; s.userMoved = true;
      s.glide = null;
      const d = normalizeWheel(e, wheelFactor(userStore.getState().user?.preferences as { wheelSensitivity?: number } | undefined));
      // A coasting pan would carry the point under the pointer away.
      s.inertia = { x: 0, y: 0 };
      const r = el.getBoundingClientRect();
      const next = zoomAbout({ x: cam.position.x, y: cam.position.y, zoom: cam.zoom }, e.clientX - r.left, e.clientY - r.top, r.width, r.height, Math.pow(2, -WHEEL_RATE * d.y));
      cam.zoom = next.zoom;
      cam.updateProjectionMatrix();
      cam.position.x = next.x;
      cam.position.y = next.y;
      invalidate();
    };

    const leave = () => {
      s.pointer = null;
      if (!s.held && view.getState().hoveredId !== null) view.getState().setHoveredId(null);
    };

    el.addEventListener('pointerdown', down);
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', up);
    el.addEventListener('pointercancel', cancel);
    el.addEventListener('pointerleave', leave);
    el.addEventListener('click', click);
    el.addEventListener('wheel', wheel, { passive: false });
    el.addEventListener('contextmenu', (e) => e.preventDefault());
    return () => {
      el.removeEventListener('pointerdown', down);
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', up);
      el.removeEventListener('pointercancel', cancel);
      el.removeEventListener('pointerleave', leave);
      el.removeEventListener('click', click);
      el.removeEventListener('wheel', wheel);
    };
    // The handlers read everything live through refs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [gl, cam, controls, invalidate]);

  // ---- demand loop: frames only while something moves --------------------------------
  useEffect(() => {
    if (p.frameloop !== 'demand') return undefined;
    const s = st.current;
    let quietFrames = DEMAND_QUIET_FRAMES;
    let raf = 0;
    const tick = () => {
      const r = props.current.simulation.runFrame(0);
      quietFrames = r.ke >= 0.001 ? 0 : Math.min(DEMAND_QUIET_FRAMES, quietFrames + 1);
      const idle = s.hold === 0 && s.quiet >= 5;
      if (quietFrames < DEMAND_QUIET_FRAMES || !idle || s.reveal || s.held) invalidate();
      raf = requestAnimationFrame(tick);
    };
    raf = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(raf);
  }, [p.frameloop, invalidate]);

  // ---- diagnostics probe -----------------------------------------------------------
  useEffect(() => {
    const s = st.current;
    const probe: GraphProbe = {
      simulationKind: p.simulation.kind,
      get settled() { return s.settledCalled; },
      visibleIds: () => s.visible?.nodes.map((n) => n.id) ?? [],
      screenOf: (id) => {
        const n = s.byId.get(id);
        if (!n) return null;
        const r = gl.domElement.getBoundingClientRect();
        return { x: r.left + r.width / 2 + (n.x - cam.position.x) * cam.zoom, y: r.top + r.height / 2 - (n.y - cam.position.y) * cam.zoom };
      },
      zoom: () => cam.zoom,
      camera: () => ({ x: cam.position.x, y: cam.position.y }),
      get frames() { return s.frames; },
      get textures() {
        return {
          peakInFlight: s.thumbQueue?.peakActive ?? 0, loaded: s.textureLoaded, failed: s.textureFailed, pixels: s.texturePixels,
          fullPeakInFlight: s.fullQueue?.peakActive ?? 0, fullLoaded: s.fullLoaded, fullFailed: s.fullFailed, animated: s.animations.size,
        };
      },
      tierOf: (id) => s.tier.get(id) ?? null,
      detailCount: () => s.details.size,
      get firstFrameAt() { return s.firstFrameAt; },
      get settledAt() { return s.settledAt; },
      steady: () => s.settledCalled && s.quiet >= 5 && !s.glide && s.inertia.x === 0 && s.inertia.y === 0 && !s.reveal,
      nodeAt: (x, y) => { const w = toWorld(x, y); return pick(w.x, w.y)?.id ?? null; },
      workerCounters: () => (p.simulation instanceof WorkerGraphSimulation ? p.simulation.counters() : Promise.resolve(null)),
    } as GraphProbe;
    // The latest renderer answers; when it goes, the one under it (the embedded view under the overlay) again.
    liveProbes.push(probe);
    window.lumoraGraphProbe = probe;
    return () => {
      liveProbes.splice(liveProbes.indexOf(probe), 1);
      if (liveProbes.length > 0) window.lumoraGraphProbe = liveProbes[liveProbes.length - 1];
      else delete window.lumoraGraphProbe;
    };
  }, [p.simulation, gl, cam]);

  // ---- per frame -------------------------------------------------------------------
  useFrame((_state, delta) => {
    const s = st.current;
    const P = props.current;
    const prefs = graphPreferencesStore.getState();
    const view = graphViewStore.getState();
    const now = performance.now();
    s.frames += 1;
    if (s.firstFrameAt === null && P.nodes.length > 0) s.firstFrameAt = now;

    // Background until the theme variable resolves.
    if (!s.bgResolved && s.bgTries < 30) {
      s.bgTries += 1;
      const c = themeRgb('--color-surface');
      if (c !== MID_GREY) { s.bgResolved = true; scene.background = new THREE.Color().setRGB(c[0], c[1], c[2], THREE.SRGBColorSpace); }
    }

    // Settle monitor and idle detector.
    const r = P.simulation.runFrame(12);
    const realProgress = P.simulation.kind !== 'worker' || r.stepsRun >= 2;
    if (realProgress) {
      s.quiet = r.ke < 0.5 ? s.quiet + 1 : 0;
      if (P.onSettled || !s.settledCalled) {
        s.settledFrames = r.ke < SETTLE_KE ? s.settledFrames + 1 : 0;
        if (s.settledFrames >= SETTLE_TICKS && !s.settledCalled) {
          s.settledCalled = true;
          s.settledAt = now;
          P.wrapRef.current?.setAttribute('data-settled', 'true');
          P.onSettled?.();
        }
      }
    }
    if (s.hold > 0) s.hold -= 1;

    // Reveal plan, again when the nodes, edges, focal or mode change.
    const revealKey = [P.nodes, P.edges, view.focalId, P.mode];
    if (!P.skipReveal && !sameKeys(revealKey, s.revealKey)) {
      s.revealKey = revealKey;
      const plan = revealOrder(P.nodes, P.edges, view.focalId, P.mode);
      s.reveal = { order: plan.order, next: 0, key: revealKey };
      view.beginReveal(plan.seeds);
    }
    if (s.reveal && view.revealActive) {
      const byId = s.byId.size === P.nodes.length ? s.byId : new Map(P.nodes.map((n) => [n.id, n]));
      const batch = s.reveal.order.slice(s.reveal.next, s.reveal.next + revealBatchSize(P.nodes.length));
      s.reveal.next += batch.length;
      for (const b of batch) {
        const n = byId.get(b.id);
        const parent = b.parent ? byId.get(b.parent) : undefined;
        if (n && parent && !n.pinned) {
          const [ox, oy] = revealOffset(n.id);
          n.x = parent.x + ox; n.y = parent.y + oy; n.z = parent.z; n.vx = 0; n.vy = 0; n.vz = 0;
        }
      }
      if (batch.length > 0) view.revealMore(batch.map((b) => b.id));
      if (s.reveal.next >= s.reveal.order.length) { view.endReveal(); s.reveal = null; }
    }
    const v2 = graphViewStore.getState();

    // Visible set.
    const nodeKinds = P.ignoreKindFilters ? null : prefs.visibleNodeKinds;
    const edgeKinds = P.ignoreKindFilters ? null : prefs.visibleEdgeKinds;
    const revealed = !P.skipReveal && v2.revealActive ? v2.revealed : null;
    const visibleKey = [P.nodes, P.edges, v2.focalId, v2.degrees, nodeKinds, edgeKinds, revealed, v2.revealVersion];
    if (!sameKeys(visibleKey, s.visibleKey)) {
      s.visibleKey = visibleKey;
      s.visible = visibleSet({ nodes: P.nodes, edges: P.edges, focalId: v2.focalId, degrees: v2.degrees, nodeKinds, edgeKinds, revealed });
      // Rebuilt only for new nodes: the reveal changes the visible set every frame.
      if (s.byIdOf !== P.nodes) { s.byId = new Map(P.nodes.map((n) => [n.id, n])); s.byIdOf = P.nodes; }
      s.hold = Math.max(s.hold, 30);
      s.edgeStyleKey = [];
      s.spotKey = [];
      P.wrapRef.current?.setAttribute('data-visible', String(s.visible.nodes.length));
    }
    const vis = s.visible!;
    if (s.endsOf !== vis) {
      s.endsOf = vis;
      s.edgeEnds = vis.edges.flatMap((e) => [s.byId.get(e.fromId)!, s.byId.get(e.toId)!]);
      s.shownIds = new Set(vis.nodes.map((n) => n.id));
    }
    const w = size.width, h = size.height;

    // Camera: glide, inertia, framing, follow.
    if (s.glide) {
      const g = s.glide;
      const t = Math.min(1, (now - g.start) / g.dur);
      const e = 1 - Math.pow(1 - t, 3);
      cam.position.x = g.fromX + (g.toX - g.fromX) * e;
      cam.position.y = g.fromY + (g.toY - g.fromY) * e;
      if (g.fromZoom !== undefined && g.toZoom !== undefined) cam.zoom = g.fromZoom * Math.pow(g.toZoom / g.fromZoom, e);
      if (t >= 1) s.glide = null;
    } else if (Math.abs(s.inertia.x) > 0.001 || Math.abs(s.inertia.y) > 0.001) {
      if (!s.pan) {
        cam.position.x += s.inertia.x * delta; cam.position.y += s.inertia.y * delta;
        s.inertia.x *= INERTIA_DECAY; s.inertia.y *= INERTIA_DECAY;
      }
    } else s.inertia = { x: 0, y: 0 };
    // Without a focal node the page shows the whole graph: framed at the start
    // and once more, gliding, when the layout has settled (the hashed start
    // spreads far wider than the settled layout). The start counts every node:
    // trimmed, a big graph's packed start would fill the view with detail
    // quads and their thumbnail loads while the layout is still unfolding.
    if (P.frameFillFraction !== null && !v2.focalId && vis.nodes.length > 0 && (s.fitted === 0 || (s.fitted === 1 && s.settledCalled))) {
      const fit = s.fitted === 0 ? frameAll(P.nodes, w, h, false) : frameAll(vis.nodes, w, h);
      if (s.fitted === 0) { cam.position.x = fit.x; cam.position.y = fit.y; cam.zoom = fit.zoom; }
      else s.glide = { fromX: cam.position.x, fromY: cam.position.y, toX: fit.x, toY: fit.y, start: now, dur: GLIDE_MS, fromZoom: cam.zoom, toZoom: fit.zoom };
      s.fitted += 1;
      s.fitSize = `${w}x${h}`;
    } else if (P.frameFillFraction !== null && !v2.focalId && !s.userMoved && s.fitted >= 2 && s.fitSize !== `${w}x${h}` && vis.nodes.length > 0) {
      // A resized window shows the whole graph again, until the user moves the camera.
      const fit = frameAll(vis.nodes, w, h);
      cam.position.x = fit.x; cam.position.y = fit.y; cam.zoom = fit.zoom;
      s.fitSize = `${w}x${h}`;
    }
    const focal = v2.focalId ? s.byId.get(v2.focalId) : undefined;
    const focalVisible = !!focal && vis.hops.has(focal.id) && vis.nodes.includes(focal);
    if (P.frameFillFraction === null) {
      if (v2.cameraFollowsFocal && focal && focalVisible) {
        let rx = 3, ry = 3;
        // Node extents count too, so the outermost quads are not cut at the border of a small view.
        for (const n of vis.nodes) {
          const q = s.quadSize.get(n.id);
          rx = Math.max(rx, Math.abs(n.x - focal.x) + (q ? q[0] / 2 : 0));
          ry = Math.max(ry, Math.abs(n.y - focal.y) + (q ? q[1] / 2 : 0));
        }
        cam.zoom = clampZoom(Math.min(w / (rx * 2 * 1.2), h / (ry * 2 * 1.2)));
        cam.position.x = focal.x; cam.position.y = focal.y;
      }
    } else {
      const fraction = P.frameFillFraction ?? 0.5;
      const sizeKey = `${w}x${h}`;
      if (focal && focalVisible && (s.framedFocal !== focal.id || s.framedSize !== sizeKey)) {
        if (!s.glide) { cam.position.x = focal.x; cam.position.y = focal.y; }
        cam.zoom = fractionZoom(w, h, fraction, 2 * Math.max(focal.halfWidth, focal.halfHeight));
        s.framedFocal = focal.id; s.framedSize = sizeKey;
      }
      if (v2.cameraFollowsFocal && focal && focalVisible) {
        const last = s.lastFocalPos;
        if (!last || last.id !== focal.id) controls.recenter({ x: focal.x, y: focal.y });
        else if (last.x !== focal.x || last.y !== focal.y) controls.translateFocal({ x: focal.x - last.x, y: focal.y - last.y });
        s.lastFocalPos = { id: focal.id, x: focal.x, y: focal.y };
      } else s.lastFocalPos = null;
    }
    cam.updateProjectionMatrix();
    const zoom = cam.zoom;
    const viewHalfW = w / 2 / zoom, viewHalfH = h / 2 / zoom;
    const cx = cam.position.x, cy = cam.position.y;
    const inView = (x: number, y: number, rad: number) => Math.abs(x - cx) <= viewHalfW + rad && Math.abs(y - cy) <= viewHalfH + rad;

    // Spotlight.
    const anchor = v2.hoveredId ?? v2.selectedId ?? v2.focalId;
    const spotKey = [anchor, vis, prefs.dimUnrelatedOnHover];
    if (!sameKeys(spotKey, s.spotKey)) {
      s.spotKey = spotKey;
      if (prefs.dimUnrelatedOnHover && anchor && s.byId.has(anchor)) {
        const set = new Set([anchor]);
        for (const e of vis.edges) { if (e.fromId === anchor) set.add(e.toId); else if (e.toId === anchor) set.add(e.fromId); }
        s.spotlight = set;
      } else s.spotlight = null;
      s.hold = Math.max(s.hold, 30);
      s.edgeStyleKey = [];
    }
    const idle = s.hold === 0 && s.quiet >= 5 && !s.held && !s.reveal;

    // Node quads.
    const count = vis.nodes.length;
    if (!s.inst || count > s.instCapacity) {
      const capacity = Math.max(count, s.instCapacity * 2, 64);
      if (s.inst) { objects.root.remove(s.inst); s.inst.geometry.dispose(); s.inst.dispose(); }
      const geom = QUAD.clone();
      s.iColor = new THREE.InstancedBufferAttribute(new Float32Array(capacity * 3), 3);
      s.iOpacity = new THREE.InstancedBufferAttribute(new Float32Array(capacity), 1);
      s.iColor.setUsage(THREE.DynamicDrawUsage); s.iOpacity.setUsage(THREE.DynamicDrawUsage);
      geom.setAttribute('iColor', s.iColor);
      geom.setAttribute('iOpacity', s.iOpacity);
      s.inst = new THREE.InstancedMesh(geom, objects.nodeMat, capacity);
      s.inst.instanceMatrix.setUsage(THREE.DynamicDrawUsage);
      s.inst.frustumCulled = false;
      s.inst.renderOrder = 2;
      s.instCapacity = capacity;
      s.opacities = new Float32Array(capacity).fill(0);
      objects.root.add(s.inst);
      s.indexById = new Map();
    }
    const inst = s.inst;
    inst.count = count;
    const m = new THREE.Matrix4();
    const colors = s.iColor!.array as Float32Array;
    const opac = s.iOpacity!.array as Float32Array;
    let matrixDirty = false;
    for (let i = 0; i < count; i++) {
      const n = vis.nodes[i]!;
      const prev = s.indexById.get(n.id);
      const moved = prev !== i;
      if (moved) { s.indexById.set(n.id, i); s.opacities[i] = NODE_REST_OPACITY; }
      const deg = vis.degree.get(n.id) ?? 0;
      const sz = nodeSize(deg, prefs);
      const [sx, sy] = nodeAspect(n);
      const qw = sx * sz, qh = sy * sz;
      const special = n.id === v2.hoveredId || n.id === v2.selectedId || n.id === v2.focalId;
      if (!n.pinned || s.held?.id !== n.id) { n.halfWidth = qw / 2; n.halfHeight = qh / 2; }
      s.quadSize.set(n.id, [qw, qh]);
      if (!idle || moved || special) {
        if (moved || special || inView(n.x, n.y, Math.max(qw, qh) / 2)) {
          const lift = n.id === v2.selectedId ? 1.5 : n.id === v2.hoveredId ? 1 : n.id === v2.focalId ? 0.5 : 0;
          m.makeScale(qw, qh, 1);
          m.setPosition(n.x, n.y, n.z + lift);
          inst.setMatrixAt(i, m);
          matrixDirty = true;
        }
      }
      const c = n.kind === 'image' && n.initialColor ? n.initialColor : nodeColor(n.kind);
      colors[i * 3] = c[0]; colors[i * 3 + 1] = c[1]; colors[i * 3 + 2] = c[2];
      const target = s.details.has(n.id) && s.details.get(n.id)!.mesh.visible ? 0 : s.spotlight && !s.spotlight.has(n.id) ? prefs.dimOpacity : NODE_REST_OPACITY;
      s.opacities[i] = s.opacities[i]! + (target - s.opacities[i]!) * EASE;
      opac[i] = s.opacities[i]!;
    }
    if (matrixDirty) inst.instanceMatrix.needsUpdate = true;
    s.iColor!.needsUpdate = true;
    s.iOpacity!.needsUpdate = true;

    // Detail quads: wanted set, at most 16 new per frame.
    const wanted = new Set<string>();
    for (const id of [v2.hoveredId, v2.selectedId, v2.focalId]) if (id && vis.hops.has(id) && s.byId.has(id)) wanted.add(id);
    const imagesShowDetail = 3 * zoom >= 6;
    for (const n of vis.nodes) {
      if (n.kind !== 'image') wanted.add(n.id);
      else if (imagesShowDetail && inView(n.x, n.y, n.radius)) wanted.add(n.id);
    }
    const shownIds = s.shownIds;
    for (const [id, d] of s.details) {
      if (!wanted.has(id) || !shownIds.has(id)) {
        objects.details.remove(d.mesh); d.mesh.material.dispose();
        s.details.delete(id);
        releaseTexture(s, id);
        s.hold = Math.max(s.hold, 30);
      }
    }
    let added = 0;
    for (const id of wanted) {
      if (s.details.has(id) || !shownIds.has(id)) continue;
      if (added >= NEW_DETAILS_PER_FRAME) break;
      const mat = new THREE.MeshBasicMaterial({ transparent: true, depthWrite: false, depthTest: false, opacity: NODE_REST_OPACITY });
      const mesh = new THREE.Mesh(QUAD, mat);
      mesh.frustumCulled = false;
      objects.details.add(mesh);
      s.details.set(id, { id, mesh, created: now, aspect: [1, 1], contentKey: '', hasTexture: false });
      added += 1;
      s.hold = Math.max(s.hold, 30);
    }
    const palette = getPaletteVersion();
    const thumbsWanted: Array<{ id: string; url: string; pri: number; gif: boolean }> = [];
    const fullWanted: Array<{ id: string; url: string; pri: number }> = [];
    for (const d of s.details.values()) {
      const n = s.byId.get(d.id)!;
      const key = `${palette}|${n.kind}|${s.textures.has(d.id)}`;
      if (d.contentKey !== key) {
        d.contentKey = key;
        const mat = d.mesh.material;
        mat.map = null;
        if (n.kind === 'image') {
          const t = s.textures.get(d.id);
          if (t) {
            mat.map = t; mat.color.setRGB(1, 1, 1);
            const img = t.image as { width?: number; height?: number };
            const a = (img.width ?? 1) / Math.max(1, img.height ?? 1), mm = Math.max(a, 1);
            d.aspect = [a / mm, 1 / mm];
          } else {
            const c = n.initialColor ?? nodeColor('image');
            mat.color.setRGB(c[0], c[1], c[2], THREE.SRGBColorSpace);
            d.aspect = nodeAspect(n);
          }
        } else if (n.kind === 'tag') {
          const pill = tagPill(n.name, n.tagBackgroundColor ?? '#808080', n.tagTextColor ?? '#ffffff');
          mat.map = pill.texture; mat.color.setRGB(1, 1, 1);
          d.aspect = [1, 128 / pill.width];
        } else {
          mat.map = iconTile(n.kind, nodeColor(n.kind));
          mat.color.setRGB(1, 1, 1);
          d.aspect = [1, 1];
        }
        mat.needsUpdate = true;
      }
      const deg = vis.degree.get(n.id) ?? 0;
      const sz = nodeSize(deg, prefs);
      const lift = n.id === v2.selectedId ? 1.5 : n.id === v2.hoveredId ? 1 : n.id === v2.focalId ? 0.5 : 0;
      d.mesh.position.set(n.x, n.y, n.z + lift);
      const dw = d.aspect[0] * sz, dh = d.aspect[1] * sz;
      d.mesh.scale.set(dw, dh, 1);
      d.mesh.visible = true;
      if (n.kind === 'tag') { n.halfWidth = dw / 2; n.halfHeight = dw / 2; } else { n.halfWidth = dw / 2; n.halfHeight = dh / 2; }
      s.quadSize.set(n.id, [dw, dh]);
      d.mesh.renderOrder = n.id === v2.hoveredId || n.id === v2.selectedId || n.id === v2.focalId ? 100 : 3;
      const age = now - d.created;
      const mat = d.mesh.material;
      if (age < DETAIL_FADE_MS) {
        const pr = age / DETAIL_FADE_MS;
        mat.opacity = 0.35 + 0.65 * (Math.exp(4 * pr) - 1) / (Math.exp(4) - 1);
        s.hold = Math.max(s.hold, 45);
      } else {
        const target = s.spotlight && !s.spotlight.has(n.id) ? prefs.dimOpacity : 1;
        mat.opacity += (target - mat.opacity) * EASE;
      }
      // Full-size picture for an image shown large enough, once its thumbnail is up.
      if (n.kind === 'image' && s.tier.get(n.id) === 'thumbnail' && !s.animations.has(n.id) && (n.thumbnailExt ?? '').toLowerCase() !== 'gif'
        && 3 * zoom >= FULL_MIN_PX && !s.fullInflight.has(n.id) && !s.fullFailedIds.has(n.id) && inView(n.x, n.y, n.radius)) {
        const loc = P.resolvePathName?.(n.id);
        if (loc) {
          const url = originalFileUrl(contentBaseFor(P.workspacePath, {}), loc.path, loc.name);
          if (failedFullAddresses.has(url)) s.fullFailedIds.add(n.id);
          else fullWanted.push({ id: n.id, url, pri: Math.hypot(n.x - cx, n.y - cy) - 0.1 * 3 * zoom });
        }
      }
      // Thumbnail request for an image without one.
      if (n.kind === 'image' && !s.textures.has(n.id) && s.thumbQueue && inView(n.x, n.y, n.radius)) {
        const fails = s.thumbFails.get(n.id) ?? 0;
        const retry = s.thumbRetryAt.get(n.id) ?? 0;
        if (fails < THUMB_ATTEMPTS && now >= retry && !s.inflight.has(n.id)) {
          const pxCover = 3 * zoom;
          const dist = Math.hypot(n.x - cx, n.y - cy);
          const ext = n.thumbnailExt ?? 'webp';
          thumbsWanted.push({ id: n.id, url: thumbnailUrl(P.dataRoot || P.workspacePath, n.id, ext), pri: (pxCover >= 6 ? 0 : 1e6) + dist - 0.1 * pxCover, gif: ext.toLowerCase() === 'gif' });
        }
      }
    }
    if (thumbsWanted.length > 0 && s.thumbQueue) {
      thumbsWanted.sort((a, b) => a.pri - b.pri);
      const q = s.thumbQueue;
      const free = THUMB_LOADS - q.inFlight;
      for (const t of thumbsWanted.slice(0, Math.max(0, free))) {
        // One key per request, so a retry or a reload after the quad came back is a new load.
        s.requestSeq += 1;
        s.inflight.add(t.id);
        const key = `${t.id}#${s.requestSeq}`;
        if (t.gif) s.animatedKeys.add(key);
        q.add(key, t.url);
      }
    }
    if (fullWanted.length > 0 && s.fullQueue) {
      fullWanted.sort((a, b) => a.pri - b.pri);
      const q = s.fullQueue;
      for (const f of fullWanted.slice(0, Math.max(0, FULL_LOADS - q.inFlight))) {
        s.fullInflight.add(f.id);
        q.add(`${f.id}\u0000${f.url}`, f.url);
      }
    }
    // Animated thumbnails move on by the frame time and keep frames coming.
    if (s.animations.size > 0) {
      for (const a of s.animations.values()) a.advance(delta * 1000);
      invalidate();
    }

    // Edges.
    renderEdges(s, objects, vis, prefs, v2, anchor, zoom, w, h, idle);

    // Halos.
    const haloFor = (mesh: THREE.Mesh<THREE.PlaneGeometry, THREE.ShaderMaterial>, id: string | null, f: number, lift: number, target: number) => {
      const u = mesh.material.uniforms;
      const n = id ? s.byId.get(id) : undefined;
      const q = n && shownIds.has(n.id) ? s.quadSize.get(n.id) : undefined;
      if (n && q) {
        mesh.visible = true;
        mesh.position.set(n.x, n.y, n.z + lift);
        mesh.scale.set(q[0] * f, q[1] * f, 1);
        (u.inner!.value as THREE.Vector2).set(q[0], q[1]);
        u.radius!.value = Math.min(q[0], q[1]) * 0.12;
        const c = n.kind === 'image' && n.initialColor ? n.initialColor : nodeColor(n.kind);
        (u.color!.value as THREE.Color).setRGB(c[0], c[1], c[2], THREE.SRGBColorSpace);
        u.opacity!.value += (target - u.opacity!.value) * EASE;
      } else {
        u.opacity!.value += (0 - u.opacity!.value) * EASE;
        if (u.opacity!.value < 0.002) mesh.visible = false;
      }
    };
    haloFor(objects.hoverHalo, v2.interactionMode === 'explore' ? null : v2.hoveredId, 1.4, 1, prefs.hoverHaloOpacity);
    const selTarget = P.showFocalHalo === false && v2.selectedId === v2.focalId ? null : v2.selectedId;
    haloFor(objects.selectHalo, selTarget, 1.55, 1.5, prefs.selectedHaloOpacity);

    // Hover label.
    const label = P.labelRef.current;
    if (label && P.wrapRef.current && P.wrapRef.current.clientWidth > 0) {
      const hid = v2.hoveredId;
      const n = hid ? s.byId.get(hid) : undefined;
      if (!n || hid === v2.selectedId || !shownIds.has(n.id)) {
        label.style.display = 'none';
      } else {
        if (s.hoverLabelId !== hid) { label.textContent = n.name; s.hoverLabelId = hid; }
        label.style.display = 'block';
        const px = Math.round(w / 2 + (n.x - cx) * zoom);
        const py = Math.round(h / 2 - (n.y - cy) * zoom - 24);
        label.style.transform = `translate(${px}px, ${py}px) translate(-50%, -100%)`;
      }
    }
  });

  return <primitive object={objects.root} />;
}

/** Textures decoded with their frames, until the queue hands them over. */
const pendingAnimations = new Map<THREE.Texture, AnimatedTexture>();

/** An image's picture and its frames let go. */
function releaseTexture(s: { textures: Map<string, THREE.Texture>; animations: Map<string, AnimatedTexture>; tier: Map<string, unknown> }, id: string): void {
  const anim = s.animations.get(id);
  if (anim) { anim.dispose(); s.animations.delete(id); } else s.textures.get(id)?.dispose();
  s.textures.delete(id);
  s.tier.delete(id);
}

function sameKeys(a: unknown[], b: unknown[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

type SceneObjects = {
  edgeGeom: THREE.BufferGeometry; edgeLines: THREE.LineSegments; edgeMat: THREE.LineBasicMaterial;
  clusterGeom: THREE.BufferGeometry; clusterLines: THREE.LineSegments; clusterMat: THREE.LineBasicMaterial;
};

interface EdgeState {
  edgeCapacity: number; edgeSegments: number; segRise: number; clusterCapacity: number; clusterWeight: number;
  edgeStyleKey: unknown[]; edgeColors: Float32Array; byId: Map<string, GraphNode>;
  /** Both ends of every visible edge, in edge order. */
  edgeEnds: GraphNode[];
}

const SEG_LIMITS: Array<[number, number]> = [[8, 1], [40, 4], [120, 8], [Infinity, 12]];
const segTarget = (px: number, max: number) => Math.min(max, SEG_LIMITS.find(([lim]) => px < lim)![1]);
const segLimitOf = (s: number) => (s === 1 ? 8 : s === 4 ? 40 : s === 8 ? 120 : Infinity);

function renderEdges(s: EdgeState, o: SceneObjects, vis: VisibleSet, prefs: GraphPreferences, view: { focalId: string | null; degrees: number }, anchor: string | null, zoom: number, w: number, h: number, idle: boolean): void {
  const E = vis.edges.length;
  // Segment count from the on-screen length of a sample of edges.
  const sMax = prefs.edgeBundlingEnabled ? 12 : 1;
  let S = Math.min(s.edgeSegments, sMax);
  if (!prefs.edgeBundlingEnabled) S = 1;
  else if (E > 0) {
    const step = Math.floor(E / Math.min(32, E));
    let sum = 0, k = 0;
    for (let i = 0; i < E && k < 32; i += step, k++) {
      const a = s.edgeEnds[2 * i]!, b = s.edgeEnds[2 * i + 1]!;
      sum += Math.hypot(a.x - b.x, a.y - b.y) * zoom;
    }
    const mean = sum / Math.max(1, k);
    const target = segTarget(mean, sMax);
    if (target < S) { S = target; s.segRise = 0; }
    else if (target > S) {
      if (mean >= segLimitOf(S) + 6) { s.segRise += 1; if (s.segRise >= 6) { S = target; s.segRise = 0; } } else s.segRise = 0;
    } else s.segRise = 0;
  }
  // Grown by doubling: while the reveal adds edges every frame, new buffers
  // each frame (13 MB at 20,000 edges) were most of the frame.
  const rebuild = S !== s.edgeSegments || E * S > s.edgeCapacity;
  if (rebuild) {
    s.edgeCapacity = S !== s.edgeSegments ? Math.max(E * S, 1) : Math.max(E * S, 2 * s.edgeCapacity, 1);
    s.edgeSegments = S;
    o.edgeGeom.setAttribute('position', new THREE.BufferAttribute(new Float32Array(s.edgeCapacity * 6), 3).setUsage(THREE.DynamicDrawUsage));
    o.edgeGeom.setAttribute('color', new THREE.BufferAttribute(new Float32Array(s.edgeCapacity * 8), 4).setUsage(THREE.DynamicDrawUsage));
    s.edgeStyleKey = [];
  }
  o.edgeGeom.setDrawRange(0, E * S * 2);

  // Cluster-line weight from the zoom.
  const targetW = zoom <= 0.31 ? 1 : zoom >= 0.39 ? 0 : (0.39 - zoom) / 0.08;
  s.clusterWeight += (targetW - s.clusterWeight) * 0.2;
  const cw = s.clusterWeight;
  o.edgeMat.opacity = 1 - cw;
  o.clusterMat.opacity = cw;
  o.edgeLines.visible = 1 - cw > 0.01;

  // Colours, only when their inputs change.
  const styleKey = [vis, view.focalId, view.degrees, anchor, S, prefs.edgeRestingAlpha, getPaletteVersion()];
  const colorAttr = o.edgeGeom.getAttribute('color') as THREE.BufferAttribute | undefined;
  if (colorAttr && !sameKeys(styleKey, s.edgeStyleKey)) {
    s.edgeStyleKey = styleKey;
    const arr = colorAttr.array as Float32Array;
    const hasFocal = !!view.focalId && vis.hops.has(view.focalId);
    for (let i = 0; i < E; i++) {
      const e = vis.edges[i]!;
      const c = edgeColor(e.kind);
      const a = anchor && (e.fromId === anchor || e.toId === anchor) ? 1 : edgeAlpha(vis.hops.get(e.fromId), vis.hops.get(e.toId), hasFocal, view.degrees, prefs.edgeRestingAlpha);
      for (let k = 0; k < S * 2; k++) { const j = (i * S * 2 + k) * 4; arr[j] = c[0]; arr[j + 1] = c[1]; arr[j + 2] = c[2]; arr[j + 3] = a; }
    }
    colorAttr.clearUpdateRanges();
    colorAttr.addUpdateRange(0, E * S * 8);
    colorAttr.needsUpdate = true;
  }

  // Cluster centroids of the visible nodes.
  const needCentroids = (S > 1 && 1 - cw > 0.01) || cw > 0.01;
  const centroid = new Map<string, [number, number, number]>();
  if (needCentroids) {
    for (const n of vis.nodes) {
      const c = centroid.get(n.clusterId);
      if (c) { c[0] += n.x; c[1] += n.y; c[2] += 1; } else centroid.set(n.clusterId, [n.x, n.y, 1]);
    }
    for (const c of centroid.values()) { c[0] /= c[2]; c[1] /= c[2]; }
  }

  const posAttr = o.edgeGeom.getAttribute('position') as THREE.BufferAttribute | undefined;
  if (posAttr && 1 - cw > 0.01 && !(idle && !rebuild)) {
    const pos = posAttr.array as Float32Array;
    const bend = 1 - prefs.edgeBundleStrength;
    let j = 0;
    for (let i = 0; i < E; i++) {
      const e = vis.edges[i]!;
      const a = s.edgeEnds[2 * i]!, b = s.edgeEnds[2 * i + 1]!;
      const mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
      let qx = mx, qy = my;
      if (S > 1 && e.kind !== 'containment') {
        const ca = centroid.get(a.clusterId), cb = centroid.get(b.clusterId);
        if (ca && cb) {
          const Mx = (ca[0] + cb[0]) / 2, My = (ca[1] + cb[1]) / 2;
          qx = Mx + (mx - Mx) * bend; qy = My + (my - My) * bend;
        }
      }
      let px = a.x, py = a.y;
      for (let k = 0; k < S; k++) {
        const t = (k + 1) / S, u = 1 - t;
        const x = u * u * a.x + 2 * u * t * qx + t * t * b.x;
        const y = u * u * a.y + 2 * u * t * qy + t * t * b.y;
        pos[j++] = px; pos[j++] = py; pos[j++] = 0;
        pos[j++] = x; pos[j++] = y; pos[j++] = 0;
        px = x; py = y;
      }
    }
    posAttr.clearUpdateRanges();
    posAttr.addUpdateRange(0, E * S * 6);
    posAttr.needsUpdate = true;
  }

  // Far out: one line per cluster pair and kind.
  o.clusterLines.visible = cw > 0.01;
  if (cw > 0.01) {
    const groups = new Map<string, { a: string; b: string; kind: GraphEdge['kind']; count: number }>();
    for (const e of vis.edges) {
      const ca = s.byId.get(e.fromId)!.clusterId, cb = s.byId.get(e.toId)!.clusterId;
      if (ca === cb) continue;
      const [lo, hi] = ca < cb ? [ca, cb] : [cb, ca];
      const key = `${lo}\u0000${hi}\u0000${e.kind}`;
      const g = groups.get(key);
      if (g) g.count += 1; else groups.set(key, { a: lo, b: hi, kind: e.kind, count: 1 });
    }
    const need = groups.size;
    if (need > s.clusterCapacity || !o.clusterGeom.getAttribute('position')) {
      s.clusterCapacity = Math.max(need, s.clusterCapacity * 2, 64, E);
      o.clusterGeom.setAttribute('position', new THREE.BufferAttribute(new Float32Array(s.clusterCapacity * 6), 3).setUsage(THREE.DynamicDrawUsage));
      o.clusterGeom.setAttribute('color', new THREE.BufferAttribute(new Float32Array(s.clusterCapacity * 8), 4).setUsage(THREE.DynamicDrawUsage));
    }
    const pos = (o.clusterGeom.getAttribute('position') as THREE.BufferAttribute).array as Float32Array;
    const col = (o.clusterGeom.getAttribute('color') as THREE.BufferAttribute).array as Float32Array;
    let i = 0;
    for (const g of groups.values()) {
      const ca = centroid.get(g.a), cb = centroid.get(g.b);
      if (!ca || !cb) continue;
      pos.set([ca[0], ca[1], 0, cb[0], cb[1], 0], i * 6);
      const L = g.count === 1 ? 1 : Math.min(8, Math.max(1, Math.log2(g.count + 1)));
      const alpha = Math.min(1, prefs.edgeRestingAlpha * (0.5 + 0.5 * Math.min(1, Math.max(0, (L - 1) / 7))) * cw * 4);
      const c: Rgb = defaultEdgeColor(g.kind);
      col.set([c[0], c[1], c[2], alpha, c[0], c[1], c[2], alpha], i * 8);
      i += 1;
    }
    o.clusterGeom.setDrawRange(0, i * 2);
    o.clusterGeom.getAttribute('position').needsUpdate = true;
    o.clusterGeom.getAttribute('color').needsUpdate = true;
  }
}
