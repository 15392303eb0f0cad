// Whether the back end answers. A refused connection, or a 401 after it was
// restarted with a new token, puts the page in one "lost" state: calls made
// meanwhile fail at once without going out (no poller can storm a dead port),
// and a single probe, backing off from one a second to one every 10 s,
// watches for the same origin to answer again.
import { windowLabel, windowToken } from './windowIdentity';

export type ConnectionState = 'up' | 'lost';

/** Probe delays (ms); the last repeats. */
export const PROBE_DELAYS_MS = [1000, 2000, 4000, 8000, 10_000];
const PROBE_PATH = '/ipc/get_system_info';

let state: ConnectionState = 'up';
let attempt = 0;
let timer: ReturnType<typeof setTimeout> | null = null;
const listeners = new Set<(s: ConnectionState) => void>();

export function connectionState(): ConnectionState {
  return state;
}

export function onConnectionChange(listener: (s: ConnectionState) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function set(next: ConnectionState): void {
  if (state === next) return;
  state = next;
  for (const l of [...listeners]) l(next);
}

/** A call got no usable answer: the back end is gone, or no longer knows this page. */
export function reportConnectionLost(): void {
  if (state === 'lost') return;
  attempt = 0;
  set('lost');
  schedule();
}

function schedule(): void {
  const delay = PROBE_DELAYS_MS[Math.min(attempt, PROBE_DELAYS_MS.length - 1)];
  attempt += 1;
  timer = setTimeout(() => { timer = null; void probe(); }, delay);
}

async function probe(): Promise<void> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json', 'X-Lumora-Window': windowLabel() };
  const token = windowToken();
  if (token) headers['X-Lumora-Window-Token'] = token;
  let ok = false;
  try {
    const response = await fetch(PROBE_PATH, { method: 'POST', headers, body: '{}', credentials: 'same-origin' });
    ok = response.status === 200;
  } catch {
    ok = false;
  }
  if (state !== 'lost') return;
  if (!ok) {
    schedule();
    return;
  }
  set('up');
}

/** Test hook: back to "up" with no probe pending. */
export function resetConnectionForTests(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  attempt = 0;
  state = 'up';
  listeners.clear();
}
