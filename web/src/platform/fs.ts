import { pluginBytes, pluginCall, toBase64 } from './plugin';

// File system. Reads admit the open workspace's folders, the application's own
// folders, the temporary folder and paths the user picked in this run; writes
// and removals only the workspace's folders and the application's own
// (a path picked in a save dialog may be written once chosen).

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  /** Milliseconds since the epoch; null when the system does not say. */
  mtime: number | null;
  readonly: boolean;
}

export interface MkdirOptions {
  recursive?: boolean;
}

export interface RemoveOptions {
  recursive?: boolean;
}

export function exists(path: string): Promise<boolean> {
  return pluginCall<boolean>('fs/exists', { path });
}

export function readTextFile(path: string): Promise<string> {
  return pluginCall<string>('fs/read_text_file', { path });
}

/** The file's lines, without their line ends. */
export async function readTextFileLines(path: string): Promise<string[]> {
  const text = await readTextFile(path);
  if (text === '') return [];
  const lines = text.split(/\r?\n/);
  if (lines.at(-1) === '') lines.pop();
  return lines;
}

export function readFile(path: string): Promise<Uint8Array> {
  return pluginBytes('fs/read_file', { path });
}

export async function writeTextFile(path: string, contents: string): Promise<void> {
  await pluginCall<null>('fs/write_text_file', { path, contents });
}

/**
 * Larger data is sent in pieces of this many bytes, one request each: in
 * base64 a piece stays well under the back end's 32 MiB request limit.
 */
export const WRITE_PIECE_BYTES = 8 * 1024 * 1024;

/**
 * Replaces the file whole: the back end writes a temporary sibling and renames
 * it over the path only once every byte is there, so a failed write leaves the
 * file as it was and nothing beside it.
 */
export async function writeFile(path: string, data: Uint8Array): Promise<void> {
  if (data.length <= WRITE_PIECE_BYTES) {
    await pluginCall<null>('fs/write_file', { path, data: toBase64(data) });
    return;
  }
  const id = await pluginCall<string>('fs/write_file_begin', { path });
  try {
    for (let offset = 0; offset < data.length; offset += WRITE_PIECE_BYTES) {
      const piece = data.subarray(offset, offset + WRITE_PIECE_BYTES);
      await pluginCall<null>('fs/write_file_piece', { id, offset, data: toBase64(piece) });
    }
    await pluginCall<null>('fs/write_file_commit', { id });
  } catch (error) {
    // A failed piece has already dropped the write; this covers the rest.
    await pluginCall<null>('fs/write_file_abort', { id }).catch(() => undefined);
    throw error;
  }
}

export async function mkdir(path: string, options: MkdirOptions = {}): Promise<void> {
  await pluginCall<null>('fs/mkdir', { path, recursive: options.recursive ?? false });
}

export function readDir(path: string): Promise<DirEntry[]> {
  return pluginCall<DirEntry[]>('fs/read_dir', { path });
}

export async function remove(path: string, options: RemoveOptions = {}): Promise<void> {
  await pluginCall<null>('fs/remove', { path, recursive: options.recursive ?? false });
}

export async function rename(oldPath: string, newPath: string): Promise<void> {
  await pluginCall<null>('fs/rename', { oldPath, newPath });
}

export interface RenameManyAnswer {
  done: number;
  failure: null | { reason: 'missing' | 'exists' | 'failed'; text: string };
}

/** Renames in order, none onto an existing name; stops at the first failure. */
export async function renameMany(pairs: Array<{ from: string; to: string }>): Promise<RenameManyAnswer> {
  return pluginCall<RenameManyAnswer>('fs/rename_many', { pairs });
}

export async function copyFile(fromPath: string, toPath: string): Promise<void> {
  await pluginCall<null>('fs/copy_file', { fromPath, toPath });
}

/** Facts of the path itself when it is a link (lstat). */
export function stat(path: string): Promise<FileInfo> {
  return pluginCall<FileInfo>('fs/stat', { path });
}
