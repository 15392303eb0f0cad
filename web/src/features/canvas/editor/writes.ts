// Pending canvas writes and flush callbacks, so export and window close can
// wait for every open canvas to reach its file.
const pending = new Set<Promise<unknown>>();
const flushers = new Set<() => Promise<void>>();

export function trackCanvasWrite<T>(p: Promise<T>): Promise<T> {
  pending.add(p);
  void p.finally(() => pending.delete(p)).catch(() => undefined);
  return p;
}

export function registerCanvasFlush(f: () => Promise<void>): () => void {
  flushers.add(f);
  return () => flushers.delete(f);
}

export async function flushCanvases(): Promise<void> {
  await Promise.allSettled([...flushers].map((f) => f()));
}

export async function awaitCanvasWrites(): Promise<void> {
  while (pending.size > 0) await Promise.allSettled([...pending]);
}
