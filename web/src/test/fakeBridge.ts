// A fake back end for the data layer's tests: commands answer from handlers,
// every call is recorded. Use with
//   vi.mock('<path>/platform/invoke', () => fakeInvokeModule());
// and `resetFakeBackend` (./fakeBackend) before each test.
import { vi } from 'vitest';
import type { Native, NativeFs, RenameManyAnswer } from '../libs/native';

type Handler = (args: Record<string, unknown>) => unknown;

export class FakeBridge {
  readonly calls: Array<{ command: string; args: Record<string, unknown> }> = [];
  private handlers = new Map<string, Handler>();

  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
  }

  reset(): void {
    this.calls.length = 0;
    this.handlers.clear();
  }

  callsOf(command: string): Array<Record<string, unknown>> {
    return this.calls.filter((c) => c.command === command).map((c) => c.args);
  }

  async invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    // Answers are parsed JSON in real life: hand out fresh copies.
    this.calls.push({ command, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> });
    const handler = this.handlers.get(command);
    if (!handler) throw `Command ${command} not found`;
    const value = await handler(args);
    return value === undefined ? null : (JSON.parse(JSON.stringify(value)) as unknown);
  }
}

export const bridge = new FakeBridge();

export function fakeInvokeModule() {
  return { invoke: (command: string, args?: Record<string, unknown>) => bridge.invoke(command, args) };
}

/** `renameMany` through a disk's `exists` and `rename`, so their failures and mocks apply to it too. */
export function renameManyVia(disk: Pick<NativeFs, 'exists' | 'rename'>) {
  return async (pairs: Array<{ from: string; to: string }>): Promise<RenameManyAnswer> => {
    let done = 0;
    for (const { from, to } of pairs) {
      if (!(await disk.exists(from))) return { done, failure: { reason: 'missing', text: 'No such file or directory (os error 2)' } };
      if (from !== to && (await disk.exists(to))) return { done, failure: { reason: 'exists', text: 'File exists (os error 17)' } };
      try {
        await disk.rename(from, to);
      } catch (error) {
        return { done, failure: { reason: 'failed', text: error instanceof Error ? error.message : String(error) } };
      }
      done += 1;
    }
    return { done, failure: null };
  };
}

/** An in-memory disk for the file operations. */
export class FakeDisk implements NativeFs {
  readonly paths = new Set<string>();
  failRename: string | null = null;

  add(...paths: string[]): this {
    for (const p of paths) this.paths.add(p);
    return this;
  }
  exists = vi.fn(async (path: string) => this.paths.has(path));
  mkdir = vi.fn(async (path: string) => {
    this.paths.add(path);
  });
  rename = vi.fn(async (from: string, to: string) => {
    if (this.failRename !== null) throw new Error(this.failRename);
    for (const p of [...this.paths]) {
      if (p === from || p.startsWith(from + '/')) {
        this.paths.delete(p);
        this.paths.add(to + p.slice(from.length));
      }
    }
  });
  renameMany = vi.fn(renameManyVia(this));
  remove = vi.fn(async (path: string) => {
    for (const p of [...this.paths]) if (p === path || p.startsWith(path + '/')) this.paths.delete(p);
  });
  copyFile = vi.fn(async (_from: string, to: string) => {
    this.paths.add(to);
  });
  readDir = vi.fn(async () => []);
  writeTextFile = vi.fn(async (path: string) => {
    this.paths.add(path);
  });
}

export function fakeNative(disk: FakeDisk = new FakeDisk(), appData = '/home/u/.local/share/com.lumoraapp.lumora'): Native {
  return {
    appDataDir: async () => appData,
    appLogDir: async () => appData + '/logs',
    fs: disk,
    pickFolder: async () => null,
    pickFiles: async () => null,
    openPath: async () => undefined,
    openUrl: async () => undefined,
    revealItemInDir: async () => undefined,
    setZoom: vi.fn(async () => undefined),
    minimize: async () => undefined,
    toggleMaximize: async () => undefined,
    close: async () => undefined,
  };
}

