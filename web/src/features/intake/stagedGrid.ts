// The staging grid's geometry: the columns CSS `repeat(auto-fill, minmax(200px, 1fr))`
// would make, so a windowed grid places its tiles where the plain grid did.
export const TILE_MIN_PX = 200;
export const GRID_GAP_PX = 8;
export const GRID_PAD_PX = 8;
/** The name line under each 4:3 preview, until a tile is measured. */
export const NAME_LINE_PX = 23;

/** Rows built past each edge of the viewport, so Tab and a short scroll find their tile ready. */
export const OVERSCAN_ROWS = 2;

export interface GridShape { columns: number; tileWidth: number; rows: number }

export function gridShape(width: number, count: number): GridShape {
  const inner = Math.max(0, width - 2 * GRID_PAD_PX);
  const columns = Math.max(1, Math.floor((inner + GRID_GAP_PX) / (TILE_MIN_PX + GRID_GAP_PX)));
  const tileWidth = Math.max(0, (inner - (columns - 1) * GRID_GAP_PX) / columns);
  return { columns, tileWidth, rows: Math.ceil(count / columns) };
}

export function estimatedRowHeight(tileWidth: number): number {
  return (tileWidth * 3) / 4 + NAME_LINE_PX;
}

/** The rows to build: the window and its overscan, plus the row holding focus so it is never unmounted. */
export function rowsToBuild(start: number, end: number, overscan: number, count: number, keep: number | null): number[] {
  const out: number[] = [];
  const from = Math.max(0, start - overscan);
  const to = Math.min(count - 1, end + overscan);
  if (keep != null && keep >= 0 && keep < count && keep < from) out.push(keep);
  for (let i = from; i <= to; i++) out.push(i);
  if (keep != null && keep >= 0 && keep < count && keep > to) out.push(keep);
  return out;
}

/** The most tiles the grid builds in a viewport this tall: the rows in view (two partly), the overscan and a focused row. */
export function tileBound(columns: number, viewportHeight: number, rowPitch: number): number {
  return columns * (Math.ceil(viewportHeight / rowPitch) + 1 + 2 * OVERSCAN_ROWS + 1);
}
