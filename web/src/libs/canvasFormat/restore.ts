// Text of a canvas file → document, as a pure function: every outcome is a
// value so the reader can keep a damaged file aside before anything saves.
import { migrateCanvasDocument } from './migrate';
import { canvasDocumentSchema, CANVAS_VERSION, defaultCanvasDocument, type CanvasDocument } from './schema';

export type Restored =
  | { status: 'ok'; document: CanvasDocument; unknownVersion: number | null }
  | { status: 'empty'; document: CanvasDocument }
  | { status: 'invalid'; document: CanvasDocument; issues: string[] }
  | { status: 'unreadable'; document: CanvasDocument; error: string };

export function restoreCanvasText(text: string): Restored {
  if (text.trim() === '') return { status: 'empty', document: defaultCanvasDocument() };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (error) {
    return { status: 'unreadable', document: defaultCanvasDocument(), error: error instanceof Error ? error.message : String(error) };
  }
  if (parsed && typeof parsed === 'object' && typeof (parsed as { version?: unknown }).version === 'number'
    && (parsed as { version: number }).version < CANVAS_VERSION) {
    parsed = migrateCanvasDocument(parsed);
  }
  const result = canvasDocumentSchema.safeParse(parsed);
  if (!result.success) {
    const issues = result.error.issues.map((i) => `${i.path.join('.') || '(document)'}: ${i.message}`);
    return { status: 'invalid', document: defaultCanvasDocument(), issues };
  }
  const document = result.data;
  return { status: 'ok', document, unknownVersion: document.version === CANVAS_VERSION ? null : document.version };
}

/** Compact JSON; optional fields without a value are left out. */
export function serializeCanvasDocument(document: CanvasDocument): string {
  return JSON.stringify(document, (_key, value: unknown) => (value === undefined ? undefined : value));
}
