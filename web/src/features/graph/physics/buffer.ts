// The shared buffer the worker writes node positions into and the renderer
// reads every frame without waiting for a message. No locks: a frame may see
// a mix of two ticks, which is invisible at display rates.
import type { GraphNode } from '../prepare';

export const META = {
  ke: 0, publish: 1, wake: 3, asleep: 4, count: 5, publish2: 6, running: 7, warmup: 8, capacity: 9,
} as const;

export interface SimulationBufferLayout {
  capacity: number;
  positions: number; velocities: number; radius: number; halfExtents: number; flags: number; meta: number;
  byteLength: number;
}

export function simulationBufferLayout(capacity: number): SimulationBufferLayout {
  const padded = Math.ceil(capacity / 4) * 4;
  const meta = capacity * 36 + padded;
  return {
    capacity, positions: 0, velocities: capacity * 12, radius: capacity * 24, halfExtents: capacity * 28, flags: capacity * 36,
    meta, byteLength: meta + 64,
  };
}

/** max(1024, count rounded up to 256); growing takes 1.5× the old capacity when that is more. */
export function bufferCapacity(count: number, previous?: number): number {
  const up = (n: number) => Math.ceil(n / 256) * 256;
  if (previous === undefined) return Math.max(1024, up(count));
  if (count <= previous) return previous;
  return up(Math.max(count, Math.floor(previous * 1.5)));
}

export interface SimulationViews {
  layout: SimulationBufferLayout;
  pos: Float32Array; vel: Float32Array; radius: Float32Array; half: Float32Array; flags: Uint8Array; meta: Float32Array;
}

export function simulationViews(buffer: ArrayBufferLike, capacity: number): SimulationViews {
  const l = simulationBufferLayout(capacity);
  return {
    layout: l,
    pos: new Float32Array(buffer, l.positions, capacity * 3),
    vel: new Float32Array(buffer, l.velocities, capacity * 3),
    radius: new Float32Array(buffer, l.radius, capacity),
    half: new Float32Array(buffer, l.halfExtents, capacity * 2),
    flags: new Uint8Array(buffer, l.flags, capacity),
    meta: new Float32Array(buffer, l.meta, 16),
  };
}

/** The node fields that never change while a simulation runs, plus its start values. */
export type ImmutableNode = Omit<GraphNode, 'x' | 'y' | 'z' | 'vx' | 'vy' | 'vz' | 'pinned' | 'halfWidth' | 'halfHeight'> & {
  initialX: number; initialY: number; initialZ: number;
  initialVx: number; initialVy: number; initialVz: number;
  initialPinned: boolean; initialHalfWidth: number; initialHalfHeight: number;
};

export function toImmutableNode(n: GraphNode): ImmutableNode {
  const { x, y, z, vx, vy, vz, pinned, halfWidth, halfHeight, ...rest } = n;
  return {
    ...rest, initialX: x, initialY: y, initialZ: z, initialVx: vx, initialVy: vy, initialVz: vz,
    initialPinned: pinned, initialHalfWidth: halfWidth, initialHalfHeight: halfHeight,
  };
}

/**
 * A live record: the fixed fields copied, the moving ones read from and
 * written to the node's slots. Accessors on a class keep every record the
 * same shape, so the layout's inner loops stay fast.
 */
class SabNode {
  constructor(private readonly v: SimulationViews, private readonly i: number) {}
  get x(): number { return this.v.pos[this.i * 3]!; }
  set x(n: number) { this.v.pos[this.i * 3] = n; }
  get y(): number { return this.v.pos[this.i * 3 + 1]!; }
  set y(n: number) { this.v.pos[this.i * 3 + 1] = n; }
  get z(): number { return this.v.pos[this.i * 3 + 2]!; }
  set z(n: number) { this.v.pos[this.i * 3 + 2] = n; }
  get vx(): number { return this.v.vel[this.i * 3]!; }
  set vx(n: number) { this.v.vel[this.i * 3] = n; }
  get vy(): number { return this.v.vel[this.i * 3 + 1]!; }
  set vy(n: number) { this.v.vel[this.i * 3 + 1] = n; }
  get vz(): number { return this.v.vel[this.i * 3 + 2]!; }
  set vz(n: number) { this.v.vel[this.i * 3 + 2] = n; }
  get halfWidth(): number { return this.v.half[this.i * 2]!; }
  set halfWidth(n: number) { this.v.half[this.i * 2] = n; }
  get halfHeight(): number { return this.v.half[this.i * 2 + 1]!; }
  set halfHeight(n: number) { this.v.half[this.i * 2 + 1] = n; }
  get pinned(): boolean { return (this.v.flags[this.i]! & 1) === 1; }
  set pinned(b: boolean) { this.v.flags[this.i] = b ? this.v.flags[this.i]! | 1 : this.v.flags[this.i]! & ~1; }
}

/** Live records over the buffer: reading `x` reads the slot the worker last wrote. */
export function buildSabNodeViews(views: SimulationViews, nodes: readonly ImmutableNode[]): GraphNode[] {
  const cap = views.layout.capacity;
  if (nodes.length > cap) throw new Error(`buildSabNodeViews: node count ${nodes.length} exceeds SAB capacity ${cap}`);
  const { pos, vel, radius, half, flags } = views;
  return nodes.map((n, i) => {
    pos[i * 3] = n.initialX; pos[i * 3 + 1] = n.initialY; pos[i * 3 + 2] = n.initialZ;
    vel[i * 3] = n.initialVx; vel[i * 3 + 1] = n.initialVy; vel[i * 3 + 2] = n.initialVz;
    radius[i] = n.radius;
    half[i * 2] = n.initialHalfWidth; half[i * 2 + 1] = n.initialHalfHeight;
    flags[i] = n.initialPinned ? 1 : 0;
    const record = new SabNode(views, i) as unknown as GraphNode & Record<string, unknown>;
    record.id = n.id; record.kind = n.kind; record.name = n.name; record.parentId = n.parentId; record.thumbnailExt = n.thumbnailExt;
    record.initialColor = n.initialColor; record.initialWidth = n.initialWidth; record.initialHeight = n.initialHeight;
    record.tagBackgroundColor = n.tagBackgroundColor; record.tagTextColor = n.tagTextColor; record.radius = n.radius;
    record.clusterId = n.clusterId; record.degreeFromFocal = n.degreeFromFocal;
    return record;
  });
}
