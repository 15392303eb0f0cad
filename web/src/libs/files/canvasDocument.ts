// The document a new canvas file starts with. The editor owns the format; file
// operations only need the empty board to write.
export const CANVAS_EXTENSION = 'lumora-canvas';
export const CANVAS_VERSION = 7;

export function defaultCanvasDocument() {
  return {
    version: CANVAS_VERSION,
    viewport: { x: 0, y: 0, zoom: 1 },
    layers: [
      { id: 'default', name: 'Root', parentId: null, index: 'a0', opacity: 1, blendMode: 'normal', visible: true, locked: false },
    ],
    elements: [] as unknown[],
    showGrid: true,
  };
}
