// The scene: every drawn element as meshes in one orthographic view, drawn
// only when something changed (the canvas runs with frameloop "demand").
import { useFrame, useThree } from '@react-three/fiber';
import { memo, useCallback, useEffect, useMemo, useSyncExternalStore } from 'react';
import * as THREE from 'three';
import {
  ROOT_LAYER_ID,
  type CanvasDrawingElement, type CanvasElement, type CanvasImageElement, type CanvasLayer, type CanvasShapeElement,
  type CanvasShadow, type CanvasSwatchElement, type CanvasTextElement, type CanvasViewport,
} from '../../../libs/canvasFormat';
import { drawOrder, effectiveVisible, elementBox, layerSubtree, unionBox } from '../editor/geometry';
import type { CanvasImageInfo } from '../../../stores/canvasEditor';
import { gridStrips, mergedOutline, parseColor, shadowLayout, shapeOutline, swatchLayout, wrapText, type Pt } from './paint';
import { pickUpgrades } from './levels';
import { FULL_LIMIT, type TextureBank } from './textures';
import { luma, type ThemeColors } from './theme';

const PLACEHOLDER = new THREE.Color(0x3a3a3a);

function color(text: string | null | undefined): { c: THREE.Color; a: number } | null {
  const p = parseColor(text);
  if (!p) return null;
  return { c: new THREE.Color().setRGB(p.r, p.g, p.b, THREE.SRGBColorSpace), a: p.a };
}

function polygonGeometry(polys: Pt[][]): THREE.BufferGeometry {
  const shapes = polys.filter((p) => p.length >= 3).map((p) => new THREE.Shape(p.map(([x, y]) => new THREE.Vector2(x, y))));
  return new THREE.ShapeGeometry(shapes);
}

/** A closed outline's stroke as quads along each edge (world units). */
function strokeGeometry(pts: Pt[], width: number, alignment: string | undefined): THREE.BufferGeometry {
  const pos: number[] = [];
  const n = pts.length;
  let area = 0;
  for (let i = 0; i < n; i++) { const [x0, y0] = pts[i]!; const [x1, y1] = pts[(i + 1) % n]!; area += x0 * y1 - x1 * y0; }
  const ccw = area > 0 ? 1 : -1;
  const outer = alignment === 'outside' ? width : alignment === 'inside' ? 0 : width / 2;
  const inner = width - outer;
  for (let i = 0; i < n; i++) {
    const [x0, y0] = pts[i]!;
    const [x1, y1] = pts[(i + 1) % n]!;
    const len = Math.hypot(x1 - x0, y1 - y0) || 1;
    const nx = ((y1 - y0) / len) * ccw;
    const ny = (-(x1 - x0) / len) * ccw;
    const ex = ((x1 - x0) / len) * (outer / 2);
    const ey = ((y1 - y0) / len) * (outer / 2);
    const a = [x0 + nx * outer - ex, y0 + ny * outer - ey];
    const b = [x1 + nx * outer + ex, y1 + ny * outer + ey];
    const c = [x1 - nx * inner + ex, y1 - ny * inner + ey];
    const d = [x0 - nx * inner - ex, y0 - ny * inner - ey];
    pos.push(a[0]!, a[1]!, 0, b[0]!, b[1]!, 0, c[0]!, c[1]!, 0, a[0]!, a[1]!, 0, c[0]!, c[1]!, 0, d[0]!, d[1]!, 0);
  }
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.Float32BufferAttribute(pos, 3));
  return g;
}

const IMAGE_VERT = /* glsl */ `
varying vec2 vUv;
void main() { vUv = uv; gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0); }`;

// Flip first, then the crop window (stored with a top-left origin). Each step is compiled in only
// where the image needs it (FLIP, CROP, ADJUST): a software renderer runs every line of a shader
// for every pixel, whatever the uniforms, so a plain image samples its texture and nothing more.
const IMAGE_FRAG = /* glsl */ `
uniform sampler2D map; uniform vec4 crop; uniform vec2 flip; uniform vec4 adj; uniform float opacity;
varying vec2 vUv;
#ifdef ADJUST
vec3 hueRotate(vec3 c, float deg) {
  float a = radians(deg); float s = sin(a); float k = cos(a);
  mat3 m = mat3(
    0.213 + k*0.787 - s*0.213, 0.213 - k*0.213 + s*0.143, 0.213 - k*0.213 - s*0.787,
    0.715 - k*0.715 - s*0.715, 0.715 + k*0.285 + s*0.140, 0.715 - k*0.715 + s*0.715,
    0.072 - k*0.072 + s*0.928, 0.072 - k*0.072 - s*0.283, 0.072 + k*0.928 + s*0.072);
  return m * c;
}
vec3 saturate3(vec3 c, float s) {
  mat3 m = mat3(
    0.213 + 0.787*s, 0.213 - 0.213*s, 0.213 - 0.213*s,
    0.715 - 0.715*s, 0.715 + 0.285*s, 0.715 - 0.715*s,
    0.072 - 0.072*s, 0.072 - 0.072*s, 0.072 + 0.928*s);
  return m * c;
}
#endif
void main() {
  vec2 uv = vUv;
#ifdef FLIP
  if (flip.x > 0.5) uv.x = 1.0 - uv.x;
  if (flip.y > 0.5) uv.y = 1.0 - uv.y;
#endif
#ifdef CROP
  vec2 st = vec2(crop.x + uv.x * crop.z, 1.0 - (crop.y + (1.0 - uv.y) * crop.w));
#else
  vec2 st = uv;
#endif
  vec4 t = texture2D(map, st);
#ifdef ADJUST
  vec3 c = t.rgb;
  if (adj.x != 0.0) c = hueRotate(c, adj.x);
  if (adj.y != 100.0) c = saturate3(c, adj.y / 100.0);
  if (adj.z != 100.0) c = c * (adj.z / 100.0);
  if (adj.w != 100.0) c = (c - 0.5) * (adj.w / 100.0) + 0.5;
  gl_FragColor = vec4(clamp(c, 0.0, 1.0), t.a * opacity);
#else
  gl_FragColor = vec4(t.rgb, t.a * opacity);
#endif
  #include <colorspace_fragment>
}`;

type ImageLook = Pick<CanvasImageElement, 'crop' | 'flipX' | 'flipY' | 'adjustments'>;
/** The shader steps an image needs: none for an uncropped, unflipped, unadjusted one. */
export function imageDefines(e: ImageLook): Record<string, string> {
  const d: Record<string, string> = {};
  const c = e.crop;
  if (c && (c.x !== 0 || c.y !== 0 || c.width !== 1 || c.height !== 1)) d.CROP = '';
  if (e.flipX || e.flipY) d.FLIP = '';
  const a = e.adjustments;
  if (a && ((a.hue ?? 0) !== 0 || (a.saturation ?? 100) !== 100 || (a.brightness ?? 100) !== 100 || (a.contrast ?? 100) !== 100)) d.ADJUST = '';
  return d;
}

const GIVEN_UP = 'given-up';
// One unit square for every image: a frame binds one vertex array instead of one per image.
// Its meshes set dispose={null}, so an image leaving the scene does not dispose the shared one.
const UNIT_PLANE = new THREE.PlaneGeometry(1, 1);

// Re-rendered only when its own texture comes or is given up, not by every
// arrival on the canvas.
const ImageMesh = memo(function ImageMesh({ e, z, bank, info }: { e: CanvasImageElement; z: number; bank: TextureBank; info: CanvasImageInfo | undefined }) {
  const id = e.imageEntityId;
  const own = useCallback(() => bank.full.get(id) ?? bank.thumbs.get(id) ?? (bank.failed.has(id) ? GIVEN_UP : null), [bank, id]);
  const got = useSyncExternalStore(bank.subscribe, own);
  const h = e.height === 0 ? 400 : e.height;
  const texture = typeof got === 'string' ? null : got;
  const missing = info?.missing || got === GIVEN_UP;
  const defines = imageDefines(e);
  const variant = Object.keys(defines).join();
  const material = useMemo(() => new THREE.ShaderMaterial({
    vertexShader: IMAGE_VERT, fragmentShader: IMAGE_FRAG, transparent: true, defines,
    uniforms: { map: { value: null }, crop: { value: new THREE.Vector4(0, 0, 1, 1) }, flip: { value: new THREE.Vector2() }, adj: { value: new THREE.Vector4(0, 100, 100, 100) }, opacity: { value: 1 } },
  }), [variant]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => material.dispose(), [material]);
  material.uniforms.map!.value = texture;
  (material.uniforms.crop!.value as THREE.Vector4).set(e.crop?.x ?? 0, e.crop?.y ?? 0, e.crop?.width ?? 1, e.crop?.height ?? 1);
  (material.uniforms.flip!.value as THREE.Vector2).set(e.flipX ? 1 : 0, e.flipY ? 1 : 0);
  const a = e.adjustments;
  (material.uniforms.adj!.value as THREE.Vector4).set(a?.hue ?? 0, a?.saturation ?? 100, a?.brightness ?? 100, a?.contrast ?? 100);
  material.uniforms.opacity!.value = e.opacity;
  // the same pixels without blending where nothing of the image is translucent
  material.transparent = !(texture?.userData.opaque === true && e.opacity >= 1);
  if (!texture && !missing) return null;
  return (
    <mesh geometry={UNIT_PLANE} dispose={null} position={[e.x, e.y, z]} rotation={[0, 0, e.rotation]} scale={[e.width, h, 1]} userData={{ elementId: e.id }}>
      {texture ? <primitive object={material} attach="material" /> : <Placeholder opacity={e.opacity * 0.5} />}
    </mesh>
  );
});

// The placeholder's material, disposed with it (its mesh keeps R3F from disposing anything).
function Placeholder({ opacity }: { opacity: number }) {
  const material = useMemo(() => new THREE.MeshBasicMaterial({ color: PLACEHOLDER, transparent: true }), []);
  useEffect(() => () => material.dispose(), [material]);
  material.opacity = opacity;
  return <primitive object={material} attach="material" />;
}

function textCanvas(e: CanvasTextElement, pixelScale: number): { canvas: HTMLCanvasElement; height: number } {
  const lineCount = e.text.split('\n').length;
  const needed = Math.max(e.height, lineCount * 1.2 * e.fontSize);
  const s = Math.max(0.01, Math.min(pixelScale, 4096 / Math.max(1, e.width), 4096 / Math.max(1, needed)));
  const canvas = document.createElement('canvas');
  const ctx = canvas.getContext('2d');
  const size = e.fontSize * s;
  const font = `${e.italic ? 'italic' : 'normal'} ${e.bold ? 'bold' : 'normal'} ${size}px ${e.fontFamily}`;
  const width = Math.max(1, Math.min(4096, Math.ceil(e.width * s)));
  let lines = [e.text];
  if (ctx) { ctx.font = font; lines = wrapText(e.text, e.width * s, (t) => ctx.measureText(t).width); }
  const lineH = 1.2 * size;
  const drawnH = Math.max(lines.length * lineH, e.height * s);
  canvas.width = width;
  canvas.height = Math.max(1, Math.min(4096, Math.ceil(drawnH)));
  if (ctx) {
    ctx.font = font;
    if (e.backgroundColor) {
      ctx.fillStyle = e.backgroundColor;
      ctx.beginPath();
      ctx.roundRect(0, 0, canvas.width, canvas.height, Math.max(2, Math.round(0.2 * size)));
      ctx.fill();
    }
    ctx.fillStyle = e.color;
    ctx.textBaseline = 'top';
    const block = lines.length * lineH;
    const shift = canvas.height > block ? (e.verticalAlign === 'middle' ? (canvas.height - block) / 2 : e.verticalAlign === 'bottom' ? canvas.height - block : 0) : 0;
    lines.forEach((line, i) => {
      const w = ctx.measureText(line).width;
      const x = e.align === 'center' ? (canvas.width - w) / 2 : e.align === 'right' ? canvas.width - w : 0;
      const y = shift + i * lineH + (lineH - size) / 2;
      ctx.fillText(line, x, y);
      if (e.underline) ctx.fillRect(x, shift + i * lineH + 0.92 * size, w, Math.max(1, Math.round(0.06 * size)));
    });
  }
  return { canvas, height: drawnH / s };
}

const TextMesh = memo(function TextMesh({ e, z, pixelScale }: { e: CanvasTextElement; z: number; pixelScale: number }) {
  const { texture, height } = useMemo(() => {
    const { canvas, height: h } = textCanvas(e, pixelScale);
    const t = new THREE.CanvasTexture(canvas);
    t.colorSpace = THREE.SRGBColorSpace;
    t.minFilter = THREE.LinearFilter;
    t.generateMipmaps = false;
    return { texture: t, height: h };
  }, [e, pixelScale]);
  useEffect(() => () => texture.dispose(), [texture]);
  // grows downward from its top edge when the text needs more room
  const y = e.y + e.height / 2 - height / 2;
  return (
    <mesh position={[e.x, y, z]} rotation={[0, 0, e.rotation]} scale={[e.width, height, 1]} userData={{ elementId: e.id }}>
      <planeGeometry args={[1, 1]} />
      <meshBasicMaterial map={texture} transparent opacity={e.opacity} depthWrite={false} />
    </mesh>
  );
});

/** The blurred shadow of an outline alone, on a 2D canvas (y up, centred). */
function shadowTexture(world: Pt[], w: number, h: number, shadow: CanvasShadow): { texture: THREE.CanvasTexture; qw: number; qh: number } | null {
  const l = shadowLayout(w, h, shadow.blur);
  const p = parseColor(shadow.color);
  const canvas = document.createElement('canvas');
  canvas.width = l.pxWidth;
  canvas.height = l.pxHeight;
  const ctx = canvas.getContext('2d');
  if (!ctx || !p) return null;
  // The outline is drawn off the canvas and only its shadow is shifted in,
  // so a translucent fill above never shows a black copy through.
  const shift = l.pxWidth + 16;
  ctx.shadowColor = `rgba(${Math.round(p.r * 255)}, ${Math.round(p.g * 255)}, ${Math.round(p.b * 255)}, ${p.a})`;
  ctx.shadowBlur = shadow.blur * l.scale;
  ctx.shadowOffsetX = shift;
  ctx.fillStyle = '#000';
  ctx.beginPath();
  world.forEach(([x, y], i) => {
    const cx = (x + l.width / 2) * l.scale - shift;
    const cy = (l.height / 2 - y) * l.scale;
    if (i === 0) ctx.moveTo(cx, cy); else ctx.lineTo(cx, cy);
  });
  ctx.closePath();
  ctx.fill();
  const texture = new THREE.CanvasTexture(canvas);
  texture.colorSpace = THREE.SRGBColorSpace;
  return { texture, qw: l.width, qh: l.height };
}

const ShapeMesh = memo(function ShapeMesh({ e, z }: { e: CanvasShapeElement; z: number }) {
  const st = e.style;
  const fill = color(st.fillColor);
  const stroke = color(st.strokeColor);
  const geo = useMemo(() => {
    if (e.shape === 'line' || e.shape === 'arrow') return null;
    const unit = shapeOutline(e.shape, st, e.width, e.height);
    const world = unit.map(([x, y]) => [x * e.width, y * e.height] as Pt);
    return { world, fill: polygonGeometry([world]), stroke: st.strokeWidth > 0 ? strokeGeometry(world, st.strokeWidth, st.strokeAlignment) : null };
  }, [e.shape, e.width, e.height, st]);
  useEffect(() => () => { geo?.fill.dispose(); geo?.stroke?.dispose(); }, [geo]);
  const sh = st.shadow;
  const shadow = useMemo(() => (geo && fill && sh && parseColor(sh.color) ? shadowTexture(geo.world, e.width, e.height, sh) : null), [geo, !!fill, sh?.blur, sh?.color, e.width, e.height]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => () => shadow?.texture.dispose(), [shadow]);
  if (e.shape === 'line' || e.shape === 'arrow') return <LineMesh e={e} z={z} />;
  return (
    <group position={[e.x, e.y, z]} rotation={[0, 0, e.rotation]} userData={{ elementId: e.id }}>
      {shadow && sh && (
        <mesh position={[sh.x, sh.y, -0.0001]} scale={[shadow.qw, shadow.qh, 1]}>
          <planeGeometry args={[1, 1]} />
          <meshBasicMaterial map={shadow.texture} transparent opacity={e.opacity} depthWrite={false} />
        </mesh>
      )}
      {fill && geo && <mesh geometry={geo.fill}><meshBasicMaterial color={fill.c} transparent opacity={fill.a * e.opacity} depthWrite={false} /></mesh>}
      {stroke && geo?.stroke && <mesh geometry={geo.stroke} position={[0, 0, 0.0001]}><meshBasicMaterial color={stroke.c} transparent opacity={stroke.a * e.opacity} depthWrite={false} side={THREE.DoubleSide} /></mesh>}
    </group>
  );
});

function headPoints(kind: string, size: number): Pt[] | null {
  if (kind === 'arrow') return [[size, 0], [-0.5 * size, 0.6 * size], [-0.5 * size, -0.6 * size]];
  if (kind === 'diamond') return [[size, 0], [0, 0.5 * size], [-size, 0], [0, -0.5 * size]];
  if (kind === 'circle') return Array.from({ length: 24 }, (_, i) => { const t = (i / 24) * Math.PI * 2; return [0.7 * size * Math.cos(t), 0.7 * size * Math.sin(t)] as Pt; });
  return null;
}

function LineMesh({ e, z }: { e: CanvasShapeElement; z: number }) {
  const st = e.style;
  const stroke = color(st.strokeColor);
  const size = st.arrowHeadSize ?? 16;
  const start = st.arrowStartHead ?? 'none';
  const end = st.arrowEndHead ?? (e.shape === 'arrow' ? 'arrow' : 'none');
  const heads = useMemo(() => {
    const out: Array<{ g: THREE.BufferGeometry; x: number; r: number }> = [];
    const s = headPoints(start, size);
    const t = headPoints(end, size);
    if (s) out.push({ g: polygonGeometry([s]), x: -e.width / 2, r: Math.PI });
    if (t) out.push({ g: polygonGeometry([t]), x: e.width / 2, r: 0 });
    return out;
  }, [start, end, size, e.width]);
  if (!stroke) return null;
  const mat = <meshBasicMaterial color={stroke.c} transparent opacity={stroke.a * e.opacity} depthTest={false} />;
  return (
    <group position={[e.x, e.y, z]} rotation={[0, 0, e.rotation]} userData={{ elementId: e.id }}>
      <mesh scale={[e.width, Math.max(1, st.strokeWidth), 1]}><planeGeometry args={[1, 1]} />{mat}</mesh>
      {heads.map((h, i) => <mesh key={i} geometry={h.g} position={[h.x, 0, 0]} rotation={[0, 0, h.r]}>{mat}</mesh>)}
    </group>
  );
}

function labelTexture(text: string, px: number, fill: string, weight = 600): { texture: THREE.CanvasTexture; w: number; h: number } {
  const canvas = document.createElement('canvas');
  const ctx = canvas.getContext('2d');
  const font = `${weight} ${px}px Inter, sans-serif`;
  let w = px * text.length * 0.6;
  if (ctx) { ctx.font = font; w = Math.ceil(ctx.measureText(text).width) + 4; }
  canvas.width = Math.max(1, Math.min(4096, w));
  canvas.height = Math.max(1, Math.ceil(px * 1.3));
  if (ctx) { ctx.font = font; ctx.fillStyle = fill; ctx.textBaseline = 'middle'; ctx.fillText(text, 2, canvas.height / 2); }
  const texture = new THREE.CanvasTexture(canvas);
  texture.colorSpace = THREE.SRGBColorSpace;
  return { texture, w: canvas.width, h: canvas.height };
}

function Label({ text, size, fill, x, y, z, anchor = 'center', opacity = 1 }: { text: string; size: number; fill: string; x: number; y: number; z: number; anchor?: 'center' | 'left'; opacity?: number }) {
  const scale = 2;
  const t = useMemo(() => labelTexture(text, size * scale, fill), [text, size, fill]);
  useEffect(() => () => t.texture.dispose(), [t]);
  const w = t.w / scale;
  const h = t.h / scale;
  return (
    <mesh position={[anchor === 'left' ? x + w / 2 : x, y, z]} scale={[w, h, 1]}>
      <planeGeometry args={[1, 1]} />
      <meshBasicMaterial map={t.texture} transparent opacity={opacity} depthWrite={false} />
    </mesh>
  );
}

const SwatchMesh = memo(function SwatchMesh({ e, z, theme }: { e: CanvasSwatchElement; z: number; theme: ThemeColors }) {
  const valid = /^#[0-9a-f]{6}$/i.test(e.color);
  const c = valid ? color(e.color)! : { c: new THREE.Color(0x808080), a: 0.5 };
  const lay = swatchLayout(e.height, e.showLabel, e.labelPosition, e.labelSize ?? 48);
  const pct = Math.min(100, Math.max(0, e.cornerRadius ?? 0)) / 100;
  const geo = useMemo(() => {
    const w = e.width;
    const h = Math.max(1, lay.areaH);
    const rx = (pct * w) / 2;
    const ry = (pct * h) / 2;
    const pts: Pt[] = [];
    if (rx <= 0 || ry <= 0) pts.push([-w / 2, -h / 2], [w / 2, -h / 2], [w / 2, h / 2], [-w / 2, h / 2]);
    else for (const [cx, cy, a0] of [[w / 2 - rx, h / 2 - ry, 0], [-w / 2 + rx, h / 2 - ry, 90], [-w / 2 + rx, -h / 2 + ry, 180], [w / 2 - rx, -h / 2 + ry, 270]] as const) {
      for (let i = 0; i <= 8; i++) { const t = ((a0 + (i / 8) * 90) * Math.PI) / 180; pts.push([cx + rx * Math.cos(t), cy + ry * Math.sin(t)]); }
    }
    return polygonGeometry([pts]);
  }, [e.width, lay.areaH, pct]);
  useEffect(() => () => geo.dispose(), [geo]);
  const label = e.labelText || e.color.toUpperCase();
  const fill = e.labelColor ?? theme.foreground ?? '#111827';
  return (
    <group position={[e.x, e.y, z]} rotation={[0, 0, e.rotation]} userData={{ elementId: e.id }}>
      <mesh geometry={geo} position={[0, lay.areaY, 0]}><meshBasicMaterial color={c.c} transparent opacity={c.a * e.opacity} depthWrite={false} /></mesh>
      {lay.labelY !== null && <Label text={label} size={e.labelSize ?? 48} fill={fill} x={0} y={lay.labelY} z={0.0001} opacity={e.opacity} />}
    </group>
  );
});

const DrawingMesh = memo(function DrawingMesh({ e, z, selected }: { e: CanvasDrawingElement; z: number; selected: boolean }) {
  const c = color(e.color);
  const geo = useMemo(() => {
    const shapes: THREE.Shape[] = [];
    for (const flat of e.outline) {
      for (const poly of mergedOutline(flat)) {
        const [outer, ...holes] = poly;
        if (!outer || outer.length < 3) continue;
        const s = new THREE.Shape(outer.map(([x, y]) => new THREE.Vector2(x, y)));
        for (const h of holes) s.holes.push(new THREE.Path(h.map(([x, y]) => new THREE.Vector2(x, y))));
        shapes.push(s);
      }
    }
    return new THREE.ShapeGeometry(shapes);
  }, [e.outline]);
  useEffect(() => () => geo.dispose(), [geo]);
  if (!c) return null;
  return (
    <group position={[e.x, e.y, z]} rotation={[0, 0, e.rotation]} userData={{ elementId: e.id }}>
      <mesh geometry={geo}><meshBasicMaterial color={c.c} transparent opacity={c.a * e.opacity} depthWrite={false} /></mesh>
      {selected && <lineSegments position={[0, 0, 0.0001]}><edgesGeometry args={[geo]} /><lineBasicMaterial color={0x4a90d9} /></lineSegments>}
    </group>
  );
});

function GroupBackground({ layer, box, z, depth, theme, pills }: { layer: CanvasLayer; box: { left: number; right: number; bottom: number; top: number }; z: number; depth: number; theme: ThemeColors; pills: boolean }) {
  const bg = layer.background;
  const fg = theme.foreground ?? '#111827';
  const enabled = !!bg?.enabled;
  const pad = enabled ? bg!.padding : 0;
  const b = { left: box.left - pad, right: box.right + pad, bottom: box.bottom - pad, top: box.top + pad };
  const w = b.right - b.left;
  const h = b.top - b.bottom;
  const geo = useMemo(() => {
    if (!enabled) return null;
    const r = Math.min(bg!.cornerRadius, Math.min(w, h) / 2);
    const s = new THREE.Shape();
    s.moveTo(-w / 2 + r, -h / 2);
    s.lineTo(w / 2 - r, -h / 2); s.quadraticCurveTo(w / 2, -h / 2, w / 2, -h / 2 + r);
    s.lineTo(w / 2, h / 2 - r); s.quadraticCurveTo(w / 2, h / 2, w / 2 - r, h / 2);
    s.lineTo(-w / 2 + r, h / 2); s.quadraticCurveTo(-w / 2, h / 2, -w / 2, h / 2 - r);
    s.lineTo(-w / 2, -h / 2 + r); s.quadraticCurveTo(-w / 2, -h / 2, -w / 2 + r, -h / 2);
    return new THREE.ShapeGeometry(s, 8);
  }, [enabled, w, h, bg?.cornerRadius]);
  useEffect(() => () => geo?.dispose(), [geo]);
  const zz = z - 0.0005 + depth * 0.0002;
  const big = enabled && bg!.showLabel;
  const size = big ? bg!.labelSize ?? 32 : 20;
  return (
    <group>
      {geo && <mesh geometry={geo} position={[(b.left + b.right) / 2, (b.bottom + b.top) / 2, zz]}><meshBasicMaterial color={color(bg!.color ?? fg)!.c} transparent opacity={bg!.opacity} depthWrite={false} /></mesh>}
      {(big || pills) && <Label text={layer.name} size={size} fill={(big ? bg!.labelColor : null) ?? fg} x={b.left} y={b.top + 8 + (size * 1.3) / 2} z={zz} anchor="left" opacity={big ? 1 : 0.6} />}
    </group>
  );
}

// The fades depend on the zoom alone, so they come in as uniforms (gridFades): a software
// renderer shades every pixel of the view, and the minor lines' work is skipped where they are
// faded out.
const GRID_FRAG = /* glsl */ `
uniform float size; uniform float zoom; uniform vec3 color; uniform vec2 fade;
varying vec2 vWorld;
float lines(float spacing) {
  vec2 g = abs(fract(vWorld / spacing - 0.5) - 0.5) * spacing * zoom;
  float d = min(g.x, g.y);
  return 1.0 - smoothstep(0.25, 1.0, d);
}
void main() {
  float minor = fade.x > 0.0 ? lines(size) * fade.x : 0.0;
  float major = fade.y > 0.0 ? lines(size * 5.0) * fade.y : 0.0;
  float a = max(minor, major);
  if (a <= 0.001) discard;
  gl_FragColor = vec4(color, a);
}`;

const smoothstep = (a: number, b: number, x: number) => { const t = Math.min(1, Math.max(0, (x - a) / (b - a))); return t * t * (3 - 2 * t); };
/** The minor and major lines' opacity at this spacing on screen: minor lines fade in between 8 and 25 pixels, major ones between 3 and 10. */
export function gridFades(size: number, zoom: number, alpha: readonly [number, number]): [number, number] {
  const px = size * zoom;
  return [smoothstep(8, 25, px) * alpha[0], smoothstep(3, 10, px * 5) * alpha[1]];
}
const GRID_VERT = /* glsl */ `
varying vec2 vWorld;
void main() { vec4 w = modelMatrix * vec4(position, 1.0); vWorld = w.xy; gl_Position = projectionMatrix * viewMatrix * w; }`;

/** The grid's extent, as the single plane it replaced covered. */
const GRID_LIMIT = 100000;
/** Screen pixels either side of a line its strip covers: the line's shading ends 1 px from it. */
const GRID_STRIP_PX = 2.5;

function Grid({ size, viewport, theme }: { size: number; viewport: CanvasViewport; theme: ThemeColors }) {
  const fg = theme.foreground;
  const light = fg ? luma(fg) > 0.5 : false;
  const alpha = fg ? (light ? [0.35, 0.4] : [0.15, 0.2]) : [0.12, 0.25];
  const zoom = viewport.zoom;
  // Drawn in strips along the lines; a pixel where two strips cross is shaded once (the first
  // strip's depth turns the second away), as the single plane shaded it once.
  const material = useMemo(() => new THREE.ShaderMaterial({
    vertexShader: GRID_VERT, fragmentShader: GRID_FRAG, transparent: true, depthWrite: true, depthFunc: THREE.LessDepth,
    uniforms: { size: { value: size }, zoom: { value: zoom }, color: { value: new THREE.Color(fg ?? '#000000') }, fade: { value: new THREE.Vector2() } },
  }), [fg]); // eslint-disable-line react-hooks/exhaustive-deps
  const geo = useMemo(() => new THREE.BufferGeometry(), []);
  useEffect(() => () => { material.dispose(); geo.dispose(); }, [material, geo]);
  const surface = useThree((s) => s.size);
  const [minor, major] = gridFades(size, zoom, alpha as [number, number]);
  material.uniforms.size!.value = size;
  material.uniforms.zoom!.value = zoom;
  (material.uniforms.fade!.value as THREE.Vector2).set(minor, major);
  const shown = minor > 0.001 || major > 0.001;
  const hw = surface.width / 2 / zoom; const hh = surface.height / 2 / zoom;
  const half = GRID_STRIP_PX / zoom;
  const view = { left: viewport.x - hw - half, right: viewport.x + hw + half, bottom: viewport.y - hh - half, top: viewport.y + hh + half };
  const strips = useMemo(() => (shown ? gridStrips(view, minor > 0 ? size : size * 5, half, GRID_LIMIT) : new Float32Array(0)),
    [shown, view.left, view.right, view.bottom, view.top, minor > 0, size, half]); // eslint-disable-line react-hooks/exhaustive-deps
  useMemo(() => { geo.dispose(); geo.setAttribute('position', new THREE.BufferAttribute(strips, 3)); }, [geo, strips]);
  return <mesh position={[0, 0, -0.5]} geometry={geo} material={material} visible={shown && strips.length > 0} frustumCulled={false} dispose={null} userData={{ noCapture: true }} />;
}

function CameraRig({ viewport }: { viewport: CanvasViewport }) {
  const { camera, invalidate } = useThree();
  useEffect(() => {
    // Square to the plane: a camera created away from the origin is turned
    // towards it, which shears the board once the view is panned.
    camera.rotation.set(0, 0, 0);
    camera.position.set(viewport.x, viewport.y, 1000);
    (camera as THREE.OrthographicCamera).zoom = viewport.zoom;
    camera.updateProjectionMatrix();
    invalidate();
  }, [camera, viewport.x, viewport.y, viewport.zoom, invalidate]);
  return null;
}

/** Asks for full-resolution textures of images shown large, at the level that fills them, nearest the view centre first. */
function Upgrader({ elements, bank, imageMap, alwaysHighRes }: { elements: CanvasImageElement[]; bank: TextureBank; imageMap: Map<string, CanvasImageInfo>; alwaysHighRes: boolean }) {
  useFrame(({ camera, size, viewport }) => {
    const slots = FULL_LIMIT - bank.fullQueue.inFlight;
    if (slots <= 0) return;
    const zoom = (camera as THREE.OrthographicCamera).zoom;
    const view = { cx: camera.position.x, cy: camera.position.y, halfWidth: size.width / 2 / zoom, halfHeight: size.height / 2 / zoom, zoom, dpr: viewport.dpr };
    const picks = pickUpgrades(elements, view, elementBox, (id) => imageMap.get(id), (id) => bank.fullAsked(id), alwaysHighRes, slots);
    for (const { id, side } of picks) bank.requestFull(id, imageMap.get(id)?.url ?? null, side);
  });
  return null;
}

/** Animated thumbnails move on with every drawn frame and keep frames coming. */
function Animator({ bank }: { bank: TextureBank }) {
  const { invalidate } = useThree();
  const version = useSyncExternalStore(bank.subscribe, () => bank.snapshot);
  useFrame((_, delta) => { bank.advance(delta * 1000); });
  useEffect(() => {
    if (bank.animated.size === 0) return;
    let id = requestAnimationFrame(function tick() { invalidate(); id = requestAnimationFrame(tick); });
    return () => cancelAnimationFrame(id);
  }, [bank, version, invalidate]);
  return null;
}

export interface SceneProps {
  elements: CanvasElement[];
  layers: CanvasLayer[];
  viewport: CanvasViewport;
  showGrid: boolean;
  gridSize: number;
  bank: TextureBank;
  imageMap: Map<string, CanvasImageInfo>;
  selectedIds: ReadonlySet<string>;
  theme: ThemeColors;
  /** Off for the thumbnail and the export. */
  upgrade?: boolean;
  /** Pixels per world unit text is drawn at (at most; 2 in the editor). */
  textPixelScale?: number;
  /** The small group-name labels of groups without a shown label; off in the export. */
  pills?: boolean;
  alwaysHighRes?: boolean;
  /** Elements a gesture is changing (moved, resized, turned, about to be erased), drawn as `live` gives them. */
  liveIds?: ReadonlySet<string> | null;
  live?: ((e: CanvasElement) => CanvasElement) | null;
}

type Placed = { e: CanvasElement; z: number };

interface ElementsProps { list: Placed[]; bank: TextureBank; imageMap: Map<string, CanvasImageInfo>; pixelScale: number; theme: ThemeColors; selectedIds: ReadonlySet<string> }

// The elements a gesture leaves alone sit behind one memo, so a move reconciles only the changing ones.
const Elements = memo(function Elements({ list, bank, imageMap, pixelScale, theme, selectedIds }: ElementsProps) {
  return (
    <>
      {list.map(({ e, z }) => {
        switch (e.type) {
          case 'image': return <ImageMesh key={e.id} e={e} z={z} bank={bank} info={imageMap.get(e.imageEntityId)} />;
          case 'text': return <TextMesh key={e.id} e={e} z={z} pixelScale={pixelScale} />;
          case 'shape': return <ShapeMesh key={e.id} e={e} z={z} />;
          case 'colorSwatch': return <SwatchMesh key={e.id} e={e} z={z} theme={theme} />;
          case 'drawing': return <DrawingMesh key={e.id} e={e} z={z} selected={selectedIds.has(e.id)} />;
        }
      })}
    </>
  );
});

export function CanvasScene(p: SceneProps) {
  const { invalidate } = useThree();
  const version = useSyncExternalStore(p.bank.subscribe, () => p.bank.snapshot);
  useEffect(() => { invalidate(); }, [invalidate, version, p.elements, p.layers, p.selectedIds, p.showGrid, p.theme, p.live, p.liveIds]);
  const layerMap = useMemo(() => new Map(p.layers.map((l) => [l.id, l])), [p.layers]);
  const drawn = useMemo(() => drawOrder(p.elements, p.layers).filter((e) => e.opacity > 0 && effectiveVisible(e, layerMap)), [p.elements, p.layers, layerMap]);
  const liveIds = p.liveIds?.size && p.live ? p.liveIds : null;
  const live = liveIds ? p.live! : null;
  const placed = useMemo(() => drawn.map((e, i): Placed => ({ e, z: (i + 1) * 0.001 })), [drawn]);
  const still = useMemo(() => (liveIds ? placed.filter((x) => !liveIds.has(x.e.id)) : placed), [placed, liveIds]);
  const changing = liveIds && live ? placed.filter((x) => liveIds.has(x.e.id)).map((x) => ({ e: live(x.e), z: x.z })) : [];
  // group backgrounds follow their moving members; without groups there are none to follow
  const boxed = useMemo(() => (liveIds && live && p.layers.length > 1 ? drawn.map((e) => (liveIds.has(e.id) ? live(e) : e)) : drawn), [drawn, liveIds, live, p.layers.length]);
  const backgrounds = useMemo(() => {
    const out: Array<{ layer: CanvasLayer; box: ReturnType<typeof unionBox>; z: number; depth: number }> = [];
    const pos = new Map(boxed.map((e, i) => [e.id, i]));
    for (const l of p.layers) {
      if (l.id === ROOT_LAYER_ID || !l.visible) continue;
      const chainVisible = effectiveVisible({ visible: true, layerId: l.id } as CanvasElement, layerMap);
      if (!chainVisible) continue;
      const tree = layerSubtree(p.layers, l.id);
      const members = boxed.filter((e) => tree.has(e.layerId));
      if (members.length === 0) continue;
      let depth = 0;
      for (let cur = l; cur.parentId && layerMap.get(cur.parentId) && depth < 64; cur = layerMap.get(cur.parentId)!) depth++;
      const first = Math.min(...members.map((e) => pos.get(e.id)!));
      out.push({ layer: l, box: unionBox(members.map(elementBox)), z: (first + 1) * 0.001, depth });
    }
    return out;
  }, [boxed, p.layers, layerMap]);
  const images = useMemo(() => drawn.filter((e): e is CanvasImageElement => e.type === 'image'), [drawn]);
  return (
    <>
      <CameraRig viewport={p.viewport} />
      {p.showGrid && <Grid size={p.gridSize} viewport={p.viewport} theme={p.theme} />}
      {backgrounds.map((b) => b.box && <GroupBackground key={b.layer.id} layer={b.layer} box={b.box} z={b.z} depth={b.depth} theme={p.theme} pills={p.pills !== false} />)}
      <Elements list={still} bank={p.bank} imageMap={p.imageMap} pixelScale={p.textPixelScale ?? 2} theme={p.theme} selectedIds={p.selectedIds} />
      {changing.length > 0 && <Elements list={changing} bank={p.bank} imageMap={p.imageMap} pixelScale={p.textPixelScale ?? 2} theme={p.theme} selectedIds={p.selectedIds} />}
      <Animator bank={p.bank} />
      {p.upgrade !== false && <Upgrader elements={images} bank={p.bank} imageMap={p.imageMap} alwaysHighRes={!!p.alwaysHighRes} />}
    </>
  );
}
