import { describe, expect, it } from 'vitest';
import { gridShape, rowsToBuild, tileBound } from './stagedGrid';

describe('staging grid geometry', () => {
  // Columns as `repeat(auto-fill, minmax(200px, 1fr))` with 8 px gaps inside 8 px padding.
  it.each([
    [0, 1, 0], [150, 1, 134], [215, 1, 199], [424, 2, 200], [423, 1, 407], [632, 3, 200], [872, 4, 208], [1200, 5, 230.4],
  ])('a %d px wide grid has %d columns of %d px', (width, columns, tile) => {
    const shape = gridShape(width, 10);
    expect(shape.columns).toBe(columns);
    expect(shape.tileWidth).toBeCloseTo(tile, 5);
    expect(shape.rows).toBe(Math.ceil(10 / columns));
  });

  it('has no rows without files', () => {
    expect(gridShape(872, 0).rows).toBe(0);
  });

  it('builds the window with its overscan, and keeps the focused row wherever it is', () => {
    expect(rowsToBuild(10, 13, 2, 100, null)).toEqual([8, 9, 10, 11, 12, 13, 14, 15]);
    expect(rowsToBuild(0, 3, 2, 5, null)).toEqual([0, 1, 2, 3, 4]);
    expect(rowsToBuild(10, 13, 2, 100, 2)).toEqual([2, 8, 9, 10, 11, 12, 13, 14, 15]);
    expect(rowsToBuild(10, 13, 2, 100, 40)).toEqual([8, 9, 10, 11, 12, 13, 14, 15, 40]);
    expect(rowsToBuild(10, 13, 2, 100, 12)).toEqual([8, 9, 10, 11, 12, 13, 14, 15]);
    // a focused row that no longer exists (its files were removed) is dropped
    expect(rowsToBuild(0, 1, 2, 3, 7)).toEqual([0, 1, 2]);
  });

  it('bounds the built tiles by the viewport, not by the files', () => {
    // 4 columns, 720 px of view, 187 px a row: 4 rows in view, one more partly, 2 + 2 overscan, 1 focused
    expect(tileBound(4, 720, 187)).toBe(4 * 10);
  });
});
