// The node quads as one plain mesh: four corners a node, in the corner and
// triangle order of a unit plane, so the quads are drawn in node order as the
// instanced draw drew them. A software renderer runs an instanced draw as one
// draw per instance: at 5,000 nodes, hiding the instanced quads took frames
// from 72-119 ms to 18 ms (2026-12-30).

/** Corner offsets of a unit plane, and the uv of each corner. */
const CORNERS = [-0.5, 0.5, 0.5, 0.5, -0.5, -0.5, 0.5, -0.5] as const;
export const QUAD_UVS = [0, 1, 1, 1, 0, 0, 1, 0] as const;
/** Two triangles a quad, over its four corners. */
const TRIANGLES = [0, 2, 1, 2, 3, 1] as const;

/** The triangle indices of `capacity` quads. */
export function quadIndices(capacity: number): Uint32Array {
  const out = new Uint32Array(capacity * 6);
  for (let q = 0; q < capacity; q++) for (let k = 0; k < 6; k++) out[q * 6 + k] = q * 4 + TRIANGLES[k]!;
  return out;
}

/** The uv of `capacity` quads. */
export function quadUvs(capacity: number): Float32Array {
  const out = new Float32Array(capacity * 8);
  for (let q = 0; q < capacity; q++) out.set(QUAD_UVS, q * 8);
  return out;
}

/** Quad `i` centred on (x, y, z), `w` wide and `h` high: its four corners' positions. */
export function writeQuad(pos: Float32Array, i: number, x: number, y: number, z: number, w: number, h: number): void {
  let j = i * 12;
  for (let k = 0; k < 8; k += 2) {
    pos[j++] = x + CORNERS[k]! * w;
    pos[j++] = y + CORNERS[k + 1]! * h;
    pos[j++] = z;
  }
}

/** The same value on each of quad `i`'s four corners, `size` numbers a corner. */
export function writeCorners(arr: Float32Array, i: number, size: number, v0: number, v1 = 0, v2 = 0): void {
  let j = i * 4 * size;
  for (let k = 0; k < 4; k++) {
    arr[j++] = v0;
    if (size > 1) arr[j++] = v1;
    if (size > 2) arr[j++] = v2;
  }
}
