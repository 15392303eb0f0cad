import { describe, expect, it } from 'vitest';
import { fractionZoom, frameAll, zoomAbout } from './visible';

describe('camera framing', () => {
  it.each([
    // w, h, fraction, the focal node's larger side, zoom
    [1280, 800, 0.5, 3, 800 * 0.5 / 3],
    [800, 600, 0.5, 2, 600 * 0.5 / 3],
    [800, 600, 0.5, 12, 600 * 0.5 / 12],
    [1280, 800, 0.5, Number.NaN, 800 * 0.5 / 3],
    [10, 10, 0.001, 3, 0.01],
  ])('fractionZoom(%d, %d, %d) with a node of %d units is %d', (w, h, f, extent, zoom) => {
    expect(fractionZoom(w, h, f, extent)).toBeCloseTo(zoom, 9);
  });

  it('the focal node never covers more than the fraction of the shorter side', () => {
    for (const extent of [3, 4.5, 7.5, 12]) expect(extent * fractionZoom(800, 600, 0.5, extent)).toBeLessThanOrEqual(300 + 1e-9);
  });

  const grid = (n: number) => Array.from({ length: n }, (_, i) => ({ x: (i % 20) * 10, y: Math.floor(i / 20) * 10, radius: 1 }));

  it('a few far outliers do not set the extent of a large graph', () => {
    const nodes = [...grid(400), { x: 100_000, y: 0, radius: 1 }, { x: -90_000, y: 50_000, radius: 1 }];
    const plain = frameAll(grid(400), 1280, 800);
    const withOutliers = frameAll(nodes, 1280, 800);
    expect(withOutliers.zoom).toBeGreaterThan(plain.zoom * 0.7);
    expect(Math.abs(withOutliers.x - plain.x)).toBeLessThan(50);
  });

  it('a small graph frames every node, and an evenly spread large one loses at most its outer rim', () => {
    const small = [{ x: 0, y: 0, radius: 1 }, { x: 1000, y: 0, radius: 1 }];
    const f = frameAll(small, 1280, 800);
    expect(f.x).toBe(500);
    expect(1002 * 1.2 * f.zoom).toBeCloseTo(1280, 6);
    const big = frameAll(grid(400), 1280, 800);
    // 0..190 by 0..190: the 1 % cut and the tenth added back keep the whole grid.
    expect(big.x).toBeCloseTo(95, 6);
    expect(big.y).toBeCloseTo(95, 6);
  });

  it('untrimmed, the outliers count', () => {
    const nodes = [...grid(400), { x: 100_000, y: 0, radius: 1 }];
    expect(frameAll(nodes, 1280, 800, false).zoom).toBeLessThan(frameAll(nodes, 1280, 800).zoom / 100);
  });

  it('a single node or none gets a sane camera', () => {
    expect(frameAll([{ x: 5, y: 7, radius: 2 }], 800, 600)).toMatchObject({ x: 5, y: 7 });
    expect(Number.isFinite(frameAll([], 800, 600).zoom)).toBe(true);
  });
});

describe('zoom about a point', () => {
  const world = (c: { x: number; y: number; zoom: number }, px: number, py: number, w: number, h: number) => ({ x: c.x + (px - w / 2) / c.zoom, y: c.y - (py - h / 2) / c.zoom });
  it.each([
    // camera, pointer, factor
    [{ x: 0, y: 0, zoom: 0.5 }, [240, 160], 2 ** 0.3],
    [{ x: -40, y: 12, zoom: 3 }, [799, 0], 2 ** -0.9],
    [{ x: 5, y: 5, zoom: 150 }, [10, 590], 4], // meets the upper limit
    [{ x: 5, y: 5, zoom: 0.02 }, [700, 300], 1 / 8], // and the lower one
  ] as const)('keeps the world point under the pointer from %o', (cam, [px, py], f) => {
    const next = zoomAbout(cam, px, py, 800, 600, f);
    expect(next.zoom).toBeCloseTo(Math.min(200, Math.max(0.01, cam.zoom * f)), 9);
    const a = world(cam, px, py, 800, 600), b = world(next, px, py, 800, 600);
    expect(b.x).toBeCloseTo(a.x, 6);
    expect(b.y).toBeCloseTo(a.y, 6);
  });
});
