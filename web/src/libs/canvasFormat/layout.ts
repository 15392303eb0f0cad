// Where a batch of new images goes: columns 420 apart, stacked down with
// 20-unit gaps, each image 400 wide.
export interface IncomingImage { entityId: string; width?: number | null; height?: number | null }
export interface Placed { x: number; y: number; width: number; height: number }

export const IMAGE_WIDTH = 400;

export function displayHeight(img: { width?: number | null; height?: number | null }): number {
  // An unknown side makes the image square: a ratio from one known side is a guess.
  if (!img.width || img.width <= 0 || !img.height || img.height <= 0) return IMAGE_WIDTH;
  return IMAGE_WIDTH * (img.height / img.width);
}

/** Column layout with its left edge at `left` and its top edge at `top`. */
export function columnLayout(images: ReadonlyArray<IncomingImage>, left: number, top: number): Placed[] {
  const c = Math.ceil(Math.sqrt(images.length));
  const edges = new Array<number>(c).fill(top);
  return images.map((img, i) => {
    let col = i;
    if (i >= c) {
      col = 0;
      for (let k = 1; k < c; k++) if (edges[k]! > edges[col]!) col = k;
    }
    const height = displayHeight(img);
    const y = edges[col]! - height / 2;
    edges[col] = edges[col]! - height - 20;
    return { x: left + col * 420 + 200, y, width: IMAGE_WIDTH, height };
  });
}

/** Lowest bottom edge and leftmost left edge of the content (0, 0 when empty). */
export function contentEdges(elements: ReadonlyArray<{ x: number; y: number; width: number; height: number }>): { bottom: number; left: number } | null {
  if (elements.length === 0) return null;
  let bottom = Infinity;
  let left = Infinity;
  for (const e of elements) {
    const h = e.height === 0 ? 400 : e.height;
    bottom = Math.min(bottom, e.y - h / 2);
    left = Math.min(left, e.x - e.width / 2);
  }
  return { bottom, left };
}

/** The file-level placement: left-aligned with the content, 20 below it. */
export function placeBelowContent(images: ReadonlyArray<IncomingImage>, elements: ReadonlyArray<{ x: number; y: number; width: number; height: number }>): Placed[] {
  const edges = contentEdges(elements);
  return columnLayout(images, edges ? edges.left : 0, edges ? edges.bottom - 20 : 0);
}
