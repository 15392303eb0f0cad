// Copies a file or a folder tree to a path that does not exist yet, for moves
// a rename cannot do (another drive). A failure removes what was copied so
// far, so only the source remains.
import { joinPath } from '../db/paths';
import type { NativeFs } from '../native';

async function copyInto(fs: NativeFs, from: string, to: string, isDirectory: boolean): Promise<void> {
  if (!isDirectory) {
    await fs.copyFile(from, to);
    return;
  }
  await fs.mkdir(to, { recursive: true });
  for (const entry of await fs.readDir(from)) {
    await copyInto(fs, joinPath(from, entry.name), joinPath(to, entry.name), entry.isDirectory);
  }
}

export async function copyTree(fs: NativeFs, from: string, to: string, isDirectory: boolean): Promise<void> {
  try {
    await copyInto(fs, from, to, isDirectory);
  } catch (error) {
    try {
      if (await fs.exists(to)) await fs.remove(to, { recursive: true });
    } catch {
      // the copy error is the one to report
    }
    throw error;
  }
}
