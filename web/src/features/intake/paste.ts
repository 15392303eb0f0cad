// A picture pasted into a browser tab arrives as a file the browser itself
// names "image.png". The window saves a pasted picture under a fresh id
// ("<uuid>.png", the clipboard folder's rule), so the tab names it the same
// way; pasted files that carry their own names keep them.
import { newId } from '../../libs/db/client';

export const BROWSER_PASTE_NAME = 'image.png';

export function namePastedPictures(files: File[], types: readonly string[], id: () => string = newId): File[] {
  // Files copied in a file manager come with their addresses.
  if (types.includes('text/uri-list')) return files;
  return files.map((f) => (f.name === BROWSER_PASTE_NAME && f.type === 'image/png'
    ? new File([f], `${id()}.png`, { type: f.type, lastModified: f.lastModified })
    : f));
}
