import { describe, expect, it } from 'vitest';
import * as THREE from 'three';
import { quadIndices, quadUvs, writeCorners, writeQuad } from './nodeQuads';

// The quads of the one plain mesh must cover what a unit plane scaled and placed
// per node covered, corner for corner, and be drawn in the same triangle order.
describe('node quads', () => {
  const plane = new THREE.PlaneGeometry(1, 1);

  it.each([[0, 0, 0, 3, 3], [12.5, -7.25, 1.5, 4.2, 2.1], [-300, 41, 0.5, 0.75, 6]])(
    'a node at (%d, %d, %d), %d × %d, has the placed plane\'s corners', (x, y, z, w, h) => {
      const pos = new Float32Array(24);
      writeQuad(pos, 1, x, y, z, w, h);
      const m = new THREE.Matrix4().makeScale(w, h, 1).setPosition(x, y, z);
      const want = plane.getAttribute('position').clone().applyMatrix4(m).array as Float32Array;
      expect(pos.subarray(0, 12).every((v) => v === 0)).toBe(true);
      for (let k = 0; k < 12; k++) expect(pos[12 + k]).toBeCloseTo(want[k]!, 4);
    });

  it('indices and uvs repeat the plane\'s for each quad, four corners on', () => {
    const index = Array.from(plane.getIndex()!.array), uv = Array.from(plane.getAttribute('uv').array);
    expect(Array.from(quadIndices(3))).toEqual([...index, ...index.map((i) => i + 4), ...index.map((i) => i + 8)]);
    expect(Array.from(quadUvs(2))).toEqual([...uv, ...uv]);
  });

  it('a colour and an opacity go to all four corners of their quad only', () => {
    const c = new Float32Array(36), o = new Float32Array(12);
    writeCorners(c, 1, 3, 0.25, 0.5, 0.75);
    writeCorners(o, 2, 1, 0.375);
    expect(Array.from(c)).toEqual([...Array(12).fill(0), ...Array(4).fill([0.25, 0.5, 0.75]).flat(), ...Array(12).fill(0)]);
    expect(Array.from(o)).toEqual([...Array(8).fill(0), ...Array(4).fill(0.375)]);
  });
});
