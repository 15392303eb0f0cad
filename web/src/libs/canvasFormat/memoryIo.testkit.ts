// In-memory file access for canvas tests.
import type { CanvasIo } from './document';

export function memoryIo(files: Record<string, string> = {}) {
  const store = new Map(Object.entries(files));
  const calls: Array<{ command: string; args: Record<string, unknown> }> = [];
  const state = { failWrites: false, failInvoke: false, writes: 0, unguardedWrites: 0, paused: 0 };
  const io: CanvasIo = {
    readText: async (p) => { const t = store.get(p); if (t === undefined) throw new Error(`No such file: ${p}`); return t; },
    writeText: async (p, t) => { if (state.failWrites) throw new Error('disk full'); state.writes += 1; if (state.paused === 0) state.unguardedWrites += 1; store.set(p, t); },
    mkdir: async () => undefined,
    backupDir: () => '/data/backups/canvas',
    withWatcherPaused: async (_f, task) => { state.paused += 1; try { return await task(); } finally { state.paused -= 1; } },
    invoke: async <T,>(command: string, args: Record<string, unknown>) => {
      calls.push({ command, args });
      if (state.failInvoke) throw new Error('Command not found');
      return [] as T;
    },
    now: () => Date.UTC(2026, 0, 2, 3, 4, 5),
  };
  return { io, store, calls, state };
}
