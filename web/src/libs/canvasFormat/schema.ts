// The canvas file's one schema. Unknown keys are dropped at every level (zod
// objects strip by default), so a read and a save cleans a document.
import { z } from 'zod';

export const CANVAS_EXTENSION = 'lumora-canvas';
export const CANVAS_VERSION = 7;
export const ROOT_LAYER_ID = 'default';

const hexOrTransparent = z.string();
const int3to12 = z.number().int().min(3).max(12);

export const viewportSchema = z.object({ x: z.number(), y: z.number(), zoom: z.number() });

export const layerBackgroundSchema = z.object({
  enabled: z.boolean(),
  color: z.string().nullable(),
  opacity: z.number(),
  padding: z.number(),
  cornerRadius: z.number(),
  showLabel: z.boolean(),
  labelSize: z.number().optional(),
  labelColor: z.string().nullable().optional(),
});

export const layerSchema = z.object({
  id: z.string(),
  name: z.string(),
  parentId: z.string().nullable(),
  index: z.string(),
  opacity: z.number(),
  blendMode: z.string(),
  visible: z.boolean(),
  locked: z.boolean(),
  expanded: z.boolean().optional(),
  background: layerBackgroundSchema.optional(),
});

const common = {
  id: z.string(),
  layerId: z.string(),
  x: z.number(),
  y: z.number(),
  width: z.number(),
  height: z.number(),
  rotation: z.number(),
  index: z.string(),
  locked: z.boolean(),
  opacity: z.number(),
  visible: z.boolean().optional(),
  aspectRatioLocked: z.boolean().optional(),
};

export const cropSchema = z.object({ x: z.number(), y: z.number(), width: z.number(), height: z.number() });
export const adjustmentsSchema = z.object({ hue: z.number(), saturation: z.number(), brightness: z.number(), contrast: z.number() });
export const shadowSchema = z.object({ x: z.number(), y: z.number(), blur: z.number(), color: z.string() });

const head = z.enum(['none', 'arrow', 'circle', 'diamond']);

export const shapeStyleSchema = z.object({
  fillColor: hexOrTransparent,
  strokeColor: hexOrTransparent,
  strokeWidth: z.number(),
  strokeAlignment: z.enum(['center', 'inside', 'outside']).optional(),
  cornerRadius: z.number().optional(),
  polygonSides: int3to12.optional(),
  starPoints: int3to12.optional(),
  starInnerRatio: z.number().optional(),
  arrowStartHead: head.optional(),
  arrowEndHead: head.optional(),
  arrowHeadSize: z.number().optional(),
  shadow: shadowSchema.optional(),
});

export const imageElementSchema = z.object({
  ...common,
  type: z.literal('image'),
  imageEntityId: z.string(),
  crop: cropSchema.optional(),
  adjustments: adjustmentsSchema.optional(),
  flipX: z.boolean().optional(),
  flipY: z.boolean().optional(),
});

export const textElementSchema = z.object({
  ...common,
  type: z.literal('text'),
  text: z.string(),
  fontSize: z.number(),
  fontFamily: z.string(),
  color: z.string(),
  align: z.enum(['left', 'center', 'right']),
  verticalAlign: z.enum(['top', 'middle', 'bottom']),
  bold: z.boolean(),
  italic: z.boolean(),
  backgroundColor: z.string().optional(),
  underline: z.boolean().optional(),
});

export const SHAPE_KINDS = ['rectangle', 'ellipse', 'line', 'arrow', 'triangle', 'polygon', 'star', 'diamond'] as const;

export const shapeElementSchema = z.object({
  ...common,
  type: z.literal('shape'),
  shape: z.enum(SHAPE_KINDS),
  style: shapeStyleSchema,
});

export const swatchElementSchema = z.object({
  ...common,
  type: z.literal('colorSwatch'),
  color: z.string(),
  cornerRadius: z.number().optional(),
  showLabel: z.boolean(),
  labelText: z.string().optional(),
  labelPosition: z.enum(['below', 'above', 'inside', 'none']),
  labelSize: z.number().optional(),
  labelColor: z.string().optional(),
});

export const drawingElementSchema = z.object({
  ...common,
  type: z.literal('drawing'),
  points: z.array(z.number()),
  pressure: z.array(z.number()).optional(),
  color: z.string(),
  thickness: z.number(),
  smoothing: z.number(),
  dashStyle: z.enum(['solid', 'dashed', 'dotted']),
  outline: z.array(z.array(z.number())),
});

export const elementSchema = z.discriminatedUnion('type', [
  imageElementSchema, textElementSchema, shapeElementSchema, swatchElementSchema, drawingElementSchema,
]);

export const canvasDocumentSchema = z.object({
  version: z.number(),
  viewport: viewportSchema,
  layers: z.array(layerSchema),
  elements: z.array(elementSchema),
  showGrid: z.boolean().optional(),
  gridSize: z.number().optional(),
  snapToGrid: z.boolean().optional(),
  isLayerPanelOpen: z.boolean().optional(),
  isSelectionPanelOpen: z.boolean().optional(),
});

export type CanvasDocument = z.infer<typeof canvasDocumentSchema>;
export type CanvasViewport = z.infer<typeof viewportSchema>;
export type CanvasLayer = z.infer<typeof layerSchema>;
export type CanvasLayerBackground = z.infer<typeof layerBackgroundSchema>;
export type CanvasElement = z.infer<typeof elementSchema>;
export type CanvasImageElement = z.infer<typeof imageElementSchema>;
export type CanvasTextElement = z.infer<typeof textElementSchema>;
export type CanvasShapeElement = z.infer<typeof shapeElementSchema>;
export type CanvasSwatchElement = z.infer<typeof swatchElementSchema>;
export type CanvasDrawingElement = z.infer<typeof drawingElementSchema>;
export type CanvasShapeStyle = z.infer<typeof shapeStyleSchema>;
export type CanvasShadow = z.infer<typeof shadowSchema>;
export type CanvasCrop = z.infer<typeof cropSchema>;
export type CanvasImageAdjustments = z.infer<typeof adjustmentsSchema>;
export type ShapeKind = (typeof SHAPE_KINDS)[number];

/** The schema as JSON Schema, for checking what other writers produce. */
export function canvasJsonSchema(): unknown {
  return z.toJSONSchema(canvasDocumentSchema, { io: 'input' });
}

export function defaultCanvasDocument(): CanvasDocument {
  return {
    version: CANVAS_VERSION,
    viewport: { x: 0, y: 0, zoom: 1 },
    layers: [
      { id: ROOT_LAYER_ID, name: 'Root', parentId: null, index: 'a0', opacity: 1, blendMode: 'normal', visible: true, locked: false },
    ],
    elements: [],
    showGrid: true,
  };
}

export const DEFAULT_LAYER_BACKGROUND: CanvasLayerBackground = {
  enabled: false, color: null, opacity: 0.15, padding: 24, cornerRadius: 16, showLabel: true,
};
