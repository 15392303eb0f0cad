// What other folders may use of intake. Re-exports only: the build counts a face as free of
// side effects, so an importer loads just the files it names.
export { openImportDialog, useDefaultImportFolderLabel } from './ImportDialog';
export { takeScreenshot } from './screenshotHotkey';
