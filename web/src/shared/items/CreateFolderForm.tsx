// The "new folder" form lives with the item forms; the picker and the menus use it from here too.
import { createNameError, CreateFolderForm, type CreatedItem } from './forms';

export type CreatedFolder = CreatedItem;
export const folderNameError = (name: string): string | null => createNameError('folder', name);
export { CreateFolderForm };
