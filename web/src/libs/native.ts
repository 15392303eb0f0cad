// The few operating-system services the data layer needs (folders, files,
// dialogs, opening things). Bound once at start-up to the platform bridge;
// tests bind a fake.

export interface RenameManyAnswer {
  done: number;
  failure: null | { reason: 'missing' | 'exists' | 'failed'; text: string };
}

export interface NativeFs {
  exists(path: string): Promise<boolean>;
  mkdir(path: string, options?: { recursive?: boolean }): Promise<void>;
  rename(from: string, to: string): Promise<void>;
  /** Renames in order, none onto an existing name; the first failure stops the rest. */
  renameMany(pairs: Array<{ from: string; to: string }>): Promise<RenameManyAnswer>;
  remove(path: string, options?: { recursive?: boolean }): Promise<void>;
  copyFile(from: string, to: string): Promise<void>;
  readDir(path: string): Promise<Array<{ name: string; isDirectory: boolean }>>;
  writeTextFile(path: string, contents: string): Promise<void>;
}

export interface Native {
  appDataDir(): Promise<string>;
  appLogDir(): Promise<string>;
  fs: NativeFs;
  /** A folder picked by the user, or null when cancelled. */
  pickFolder(title?: string): Promise<string | null>;
  /** Files picked by the user, or null when cancelled. */
  pickFiles(filter: { name: string; extensions: string[] }): Promise<string[] | null>;
  openPath(path: string): Promise<void>;
  openUrl(url: string): Promise<void>;
  /** Shows the item selected in its folder in the file manager. */
  revealItemInDir(path: string): Promise<void>;
  setZoom(factor: number): Promise<void>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
}

let bound: Native | null = null;

export function bindNative(next: Native | null): void {
  bound = next;
}

export function native(): Native {
  if (!bound) throw new Error('the platform bridge is not bound');
  return bound;
}
