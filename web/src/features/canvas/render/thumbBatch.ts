// Thumbnails fetched many to a request through the back end's "/thumbs"
// route: a canvas of a thousand images is otherwise bound by the browser's
// cost per request, not by the back end. Addresses that are not thumbnails
// (an original standing in for a missing thumbnail) are fetched alone.

/** The back end's caps: items per answer (a longer query is refused). */
export const BATCH_MAX_ITEMS = 64;
/** Query bytes per request, well inside the server's request-line limit. */
export const BATCH_MAX_QUERY = 6000;
export const BATCHES_AT_ONCE = 4;

const THUMB_PREFIX = '/thumb/';
const FOLDER = '/lumora-thumbnails';

export interface ThumbAddress { folder: string; file: string }

/** The thumbnail folder and the file inside it of a "/thumb/" address; null for any other. */
export function thumbAddress(url: string): ThumbAddress | null {
  if (!url.startsWith(THUMB_PREFIX)) return null;
  const q = url.indexOf('?');
  let path: string;
  try { path = decodeURIComponent(url.slice(THUMB_PREFIX.length, q < 0 ? undefined : q)); } catch { return null; }
  const at = path.lastIndexOf(FOLDER + '/');
  if (at < 0) return null;
  return { folder: path.slice(0, at + FOLDER.length), file: path.slice(at + FOLDER.length + 1) };
}

export function batchUrl(folder: string, files: readonly string[]): string {
  return '/thumbs?d=' + encodeURIComponent(folder) + files.map((f) => '&f=' + encodeURIComponent(f)).join('');
}

export type BatchItem = { status: 200; blob: Blob } | { status: number; blob?: undefined };

/** Reads the answer: a 4-byte big-endian index length, the JSON index, then the served bytes in order. */
export function readBatch(buffer: ArrayBuffer): BatchItem[] {
  if (buffer.byteLength < 4) throw new Error('thumbnail batch: truncated');
  const n = new DataView(buffer).getUint32(0);
  if (4 + n > buffer.byteLength) throw new Error('thumbnail batch: truncated index');
  const index = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, n))) as { items?: Array<{ status?: unknown; type?: unknown; length?: unknown }> };
  if (!Array.isArray(index.items)) throw new Error('thumbnail batch: no items');
  let at = 4 + n;
  return index.items.map((i) => {
    const status = typeof i.status === 'number' ? i.status : 500;
    if (status !== 200) return { status };
    const length = typeof i.length === 'number' && i.length >= 0 ? i.length : -1;
    if (length < 0 || at + length > buffer.byteLength) throw new Error('thumbnail batch: truncated item');
    const blob = new Blob([new Uint8Array(buffer, at, length)], { type: typeof i.type === 'string' ? i.type : '' });
    at += length;
    return { status: 200 as const, blob };
  });
}

export class BatchItemError extends Error {
  constructor(readonly status: number) { super(`HTTP ${status}`); }
}

interface Waiter { url: string; file: string; resolve: (b: Blob) => void; reject: (e: unknown) => void }

export interface ThumbBatcherOptions {
  fetch?: (url: string) => Promise<Response>;
  maxItems?: number;
  atOnce?: number;
}

const plainFetch = (url: string) => fetch(url, { credentials: 'include' });

async function fetchAlone(fetchFn: (url: string) => Promise<Response>, url: string): Promise<Blob> {
  const response = await fetchFn(url);
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return response.blob();
}

/**
 * Collects the thumbnails asked for and fetches them in batches, a few
 * batches at a time: each batch is cut when a request slot frees, so what
 * was asked for meanwhile goes in one request. Each caller gets its own blob
 * or its own failure; an item over the answer's byte cap is fetched alone.
 */
export class ThumbBatcher {
  private waiting = new Map<string, Waiter[]>();
  private active = 0;
  private scheduled = false;
  requests = 0;
  peakActive = 0;
  private readonly fetchFn: (url: string) => Promise<Response>;
  private readonly maxItems: number;
  private readonly atOnce: number;

  constructor(o: ThumbBatcherOptions = {}) {
    this.fetchFn = o.fetch ?? plainFetch;
    this.maxItems = Math.min(o.maxItems ?? BATCH_MAX_ITEMS, BATCH_MAX_ITEMS);
    this.atOnce = o.atOnce ?? BATCHES_AT_ONCE;
  }

  load(url: string): Promise<Blob> {
    const a = thumbAddress(url);
    if (!a) return fetchAlone(this.fetchFn, url);
    return new Promise<Blob>((resolve, reject) => {
      const list = this.waiting.get(a.folder) ?? [];
      list.push({ url, file: a.file, resolve, reject });
      this.waiting.set(a.folder, list);
      // What one task asks for goes out together.
      if (!this.scheduled) { this.scheduled = true; queueMicrotask(() => { this.scheduled = false; this.pump(); }); }
    });
  }

  // The next batch of the first folder waiting, by item count and query length.
  private take(): { folder: string; items: Waiter[] } | null {
    const first = this.waiting.entries().next();
    if (first.done) return null;
    const [folder, list] = first.value;
    let len = batchUrl(folder, []).length;
    let n = 0;
    while (n < list.length && n < this.maxItems) {
      const add = 3 + encodeURIComponent(list[n]!.file).length;
      if (n > 0 && len + add > BATCH_MAX_QUERY) break;
      len += add;
      n += 1;
    }
    const items = list.splice(0, n);
    if (list.length === 0) this.waiting.delete(folder);
    return { folder, items };
  }

  private pump() {
    while (this.active < this.atOnce) {
      const b = this.take();
      if (!b) return;
      this.active += 1;
      this.requests += 1;
      this.peakActive = Math.max(this.peakActive, this.active);
      void this.send(b.folder, b.items).finally(() => { this.active -= 1; this.pump(); });
    }
  }

  private async send(folder: string, items: Waiter[]): Promise<void> {
    let answer: BatchItem[];
    try {
      const response = await this.fetchFn(batchUrl(folder, items.map((w) => w.file)));
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      answer = readBatch(await response.arrayBuffer());
      if (answer.length !== items.length) throw new Error('thumbnail batch: wrong item count');
    } catch (error) {
      for (const w of items) w.reject(error);
      return;
    }
    items.forEach((w, i) => {
      const a = answer[i]!;
      if (a.blob) w.resolve(a.blob);
      else if (a.status === 413) fetchAlone(this.fetchFn, w.url).then(w.resolve, w.reject);
      else w.reject(new BatchItemError(a.status));
    });
  }
}
