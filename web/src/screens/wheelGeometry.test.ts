import { describe, expect, it } from 'vitest';
import { CARD_PITCH, focusAfterDrag, wheelPlaces } from './wheelGeometry';

describe('workspace wheel geometry', () => {
  it('stands cards that fit in a centred column, the focused one full size', () => {
    const places = wheelPlaces(3, 1, 3 * CARD_PITCH);
    expect(places.map((p) => p?.y)).toEqual([-96, 0, 96]);
    expect(places.map((p) => p?.scale)).toEqual([0.92, 1, 0.92]);
    expect(places.every((p) => p?.opacity === 1 && p.x === 0)).toBe(true);
  });

  it.each([
    // distance, scale, opacity, left shift
    [0, 1, 1, -26],
    [1, 0.88, 0.74, 0],
    [2, 0.76, 0.48, 0],
    [4, 0.6, 0, 0],
    [5, 0.6, 0, 0],
  ])('a card %i places from the focus', (d, scale, opacity, x) => {
    const place = wheelPlaces(20, 10, 300)[10 + d]!;
    expect(place.scale).toBeCloseTo(scale);
    expect(place.opacity).toBeCloseTo(opacity);
    expect(place.x).toBeCloseTo(x);
    expect(place.y).toBe(d * CARD_PITCH);
  });

  it('draws only cards up to five places away, nearer ones on top', () => {
    const places = wheelPlaces(20, 10, 300);
    expect(places.map((p, i) => (p ? i : -1)).filter((i) => i >= 0)).toEqual([5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]);
    expect(places[10]!.z).toBeGreaterThan(places[11]!.z);
    expect(places[11]!.z).toBe(places[9]!.z);
  });

  it('does not shift a lone card', () => {
    expect(wheelPlaces(1, 0, 10)[0]!.x).toBe(0);
  });

  it('follows the pointer while dragging', () => {
    expect(wheelPlaces(20, 10, 300, -48)[10]!.y).toBe(-48);
  });

  it.each([
    [-96, 11], [-150, 12], [-40, 10], [96, 9], [-10_000, 19], [10_000, 0],
  ])('a drag of %i px moves the focus to %i', (dy, next) => {
    expect(focusAfterDrag(20, 10, dy)).toBe(next);
  });
});
