// Small line drawings of the shapes for the shapes menu, the toolbar and the Outline.
import type { ShapeKind } from '../../../libs/canvasFormat';

const PATHS: Record<ShapeKind, string> = {
  rectangle: 'M3 5h14v10H3z',
  ellipse: 'M10 4.5c4 0 7 2.5 7 5.5s-3 5.5-7 5.5-7-2.5-7-5.5 3-5.5 7-5.5z',
  line: 'M3 16L17 4',
  arrow: 'M3 16L16 5M10 4.5h6.5V11',
  triangle: 'M10 3.5l7 13H3z',
  polygon: 'M6.5 4h7l3.5 6-3.5 6h-7L3 10z',
  star: 'M10 2.8l2.1 4.6 5 .5-3.8 3.4 1.1 4.9L10 13.7l-4.4 2.5 1.1-4.9L2.9 7.9l5-.5z',
  diamond: 'M10 2.5l7.5 7.5-7.5 7.5L2.5 10z',
};

export function ShapeIcon({ shape, size = 18 }: { shape: ShapeKind; size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 20 20" fill="none" stroke="currentColor" strokeWidth={1.6} strokeLinejoin="round" strokeLinecap="round" aria-hidden="true">
      <path d={PATHS[shape]} />
    </svg>
  );
}

/** The shapes menu's labels; the polygon is offered as "Hexagon". */
export const SHAPE_MENU: ReadonlyArray<[ShapeKind, string]> = [
  ['rectangle', 'Rectangle'], ['ellipse', 'Ellipse'], ['line', 'Line'], ['arrow', 'Arrow'],
  ['triangle', 'Triangle'], ['polygon', 'Hexagon'], ['star', 'Star'], ['diamond', 'Diamond'],
];
export const shapeMenuLabel = (s: ShapeKind): string => SHAPE_MENU.find(([k]) => k === s)?.[1] ?? s;
