// Where each card of the workspace wheel stands: a plain centred column when
// all cards fit, else a wheel around the focused card.
export const CARD_WIDTH = 400;
export const CARD_HEIGHT = 92;
export const CARD_PITCH = 96;
export const WHEEL_REACH = 5;
export const DRAG_THRESHOLD_PX = 4;

export interface CardPlace {
  /** Offset of the card's centre from the column's centre, px. */
  y: number;
  x: number;
  scale: number;
  opacity: number;
  z: number;
}

export const fitsColumn = (count: number, height: number): boolean => count * CARD_PITCH <= height;

/**
 * Places for `count` cards with `focus` focused, while the pointer has been
 * dragged `dragY` px; null for a card that is not drawn.
 */
export function wheelPlaces(count: number, focus: number, height: number, dragY = 0): Array<CardPlace | null> {
  const places: Array<CardPlace | null> = [];
  if (fitsColumn(count, height)) {
    for (let i = 0; i < count; i++) {
      places.push({ y: (i - (count - 1) / 2) * CARD_PITCH, x: 0, scale: i === focus ? 1 : 0.92, opacity: 1, z: i === focus ? 2 : 1 });
    }
    return places;
  }
  // While dragging the wheel follows the pointer: the centre sits between cards.
  const centre = focus - dragY / CARD_PITCH;
  for (let i = 0; i < count; i++) {
    const d = Math.abs(i - centre);
    if (d > WHEEL_REACH) {
      places.push(null);
      continue;
    }
    places.push({
      y: (i - centre) * CARD_PITCH,
      x: count >= 2 ? -26 * Math.max(0, 1 - d) : 0,
      scale: Math.max(0.6, 1 - 0.12 * d),
      opacity: Math.max(0, 1 - 0.26 * d),
      z: 100 - Math.round(d * 10),
    });
  }
  return places;
}

/** The focus after a drag of `dragY` px is let go: dragging up moves forward. */
export function focusAfterDrag(count: number, focus: number, dragY: number): number {
  const next = focus - Math.round(dragY / CARD_PITCH);
  return Math.max(0, Math.min(count - 1, next));
}
