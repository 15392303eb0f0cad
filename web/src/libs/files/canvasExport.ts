// Saving an exported canvas image: the user picks the place in a save dialog
// (the in-page chooser where the run has no native one), and the bytes go
// through the file plug-in (in pieces when large), which writes a temporary
// sibling and renames it over, so a failed save leaves no partial file.
import { save } from '../../platform/dialog';
import { writeFile } from '../../platform/fs';
import { desktopDir, joinSync } from '../../platform/path';

export const SAVE_CANVAS_IMAGE_TITLE = 'Save canvas as image';

/** Where the save dialog starts: the desktop, else the bare name. */
export async function suggestedCanvasImagePath(fileName: string, desktop: () => Promise<string> = desktopDir): Promise<string> {
  try {
    const dir = await desktop();
    return dir ? joinSync(dir, fileName) : fileName;
  } catch {
    return fileName;
  }
}

/** The chosen path once written; null when the user cancelled. Throws when the write failed. */
export async function saveCanvasPng(bytes: Uint8Array, fileName: string): Promise<string | null> {
  const target = await save({
    title: SAVE_CANVAS_IMAGE_TITLE,
    defaultPath: await suggestedCanvasImagePath(fileName),
    filters: [{ name: 'PNG image', extensions: ['png'] }],
  });
  if (!target) return null;
  await writeFile(target, bytes);
  return target;
}
