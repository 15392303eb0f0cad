// New elements with the editor's defaults.
import { ROOT_LAYER_ID, type CanvasElement, type ShapeKind } from '../../../libs/canvasFormat';
import { luma } from '../render/theme';

const base = (x: number, y: number, width: number, height: number, index: string) => ({
  id: crypto.randomUUID(), layerId: ROOT_LAYER_ID, x, y, width, height, rotation: 0, index, locked: false, opacity: 1, visible: true, aspectRatioLocked: false,
});

export function newText(x: number, y: number, index: string, themeBackground: string | null, size = { width: 490, height: 116 }): CanvasElement {
  const light = themeBackground ? luma(themeBackground) > 0.5 : true;
  return {
    ...base(x, y, size.width, size.height, index), type: 'text', text: 'New text', fontSize: 96, fontFamily: 'Inter',
    color: light ? '#1a1a1a' : '#e5e5e5', align: 'left', verticalAlign: 'top', bold: false, italic: false,
  };
}

export function newShape(shape: ShapeKind, x: number, y: number, index: string): CanvasElement {
  const line = shape === 'line' || shape === 'arrow';
  const style = line
    ? { fillColor: 'transparent', strokeColor: '#e5e5e5', strokeWidth: 4, strokeAlignment: 'center' as const, arrowStartHead: 'none' as const, arrowEndHead: shape === 'arrow' ? 'arrow' as const : 'none' as const, arrowHeadSize: 16 }
    : {
      fillColor: '#3a3a3a', strokeColor: 'transparent', strokeWidth: 2, strokeAlignment: 'center' as const,
      ...(shape === 'rectangle' ? { cornerRadius: 0 } : {}), ...(shape === 'polygon' ? { polygonSides: 6 } : {}),
      ...(shape === 'star' ? { starPoints: 5, starInnerRatio: 0.5 } : {}),
    };
  return { ...base(x, y, line ? 240 : 200, line ? 24 : 200, index), type: 'shape', shape, style };
}

export function newSwatch(color: string, x: number, y: number, index: string): CanvasElement {
  return { ...base(x, y, 200, 260, index), type: 'colorSwatch', color: color.toLowerCase(), cornerRadius: 8, showLabel: true, labelPosition: 'below', labelSize: 48 };
}
