// Previews of staged HEIC and RAW files, which a browser cannot show: the
// back end converts them to JPEG. Each conversion decodes a whole picture on
// the back end's main thread, so they run only for tiles the grid has built,
// in the order the tiles were built (the screen from the top first), at most
// CONVERT_CONCURRENCY at a time; a tile that leaves before its turn is dropped.
import { invokeLogged } from '../../libs/db/client';
import { HEIC_EXTENSIONS, importStagingStore, RAW_EXTENSIONS, type StagedFile } from '../../shared/intake/staging';

export const CONVERT_CONCURRENCY = 4;

export interface ConversionCounts { inFlight: number; peakInFlight: number; started: number; finished: number; queued: number }
const counts = { inFlight: 0, peakInFlight: 0, started: 0, finished: 0 };
/** id → what the file needs; only files still waiting for their turn. */
const waiting = new Map<string, { path: string; command: string }>();
/** Files converted or tried already (a failed one keeps its fallback). */
const settled = new Set<string>();
const running = new Set<string>();
const listeners = new Map<string, () => void>();

/** What the conversions did so far, for the benchmarks (also on `window.lumoraIntakeProbe`). */
export function conversionCounts(): ConversionCounts {
  return { ...counts, queued: waiting.size };
}

export function conversionCommand(extension: string): string | null {
  const ext = extension.toLowerCase();
  return HEIC_EXTENSIONS.has(ext) ? 'convert_heic_to_jpeg' : RAW_EXTENSIONS.has(ext) ? 'convert_raw_to_jpeg' : null;
}

/** True while a staged file's converted preview is still to come. */
export function previewPending(file: StagedFile): boolean {
  return conversionCommand(file.extension) != null && !file.previewUrl.startsWith('blob:') && !settled.has(file.id);
}

function jpegBlobUrl(bytes: unknown): string | null {
  if (!Array.isArray(bytes) || bytes.length === 0) return null;
  return URL.createObjectURL(new Blob([new Uint8Array(bytes as number[])], { type: 'image/jpeg' }));
}

function pump(): void {
  while (counts.inFlight < CONVERT_CONCURRENCY && waiting.size > 0) {
    const [id, job] = waiting.entries().next().value as [string, { path: string; command: string }];
    waiting.delete(id);
    running.add(id);
    counts.inFlight += 1;
    counts.started += 1;
    counts.peakInFlight = Math.max(counts.peakInFlight, counts.inFlight);
    void invokeLogged<unknown>(job.command as 'convert_heic_to_jpeg', { path: job.path })
      .then(jpegBlobUrl, () => null)
      .then((url) => {
        counts.inFlight -= 1;
        counts.finished += 1;
        running.delete(id);
        settled.add(id);
        // The file's own URL stays the fallback preview when the conversion fails.
        if (url && !importStagingStore.getState().setPreview(id, url)) URL.revokeObjectURL(url);
        listeners.get(id)?.();
        pump();
      });
  }
}

/** A built tile asks for its preview, told when it is settled; nothing for files the browser shows itself. */
export function wantPreview(file: StagedFile, onSettled: () => void): void {
  const command = conversionCommand(file.extension);
  if (!command || !previewPending(file)) return;
  listeners.set(file.id, onSettled);
  if (running.has(file.id) || waiting.has(file.id)) return;
  waiting.set(file.id, { path: file.sourcePath, command });
  pump();
}

/** The tile went away: a conversion not started yet waits until the tile is built again. */
export function unwantPreview(id: string): void {
  waiting.delete(id);
  listeners.delete(id);
}

/** Forgets every file's state (the dialog closed). Running conversions finish and are thrown away. */
export function resetPreviews(): void {
  waiting.clear();
  settled.clear();
  listeners.clear();
}

if (typeof window !== 'undefined') {
  (window as unknown as { lumoraIntakeProbe?: { limit: number; conversions: () => ConversionCounts } }).lumoraIntakeProbe = { limit: CONVERT_CONCURRENCY, conversions: conversionCounts };
}
