// Tests each content root's folder for reachability: at start, every 15 s and
// when the window gains focus, each check limited to 5 s.
import { useEffect } from 'react';
import { publishOffline } from '../stores/rootOfflineStore';
import { native } from './native';
import type { RootEntry } from './roots';

export const PROBE_INTERVAL_MS = 15_000;
export const PROBE_TIMEOUT_MS = 5_000;

/** True when the path answers within the limit; a timeout or an error counts as offline. */
export function reachable(exists: (path: string) => Promise<boolean>, path: string, timeoutMs = PROBE_TIMEOUT_MS): Promise<boolean> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), timeoutMs);
    exists(path).then(
      (ok) => { clearTimeout(timer); resolve(ok); },
      () => { clearTimeout(timer); resolve(false); },
    );
  });
}

export async function probeRoots(roots: RootEntry[], exists: (path: string) => Promise<boolean>, timeoutMs = PROBE_TIMEOUT_MS): Promise<Record<string, true>> {
  const results = await Promise.all(roots.map(async (r) => [r.id, await reachable(exists, r.path, timeoutMs)] as const));
  const offline: Record<string, true> = {};
  for (const [id, ok] of results) if (!ok) offline[id] = true;
  return offline;
}

export function useRootOfflineProbe(roots: RootEntry[]): void {
  const signature = roots.map((r) => `${r.id}\u0000${r.path}`).join('\u0001');
  useEffect(() => {
    if (roots.length === 0) return;
    let running = false;
    let live = true;
    const run = () => {
      if (running || !live) return;
      running = true;
      let exists: (path: string) => Promise<boolean>;
      try {
        const fs = native().fs;
        exists = (p) => fs.exists(p);
      } catch {
        running = false;
        return;
      }
      probeRoots(roots, exists).then((offline) => { if (live) publishOffline(offline); }).finally(() => { running = false; });
    };
    run();
    const timer = setInterval(run, PROBE_INTERVAL_MS);
    window.addEventListener('focus', run);
    return () => { live = false; clearInterval(timer); window.removeEventListener('focus', run); };
    // The schedule restarts when the ids or paths change, not on a new array of the same roots.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [signature]);
}
