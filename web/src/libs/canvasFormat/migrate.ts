// Older documents advance one version at a time; each step is a pure function
// over plain JSON so a stored file of any age reads the same way.
import { logger } from '../logger';
import { CANVAS_VERSION } from './schema';

type Json = Record<string, unknown>;
type Step = (doc: Json) => void;

const eachElement = (doc: Json, f: (e: Json) => void) => {
  if (Array.isArray(doc.elements)) for (const e of doc.elements) if (e && typeof e === 'object') f(e as Json);
};
const eachLayer = (doc: Json, f: (l: Json) => void) => {
  if (Array.isArray(doc.layers)) for (const l of doc.layers) if (l && typeof l === 'object') f(l as Json);
};

const STEPS: Record<number, Step> = {
  1: (doc) => eachElement(doc, (e) => { e.visible = true; }),
  2: () => undefined,
  3: () => undefined,
  4: () => undefined,
  5: (doc) => eachElement(doc, (e) => {
    if (e.type !== 'drawing') return;
    delete e.brushStyle;
    e.dashStyle = 'solid';
    const o = e.outline;
    if (!Array.isArray(o) || o.length === 0) e.outline = [];
    else if (typeof o[0] === 'number') e.outline = [o];
  }),
  6: (doc) => eachLayer(doc, (l) => { delete l.layerType; }),
};

/** Advances a parsed document to the current version (in a copy). */
export function migrateCanvasDocument<T>(input: T): T {
  const doc = structuredClone(input) as unknown as Json;
  let n = typeof doc.version === 'number' ? doc.version : 1;
  while (n < CANVAS_VERSION) {
    const step = STEPS[n];
    if (!step) {
      logger.warn(`[Canvas] No migration for v${n} → v${n + 1}`);
      break;
    }
    step(doc);
    n += 1;
    doc.version = n;
  }
  return doc as unknown as T;
}
